// engine-bench: the same work on our engine (through a FileblockObject, as the
// application does) and on SQLite, timed, with the ratio engine / SQLite for
// each row. Records have three keys; every change is its own transaction on
// both sides. Run with the minimum pool of 8 page buffers, then with larger
// pools.
//
// Usage: engine-bench [folder] [another pool size]  (default: a new folder
// under /tmp; pools of 8, 1024 and 12288 pages). The folder should lie on a
// disk: commits are real.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/fileblockobject.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/dos/dos.h"
#include "tools/bench_support.h"
#include "tools/engine-bench/sqlite_exec.h"

using namespace engine;

namespace {

// Runs five operations on the engine and on SQLite with the same data and prints their times side
// by side. main builds one Work per configuration; RunEngine turns it into five Result rows, and
// RunSqlite then fills in the SQLite times of those rows by index, so both must keep the order
// add, find, step, modify, delete. Later operations use what earlier ones stored, above all the
// record references the adds return. The engine reports through the global EngineStatus, which has
// to be read before another engine call can change it. A failed operation is counted in its row
// and the run goes on.
constexpr int32_t RecLen = 64;
// These lengths must match the texts MakeRows builds and the gaps in FieldAt. Field 0 has its
// length byte at 4 and characters at 5 to 13, field 1 has 14 and 15 to 18, field 2 has 19 and 20
// to 31.
constexpr int KeyLens[3] = {9, 4, 12};
// Field k of a record: a length byte and the characters, at these offsets.
constexpr int FieldAt[3] = {4, 14, 19};

struct Row {
  std::string Key1, Key2, Key3;
};

// Tells the engine how to read this record layout. The lock and error hooks neither ask nor print,
// so a failed call shows only in EngineStatus, where RunEngine counts it.
class BenchObject : public FileblockObject {
 public:
  // keyNr counts from 1, while FieldAt and PutField count from 0. For key 2 the length byte is at
  // offset 14 and the text starts at 15.
  platform::Text255 MakeKey(const void* record, uint16_t keyNr) override {
    const uint8_t* r = static_cast<const uint8_t*>(record) + FieldAt[keyNr - 1];
    return platform::Text255::Cut(std::string_view(reinterpret_cast<const char*>(r + 1), r[0]));
  }
  bool RecordsEqual(const void* a, const void* b) override { return std::memcmp(a, b, RecLen) == 0; }
  bool RetryLock() override { return false; }
  void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
  void ReportDbError() override {}
};

// The text is not cut to fit: s must be no longer than KeyLens[k], or it runs into the next field.
void PutField(uint8_t* rec, int k, const std::string& s) {
  rec[FieldAt[k]] = uint8_t(s.size());
  std::memcpy(rec + FieldAt[k] + 1, s.data(), s.size());
}

// Bytes outside the three fields stay zero. They have to be the same each time, because
// RecordsEqual compares all 64 bytes.
std::vector<uint8_t> MakeRec(const Row& r) {
  std::vector<uint8_t> rec(RecLen, 0);
  PutField(rec.data(), 0, r.Key1);
  PutField(rec.data(), 1, r.Key2);
  PutField(rec.data(), 2, r.Key3);
  return rec;
}

// Key1 comes from a shuffled list of numbers, so it is unique and rows are added out of key order.
// Key2 has only 50 values, so with 10,000 rows about 200 share each one. Key1 keeps its 9
// characters as long as n is at most 100,000,000.
std::vector<Row> MakeRows(int n, std::mt19937& rng) {
  std::vector<int> ids(static_cast<size_t>(n));
  std::iota(ids.begin(), ids.end(), 0);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<Row> rows;
  char b[32];
  for (int i = 0; i < n; ++i) {
    Row r;
    std::snprintf(b, sizeof b, "K%08d", ids[size_t(i)]);
    r.Key1 = b;
    std::snprintf(b, sizeof b, "C%03u", unsigned(rng() % 50));
    r.Key2 = b;
    std::snprintf(b, sizeof b, "%08X%04X", unsigned(rng()), unsigned(rng() & 0xFFFF));
    r.Key3 = b;
    rows.push_back(r);
  }
  return rows;
}

// One table row for both sides. Engine and Sqlite are seconds for the whole operation, while the
// file call figures belong to the engine alone. Failures adds up both sides.
struct Result {
  std::string Operation;
  int Count = 0;
  double Engine = 0, Sqlite = 0;
  double Reads = 0, Writes = 0;     // engine file calls per operation
  double Syncs = 0, DataSyncs = 0;  // fsyncs and fdatasyncs per operation
  int Failures = 0;
};

// A walk of 1,000 records takes a fraction of a millisecond, the first one
// with cold caches: the step row repeats the walk on both sides until so many
// steps are done and gives the time of one walk.
constexpr int StepsTimed = 100000;
// 1,000 records give 100 walks and 100,000 give 1. Larger counts still give 1, and the inner max
// keeps a count of 0 from dividing by zero.
int Walks(int n) { return std::max(1, StepsTimed / std::max(n, 1)); }

// Every list holds indexes into Rows, not engine references or SQLite ids. Each side maps them
// itself: the engine through refs, SQLite as index + 1.
struct Work {
  std::vector<Row> Rows;
  std::vector<int> Lookups;   // row numbers for the finds
  std::vector<int> Modified;  // row numbers for the modifies
  std::vector<int> Deleted;   // row numbers for the deletes
};

// The same n and seed give the same work, so rows for different pool sizes can be compared.
// Lookups may repeat a row; Modified is cut from a shuffled list and cannot. For n = 1000 there
// are 1000 lookups, 100 modifies and 500 deletes, the last on the even indexes.
Work MakeWork(int n, unsigned seed) {
  std::mt19937 rng(seed);
  Work w;
  w.Rows = MakeRows(n, rng);
  for (int i = 0; i < n; ++i) w.Lookups.push_back(int(rng() % unsigned(n)));
  std::vector<int> all(static_cast<size_t>(n));
  std::iota(all.begin(), all.end(), 0);
  std::shuffle(all.begin(), all.end(), rng);
  w.Modified.assign(all.begin(), all.begin() + n / 10);
  for (int i = 0; i < n; i += 2) w.Deleted.push_back(i);
  return w;
}

// ---- the engine side -------------------------------------------------------------

uint32_t SyncsAtStart = 0, DataSyncsAtStart = 0;
// Call this just before the clock starts. The sync counters are remembered here and subtracted
// later, while the read and write counts are used as they stand.
void StartCounting() {
  platform::dos::ClearFaults();
  SyncsAtStart = platform::dos::SyncCount();
  DataSyncsAtStart = platform::dos::DataSyncCount();
}
// Call this after the time is taken and before the next StartCounting. With 1000 operations and
// 2000 writes since the start, Writes becomes 2.0.
void Counted(Result& r, int operations) {
  using platform::dos::Op;
  using platform::dos::OperationCount;
  const double n = operations > 0 ? operations : 1;
  r.Reads = OperationCount(Op::Read) / n;
  r.Writes = OperationCount(Op::Write) / n;
  r.Syncs = (platform::dos::SyncCount() - SyncsAtStart) / n;
  r.DataSyncs = (platform::dos::DataSyncCount() - DataSyncsAtStart) / n;
}

// Starts from an empty file set each time, so repeated runs do the same work. The blocks below
// must stay in order, since each appends one row and needs the state the one before left.
std::vector<Result> RunEngine(const std::string& stem, const Work& w, bool save) {
  std::vector<Result> out;
  for (const char* ext : {".DAT", ".IX", ".DIA"}) std::filesystem::remove(stem + ext);
  // The flag beside each length lets a key occur more than once; only the first key is unique.
  KeyDefinitions defs{};
  defs.Keys[0] = {uint8_t(KeyLens[0]), false};
  defs.Keys[1] = {uint8_t(KeyLens[1]), true};
  defs.Keys[2] = {uint8_t(KeyLens[2]), true};
  BenchObject o;
  if (!o.Create(stem, RecLen, 3, defs, false, false, save, false)) {
    std::fprintf(stderr, "create failed: %d\n", EngineErrorCode);
    std::exit(1);
  }
  const int n = int(w.Rows.size());
  std::vector<int32_t> refs(static_cast<size_t>(n), 0);
  {
    Result r{"add", n};
    StartCounting();
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      std::vector<uint8_t> rec = MakeRec(w.Rows[size_t(i)]);
      // The engine stores the new record's reference in refs, which the finds check against and
      // the modifies and deletes use.
      o.AddRecord(refs[size_t(i)], rec.data());
      if (!EngineStatus) ++r.Failures;
    }
    r.Engine = bench::Seconds(t);
    Counted(r, r.Count);
    out.push_back(r);
  }
  {
    Result r{"find by key", n};
    StartCounting();
    auto t = std::chrono::steady_clock::now();
    for (int i : w.Lookups) {
      uint8_t key[KeyTextBytes] = {0};
      const std::string& k = w.Rows[size_t(i)].Key1;
      key[0] = uint8_t(k.size());
      std::memcpy(key + 1, k.data(), k.size());
      int32_t ref = 0;
      o.SeekKeyAtOrAfter(1, ref, key);
      // The key exists and is unique, so the first key at or after it must be the same record; any
      // other reference is a failure.
      if (!EngineStatus || ref != refs[size_t(i)]) ++r.Failures;
    }
    r.Engine = bench::Seconds(t);
    Counted(r, r.Count);
    out.push_back(r);
  }
  {
    Result r{"step in key order", n};
    const int walks = Walks(n);
    StartCounting();
    auto t = std::chrono::steady_clock::now();
    for (int walk = 0; walk < walks; ++walk) {
      uint8_t key[KeyTextBytes] = {0};
      int32_t ref = 0;
      uint8_t rec[RecLen];
      int seen = 0;
      // An empty key sorts before all others, so this lands on the first record.
      o.SeekKeyAtOrAfter(1, ref, key);
      // The walk ends when a step finds no further key. That false status is the normal end, so
      // failures are judged by the number seen instead.
      while (EngineStatus) {
        o.FetchRecord(ref, rec);
        ++seen;
        o.StepKeyForward(1, ref, key);
      }
      if (seen != n) ++r.Failures;
    }
    r.Engine = bench::Seconds(t) / walks;
    // The time is for one walk, but the counters ran over all of them, so they are divided by n *
    // walks.
    Counted(r, n * walks);
    out.push_back(r);
  }
  {
    Result r{"modify 10%, one key", int(w.Modified.size())};
    StartCounting();
    auto t = std::chrono::steady_clock::now();
    for (int i : w.Modified) {
      uint8_t old[RecLen], updated[RecLen];
      // The engine needs the old contents to change a record. This fetch is part of the timed work
      // and of the reads per operation.
      o.FetchRecord(refs[size_t(i)], old);
      std::memcpy(updated, old, RecLen);
      // Offset 16 is the second character of key 2, after the length byte and the first letter.
      // For i = 27, "C017" becomes "CB17", so only the second index changes.
      updated[FieldAt[1] + 2] = uint8_t('A' + (i % 26));
      o.ModifyRecord(refs[size_t(i)], old, updated);
      if (!EngineStatus) ++r.Failures;
    }
    r.Engine = bench::Seconds(t);
    Counted(r, r.Count);
    out.push_back(r);
  }
  {
    Result r{"delete half", int(w.Deleted.size())};
    StartCounting();
    auto t = std::chrono::steady_clock::now();
    for (int i : w.Deleted) {
      uint8_t old[RecLen];
      // Some of these rows were modified above, so the current contents are fetched, not rebuilt
      // from Rows.
      o.FetchRecord(refs[size_t(i)], old);
      o.DeleteRecord(refs[size_t(i)], old);
      if (!EngineStatus) ++r.Failures;
    }
    r.Engine = bench::Seconds(t);
    Counted(r, r.Count);
    out.push_back(r);
  }
  o.Close();
  return out;
}

