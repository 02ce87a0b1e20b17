// engine-rebuild-bench: the index rebuild and the reorganisation of our
// engine against SQLite's REINDEX and VACUUM on the same records: 100,000
// records of 64 bytes with three keys (9 characters unique, 4 and 12 with
// duplicates), a third of them deleted. Each run starts from the same files;
// SQLite runs with its default journal and synchronous=FULL. Each row is the
// best of three runs.
//
// Usage: engine-rebuild-bench [folder] [records]  (default: a new folder
// under /tmp, 100000 records). The folder should lie on a disk.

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
#include "engine/rebuild.h"
#include "engine/reorganise.h"
#include "engine/status.h"
#include "tools/bench_support.h"
#include "tools/engine-bench/sqlite_exec.h"

using namespace engine;

namespace {

// The first 4 bytes of the 64 stay zero, then come the three keys and 32 bytes of zeros. Each key
// takes a length byte and its text, so the fields start at 4, 4 + 10 = 14 and 14 + 5 = 19, and the
// last ends at 32. A change to KeyLens must move FieldAt along with it.
constexpr int32_t RecLen = 64;
constexpr int KeyLens[3] = {9, 4, 12};
constexpr int FieldAt[3] = {4, 14, 19};

struct Row {
  std::string Key[3];
};

// Key numbers count from 1, so key 2 reads FieldAt[1]: byte 14 holds the length and the text
// starts at byte 15.
platform::Text255 KeyOf(const void* record, uint16_t keyNr) {
  const uint8_t* r = static_cast<const uint8_t*>(record) + FieldAt[keyNr - 1];
  return platform::Text255::Cut(std::string_view(reinterpret_cast<const char*>(r + 1), r[0]));
}
// The rebuild calls take a plain function with a mutable record pointer, so this forwards to KeyOf
// and both paths make the same keys.
platform::Text255 KeyOfMutable(void* record, uint16_t keyNr) { return ::KeyOf(record, keyNr); }

// Supplies the engine's callbacks for a run with a single user: MakeKey shares KeyOf with the
// rebuilds, a failed lock is not retried, and progress and errors are not shown. Failures are
// found by the callers, which test the results and end the run through Fail.
class BenchObject : public FileblockObject {
 public:
  platform::Text255 MakeKey(const void* record, uint16_t keyNr) override { return ::KeyOf(record, keyNr); }
  bool RecordsEqual(const void* a, const void* b) override { return std::memcmp(a, b, RecLen) == 0; }
  bool RetryLock() override { return false; }
  void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
  void ReportDbError() override {}
};

// The generator is seeded with the record count, so a build of this program gives the same rows
// for the same count. Shuffling 0 to n-1 gives the first key unique values in random order, which
// a random draw could not promise.
std::vector<Row> MakeRows(int n) {
  std::mt19937 rng{static_cast<unsigned>(n)};
  std::vector<int> ids(static_cast<size_t>(n));
  std::iota(ids.begin(), ids.end(), 0);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<Row> rows(static_cast<size_t>(n));
  char b[32];
  for (int i = 0; i < n; ++i) {
    Row& r = rows[size_t(i)];
    // Id 42 becomes K00000042. The 9 characters hold for ids up to 99999999; a longer one would
    // run into the next field of the record.
    std::snprintf(b, sizeof b, "K%08d", ids[size_t(i)]);
    r.Key[0] = b;
    // Only 50 values exist, C000 to C049, so 100,000 rows give about 2,000 duplicates of each.
    std::snprintf(b, sizeof b, "C%03u", unsigned(rng() % 50));
    r.Key[1] = b;
    std::snprintf(b, sizeof b, "%08X%04X", unsigned(rng()), unsigned(rng() & 0xFFFF));
    r.Key[2] = b;
  }
  return rows;
}

// The lengths in the row are written as they are, so the keys must fit KeyLens. The leading 4
// bytes stay zero, as they do in a record in use.
std::vector<uint8_t> MakeRec(const Row& r) {
  std::vector<uint8_t> rec(RecLen, 0);
  for (int k = 0; k < 3; ++k) {
    rec[size_t(FieldAt[k])] = uint8_t(r.Key[k].size());
    std::memcpy(rec.data() + FieldAt[k] + 1, r.Key[k].data(), r.Key[k].size());
  }
  return rec;
}

KeyDefinitions Defs() {
  KeyDefinitions d{};
  d.Keys[0] = {uint8_t(KeyLens[0]), false};
  d.Keys[1] = {uint8_t(KeyLens[1]), true};
  d.Keys[2] = {uint8_t(KeyLens[2]), true};
  return d;
}

// Ends the process and never returns, which is why the callers go on without a branch for the
// failure.
void Fail(const char* what) {
  std::fprintf(stderr, "%s failed: %d\n", what, EngineErrorCode);
  std::exit(1);
}

// The database of the runs, kept as a template the runs copy.
double MakeEngineTemplate(const std::string& stem, const std::vector<Row>& rows) {
  for (const char* ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) std::filesystem::remove(stem + ext);
  const auto t = std::chrono::steady_clock::now();
  BenchObject o;
  if (!o.Create(stem, RecLen, 3, Defs(), false, false, false, false) || !o.BeginBulkLoad()) Fail("create");
  std::vector<int32_t> refs;
  // The record numbers are kept in row order, so that refs[i] belongs to rows[i] when the deletes
  // pick their records.
  for (const Row& r : rows) {
    std::vector<uint8_t> rec = MakeRec(r);
    int32_t ref = 0;
    if (!o.AddBulkRecord(ref, rec.data())) Fail("add");
    refs.push_back(ref);
  }
  if (!o.EndBulkLoad()) Fail("bulk load");
  // The clock is read before the deletes, so the figure covers the load alone, as the SQLite one
  // does.
  const double loaded = bench::Seconds(t);
  // Removes rows 0, 3, 6 and so on, which are 33,334 of 100,000. The SQLite template must lose the
  // same rows for the comparison to hold.
  for (size_t i = 0; i < refs.size(); i += 3) {
    std::vector<uint8_t> rec = MakeRec(rows[i]);
    o.DeleteRecord(refs[i], rec.data());
    if (!EngineStatus) Fail("delete");
  }
  if (!o.Close()) Fail("close");
  return loaded;
}

// The target goes first for two reasons: copy_file throws when it exists, and a file the template
// does not have must not stay behind from the run before.
void CopyFiles(const std::string& from, const std::string& to) {
  for (const char* ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) {
    std::filesystem::remove(to + ext);
    if (std::filesystem::exists(from + ext)) std::filesystem::copy_file(from + ext, to + ext);
  }
  // Writes the copies out now, so that their delayed writes do not fall into the timed part that
  // follows.
  sync();
}

double TimeRebuild(const std::string& stem) {
  bool logged = false;
  const auto t = std::chrono::steady_clock::now();
  ReindexFileblock(stem, 3, Defs(), false, KeyOfMutable, true, logged, nullptr, 0);
  const double s = bench::Seconds(t);
  if (!EngineStatus) Fail("rebuild");
  return s;
}

double TimeReorganise(const std::string& stem) {
  const auto t = std::chrono::steady_clock::now();
  ReorganizeAndRebuild(stem, RecLen, 3, Defs(), KeyOfMutable);
  const double s = bench::Seconds(t);
  if (!EngineStatus) Fail("reorganise");
  return s;
}

// ---- SQLite ----------------------------------------------------------------------

double MakeSqliteTemplate(const std::string& path, const std::vector<Row>& rows) {
  std::filesystem::remove(path);
  const auto t = std::chrono::steady_clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  // UNIQUE makes SQLite build an index on k1 by itself, so with t2 and t3 the table has three, as
  // many as the engine has keys.
  bench::Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k1 TEXT UNIQUE, k2 TEXT, k3 TEXT, rest BLOB)");
  bench::Exec(db, "CREATE INDEX t2 ON t(k2)");
  bench::Exec(db, "CREATE INDEX t3 ON t(k3)");
  bench::Exec(db, "BEGIN");
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t(id, k1, k2, k3, rest) VALUES(?, ?, ?, ?, ?)", -1, &s, nullptr);
  // What the engine's record holds beyond its leading 4 bytes and its keys: 64 - 4 - 10 - 5 - 13 =
  // 32 bytes.
  const std::vector<uint8_t> rest(size_t(RecLen - 4 - 10 - 5 - 13), 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    sqlite3_bind_int(s, 1, int(i + 1));
    // SQLITE_STATIC makes SQLite use the strings where they are, without a copy; rows outlives the
    // statement, so the pointers stay valid.
    for (int k = 0; k < 3; ++k)
      sqlite3_bind_text(s, k + 2, rows[i].Key[k].data(), int(rows[i].Key[k].size()), SQLITE_STATIC);
    sqlite3_bind_blob(s, 5, rest.data(), int(rest.size()), SQLITE_STATIC);
    if (sqlite3_step(s) != SQLITE_DONE) std::exit(1);
    // A statement must be reset before it takes new bindings for the next row.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  bench::Exec(db, "COMMIT");
  const double loaded = bench::Seconds(t);
  // Ids start at 1 and rows at 0, so id - 1 is the row index and the same third goes as in the
  // engine's template.
  bench::Exec(db, "DELETE FROM t WHERE (id - 1) % 3 = 0");
  sqlite3_close(db);
  return loaded;
}

double TimeSqlite(const std::string& templateNr, const std::string& path, const char* sql) {
  std::filesystem::remove(path);
  std::filesystem::copy_file(templateNr, path);
  sync();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::exit(1);
  bench::Exec(db, "PRAGMA synchronous=FULL");
  const auto t = std::chrono::steady_clock::now();
  bench::Exec(db, sql);
  const double s = bench::Seconds(t);
  sqlite3_close(db);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = bench::WorkFolder(argc, argv, "engine_rebuild_bench_");
  if (folder.empty()) return 1;
  const int n = argc > 2 ? std::atoi(argv[2]) : 100000;
  InitEngineUnit();
  InitEngine(NONET, int32_t(MinimumPoolRequest), 0);
  if (!EngineStarted) return 1;

  const std::vector<Row> rows = MakeRows(n);
  const double loaded = MakeEngineTemplate(folder + "/template", rows);
  const double inserted = MakeSqliteTemplate(folder + "/template.sqlite", rows);
  std::printf(
      "%d records of %d bytes with 3 keys (9 unique, 4 and 12 with duplicates), a third deleted;\n"
      "SQLite with its default journal, synchronous=FULL. Folder: %s\n\n",
      n, RecLen, folder.c_str());
  std::printf("| pool  | operation                      |  engine s |  SQLite s |   ratio |\n");
  std::printf("|------:|--------------------------------|----------:|----------:|--------:|\n");
  const std::string stem = folder + "/bench";
  // The best of a few runs on each side: the machine is shared.
  constexpr int runCount = 3;
  // Takes the smallest time, as other load on the machine can only add to a run. The start value
  // of 1e9 seconds is replaced by the first run.
  auto best = [](auto&& run) {
    double b = 1e9;
    for (int i = 0; i < runCount; ++i) b = std::min(b, run());
    return b;
  };
  // The sizes must rise, because the pool is only ever enlarged here. The rows print NodeCount,
  // the size the pool really has, rather than the size asked for.
  for (const uint32_t pool : {uint32_t(8), uint32_t(1024), uint32_t(12288)}) {
    if (pool > PageCache.NodeCount) AddHeapPages(pool);
    const double rebuild = best([&] {
      CopyFiles(folder + "/template", stem);
      return TimeRebuild(stem);
    });
    const double reindex =
        best([&] { return TimeSqlite(folder + "/template.sqlite", folder + "/bench.sqlite", "REINDEX"); });
    // The ratio is engine time over SQLite time: 0.5 s against 1.0 s prints 0.50, so a value below
    // 1 means the engine was faster.
    std::printf("| %5u | %-30s | %9.3f | %9.3f | %7.2f |\n", PageCache.NodeCount, "rebuild / REINDEX", rebuild, reindex,
                rebuild / reindex);
    const double reorganise = best([&] {
      CopyFiles(folder + "/template", stem);
      return TimeReorganise(stem);
    });
    const double vacuum =
        best([&] { return TimeSqlite(folder + "/template.sqlite", folder + "/bench.sqlite", "VACUUM"); });
    std::printf("| %5u | %-30s | %9.3f | %9.3f | %7.2f |\n", PageCache.NodeCount, "reorganise / VACUUM", reorganise,
                vacuum, reorganise / vacuum);
    std::fflush(stdout);
  }
  // The load of a new database (the import's path) against the inserts of
  // one transaction into a table with the same three indexes.
  std::printf("| %5u | %-30s | %9.3f | %9.3f | %7.2f |\n", 8u, "bulk load / INSERT, 1 txn", loaded, inserted,
              loaded / inserted);
  for (const std::string name : {"/template", "/bench"})
    for (const char* ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) std::filesystem::remove(folder + name + ext);
  std::filesystem::remove(folder + "/template.sqlite");
  std::filesystem::remove(folder + "/bench.sqlite");
  // Only a folder the program chose itself is removed. This comes last because remove throws on a
  // folder that still holds files.
  if (argc <= 1) std::filesystem::remove(folder);
  return 0;
}