// ---- the SQLite side ---------------------------------------------------------------

sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(1);
  }
  return s;
}

// SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be passed. Parameter
// numbers start at 1.
void Text(sqlite3_stmt* s, int i, const std::string& t) {
  sqlite3_bind_text(s, i, t.data(), int(t.size()), SQLITE_TRANSIENT);
}

// Expects in out the five rows RunEngine returned for the same Work, and writes to them by
// position.
void RunSqlite(const std::string& path, const Work& w, bool full, std::vector<Result>& out) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  // Paired with the engine's save flag, so both sides either wait for the disk at commit or both
  // do not.
  bench::Exec(db, full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  bench::Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k1 TEXT UNIQUE, k2 TEXT, k3 TEXT, rest BLOB)");
  bench::Exec(db, "CREATE INDEX t2 ON t(k2)");
  bench::Exec(db, "CREATE INDEX t3 ON t(k3)");
  const int n = int(w.Rows.size());
  const std::vector<uint8_t> rest(RecLen - 33, 0);
  {
    sqlite3_stmt* s = Prepare(db, "INSERT INTO t(id, k1, k2, k3, rest) VALUES(?, ?, ?, ?, ?)");
    auto t = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      sqlite3_bind_int(s, 1, i + 1);
      Text(s, 2, w.Rows[size_t(i)].Key1);
      Text(s, 3, w.Rows[size_t(i)].Key2);
      Text(s, 4, w.Rows[size_t(i)].Key3);
      // SQLITE_STATIC skips the copy; rest outlives the statement.
      sqlite3_bind_blob(s, 5, rest.data(), int(rest.size()), SQLITE_STATIC);
      // No BEGIN is issued, so each statement commits on its own, as the engine's changes do.
      if (sqlite3_step(s) != SQLITE_DONE) ++out[0].Failures;
      // A statement must be reset before it can be bound and run again.
      sqlite3_reset(s);
    }
    out[0].Sqlite = bench::Seconds(t);
    sqlite3_finalize(s);
  }
  {
    // The same question as SeekKeyAtOrAfter: the first key not below the given one.
    sqlite3_stmt* s = Prepare(db, "SELECT id FROM t WHERE k1 >= ? ORDER BY k1 LIMIT 1");
    auto t = std::chrono::steady_clock::now();
    for (int i : w.Lookups) {
      Text(s, 1, w.Rows[size_t(i)].Key1);
      if (sqlite3_step(s) != SQLITE_ROW || sqlite3_column_int(s, 0) != i + 1) ++out[1].Failures;
      sqlite3_reset(s);
    }
    out[1].Sqlite = bench::Seconds(t);
    sqlite3_finalize(s);
  }
  {
    sqlite3_stmt* s = Prepare(db, "SELECT id, k1, k2, k3, rest FROM t ORDER BY k1");
    const int walks = Walks(n);
    auto t = std::chrono::steady_clock::now();
    for (int walk = 0; walk < walks; ++walk) {
      int seen = 0;
      while (sqlite3_step(s) == SQLITE_ROW) {
        if (sqlite3_column_bytes(s, 1) > 0) ++seen;
      }
      sqlite3_reset(s);
      if (seen != n) ++out[2].Failures;
    }
    out[2].Sqlite = bench::Seconds(t) / walks;
    sqlite3_finalize(s);
  }
  {
    sqlite3_stmt* s = Prepare(db, "UPDATE t SET k2 = ? WHERE id = ?");
    auto t = std::chrono::steady_clock::now();
    for (int i : w.Modified) {
      std::string k2 = w.Rows[size_t(i)].Key2;
      // The same character the engine side changes at offset 16.
      k2[1] = char('A' + (i % 26));
      Text(s, 1, k2);
      sqlite3_bind_int(s, 2, i + 1);
      if (sqlite3_step(s) != SQLITE_DONE) ++out[3].Failures;
      sqlite3_reset(s);
    }
    out[3].Sqlite = bench::Seconds(t);
    sqlite3_finalize(s);
  }
  {
    sqlite3_stmt* s = Prepare(db, "DELETE FROM t WHERE id = ?");
    auto t = std::chrono::steady_clock::now();
    for (int i : w.Deleted) {
      sqlite3_bind_int(s, 1, i + 1);
      if (sqlite3_step(s) != SQLITE_DONE) ++out[4].Failures;
      sqlite3_reset(s);
    }
    out[4].Sqlite = bench::Seconds(t);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
}

// pool is the size in use, not the size asked for. A ratio of 0.50 means the engine took half of
// SQLite's time; 0 means SQLite's time was not measurable.
void PrintRows(uint32_t pool, const char* mode, const std::vector<Result>& rs) {
  for (const Result& r : rs) {
    const double ratio = r.Sqlite > 0 ? r.Engine / r.Sqlite : 0;
    char note[48] = "";
    if (r.Failures) std::snprintf(note, sizeof note, " %d failed", r.Failures);
    std::printf("| %5u | %-24s | %-19s | %7d | %9.6f | %9.6f | %7.2f | %6.1f | %6.1f | %8.2f | %12.2f |%s\n", pool,
                mode, r.Operation.c_str(), r.Count, r.Engine, r.Sqlite, ratio, r.Reads, r.Writes, r.Syncs, r.DataSyncs,
                note);
    // Shows each finished row at once, even when the output goes to a pipe.
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = bench::WorkFolder(argc, argv, "engine_bench_");
  if (folder.empty()) return 1;
  // 8 is the minimum, 1024 a pool in conventional memory, 12288 what the
  // real-mode program can get from expanded memory; a fourth may be asked.
  std::vector<uint32_t> pools{8, 1024, 12288};
  // A size that is not above the pool already reached adds no pages: 512 here repeats the run with
  // the larger pool.
  if (argc > 2) pools.push_back(uint32_t(std::strtoul(argv[2], nullptr, 10)));
  InitEngineUnit();
  InitEngine(NONET, int32_t(MinimumPoolRequest), 0);
  if (!EngineStarted) return 1;

  struct Config {
    const char* Mode;
    int N;
    bool Save;
    int Runs;  // the best time of so many runs of each side counts
  };
  // Commits wait for a disk that other work shares: a save-mode row takes
  // the best of several runs, on both sides alike.
  const Config configs[] = {{"plain / synchronous=OFF", 10000, false, 1},
                            {"plain / synchronous=OFF", 100000, false, 1},
                            {"save / synchronous=FULL", 1000, true, 3}};
  std::printf(
      "Records of %d bytes with 3 keys (9 unique, 4 and 12 with duplicates); one change per "
      "transaction.\nA step row gives the time of one walk, of walks through %d records in all.\nFolder: %s\n\n",
      RecLen, StepsTimed, folder.c_str());
  std::printf(
      "| pool  | engine mode / SQLite     | operation           |       N |  engine s |  SQLite s |   ratio "
      "|  rd/op |  wr/op | fsync/op | fdatasync/op |\n");
  std::printf(
      "|------:|--------------------------|---------------------|--------:|----------:|----------:|--------:"
      "|-------:|-------:|---------:|-------------:|\n");
  for (uint32_t pool : pools) {
    // The pool only grows, so the sizes must be listed in ascending order.
    if (pool > PageCache.NodeCount) AddHeapPages(pool);
    for (const Config& c : configs) {
      const Work w = MakeWork(c.N, unsigned(c.N));
      std::vector<Result> rs;
      for (int run = 0; run < c.Runs; ++run) {
        std::vector<Result> current = RunEngine(folder + "/bench", w, c.Save);
        RunSqlite(folder + "/bench.sqlite", w, c.Save, current);
        if (rs.empty()) {
          rs = current;
          continue;
        }
        // The minimum is taken for each side separately, so the two times may come from different
        // runs. Engine times 2.0, 1.5, 1.8 and SQLite times 3.0, 3.2, 2.9 give 1.5 / 2.9, about
        // 0.52. Failures are summed, and the file call figures stay those of the first run.
        for (size_t i = 0; i < rs.size() && i < current.size(); ++i) {
          rs[i].Engine = std::min(rs[i].Engine, current[i].Engine);
          rs[i].Sqlite = std::min(rs[i].Sqlite, current[i].Sqlite);
          rs[i].Failures += current[i].Failures;
        }
      }
      PrintRows(PageCache.NodeCount, c.Mode, rs);
    }
  }
  // Further tables (other engine operations against their SQLite
  // counterparts) are added here, each in its own file.
  for (const char* ext : {".DAT", ".IX", ".DIA"}) std::filesystem::remove(folder + "/bench" + ext);
  std::filesystem::remove(folder + "/bench.sqlite");
  // Only a folder made here is removed, and only after its files, because remove fails on a folder
  // that is not empty.
  if (argc <= 1) std::filesystem::remove(folder);
  return 0;
}
