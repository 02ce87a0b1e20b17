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

namespace {

constexpr int32_t RecLen = 64;
constexpr int KeyLens[3] = {9, 4, 12};
constexpr int FieldAt[3] = {4, 14, 19};

struct Row {
    std::string Key[3];
};

platform::Text255 KeyOf(const void* Record, uint16_t KeyNr) {
    const uint8_t* R = static_cast<const uint8_t*>(Record) + FieldAt[KeyNr - 1];
    return platform::Text255::Cut(std::string_view(reinterpret_cast<const char*>(R + 1), R[0]));
}
platform::Text255 KeyOfMutable(void* Record, uint16_t KeyNr) { return ::KeyOf(Record, KeyNr); }

class BenchObject : public FileblockObject {
public:
    platform::Text255 MakeKey(const void* Record, uint16_t KeyNr) override { return ::KeyOf(Record, KeyNr); }
    bool RecordsEqual(const void* A, const void* B) override { return std::memcmp(A, B, RecLen) == 0; }
    bool RetryLock() override { return false; }
    void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
    void ReportDbError() override {}
};

std::vector<Row> MakeRows(int N) {
    std::mt19937 Rng{static_cast<unsigned>(N)};
    std::vector<int> Ids(static_cast<size_t>(N));
    std::iota(Ids.begin(), Ids.end(), 0);
    std::shuffle(Ids.begin(), Ids.end(), Rng);
    std::vector<Row> Rows(static_cast<size_t>(N));
    char B[32];
    for (int I = 0; I < N; ++I) {
        Row& R = Rows[size_t(I)];
        std::snprintf(B, sizeof B, "K%08d", Ids[size_t(I)]);
        R.Key[0] = B;
        std::snprintf(B, sizeof B, "C%03u", unsigned(Rng() % 50));
        R.Key[1] = B;
        std::snprintf(B, sizeof B, "%08X%04X", unsigned(Rng()), unsigned(Rng() & 0xFFFF));
        R.Key[2] = B;
    }
    return Rows;
}

std::vector<uint8_t> MakeRec(const Row& R) {
    std::vector<uint8_t> Rec(RecLen, 0);
    for (int K = 0; K < 3; ++K) {
        Rec[size_t(FieldAt[K])] = uint8_t(R.Key[K].size());
        std::memcpy(Rec.data() + FieldAt[K] + 1, R.Key[K].data(), R.Key[K].size());
    }
    return Rec;
}

KeyDefinitions Defs() {
    KeyDefinitions D{};
    D.Keys[0] = {uint8_t(KeyLens[0]), false};
    D.Keys[1] = {uint8_t(KeyLens[1]), true};
    D.Keys[2] = {uint8_t(KeyLens[2]), true};
    return D;
}

double Seconds(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

void Fail(const char* What) {
    std::fprintf(stderr, "%s failed: %d\n", What, EngineErrorCode);
    std::exit(1);
}

// The database of the runs, kept as a template the runs copy.
double MakeEngineTemplate(const std::string& Stem, const std::vector<Row>& Rows) {
    for (const char* Ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) std::filesystem::remove(Stem + Ext);
    const auto T = std::chrono::steady_clock::now();
    BenchObject O;
    if (!O.Create(Stem, RecLen, 3, Defs(), false, false, false, false) || !O.BeginBulkLoad()) Fail("create");
    std::vector<int32_t> Refs;
    for (const Row& R : Rows) {
        std::vector<uint8_t> Rec = MakeRec(R);
        int32_t Ref = 0;
        if (!O.AddBulkRecord(Ref, Rec.data())) Fail("add");
        Refs.push_back(Ref);
    }
    if (!O.EndBulkLoad()) Fail("bulk load");
    const double Loaded = Seconds(T);
    for (size_t I = 0; I < Refs.size(); I += 3) {
        std::vector<uint8_t> Rec = MakeRec(Rows[I]);
        O.DeleteRecord(Refs[I], Rec.data());
        if (!EngineStatus) Fail("delete");
    }
    if (!O.Close()) Fail("close");
    return Loaded;
}

void CopyFiles(const std::string& From, const std::string& To) {
    for (const char* Ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) {
        std::filesystem::remove(To + Ext);
        if (std::filesystem::exists(From + Ext)) std::filesystem::copy_file(From + Ext, To + Ext);
    }
    sync();
}

double TimeRebuild(const std::string& Stem) {
    bool Logged = false;
    const auto T = std::chrono::steady_clock::now();
    ReindexFileblock(Stem, 3, Defs(), false, KeyOfMutable, true, Logged, nullptr, 0);
    const double S = Seconds(T);
    if (!EngineStatus) Fail("rebuild");
    return S;
}

double TimeReorganise(const std::string& Stem) {
    const auto T = std::chrono::steady_clock::now();
    ReorganizeAndRebuild(Stem, RecLen, 3, Defs(), KeyOfMutable);
    const double S = Seconds(T);
    if (!EngineStatus) Fail("reorganise");
    return S;
}

// ---- SQLite ----------------------------------------------------------------------

void Exec(sqlite3* Db, const char* Sql) {
    char* Err = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", Sql, Err ? Err : "?");
        std::exit(1);
    }
}

double MakeSqliteTemplate(const std::string& Path, const std::vector<Row>& Rows) {
    std::filesystem::remove(Path);
    const auto T = std::chrono::steady_clock::now();
    sqlite3* Db = nullptr;
    if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) std::exit(1);
    Exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k1 TEXT UNIQUE, k2 TEXT, k3 TEXT, rest BLOB)");
    Exec(Db, "CREATE INDEX t2 ON t(k2)");
    Exec(Db, "CREATE INDEX t3 ON t(k3)");
    Exec(Db, "BEGIN");
    sqlite3_stmt* S = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t(id, k1, k2, k3, rest) VALUES(?, ?, ?, ?, ?)", -1, &S, nullptr);
    const std::vector<uint8_t> Rest(size_t(RecLen - 4 - 10 - 5 - 13), 0);
    for (size_t I = 0; I < Rows.size(); ++I) {
        sqlite3_bind_int(S, 1, int(I + 1));
        for (int K = 0; K < 3; ++K)
            sqlite3_bind_text(S, K + 2, Rows[I].Key[K].data(), int(Rows[I].Key[K].size()), SQLITE_STATIC);
        sqlite3_bind_blob(S, 5, Rest.data(), int(Rest.size()), SQLITE_STATIC);
        if (sqlite3_step(S) != SQLITE_DONE) std::exit(1);
        sqlite3_reset(S);
    }
    sqlite3_finalize(S);
    Exec(Db, "COMMIT");
    const double Loaded = Seconds(T);
    Exec(Db, "DELETE FROM t WHERE (id - 1) % 3 = 0");
    sqlite3_close(Db);
    return Loaded;
}

double TimeSqlite(const std::string& Template, const std::string& Path, const char* Sql) {
    std::filesystem::remove(Path);
    std::filesystem::copy_file(Template, Path);
    sync();
    sqlite3* Db = nullptr;
    if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) std::exit(1);
    Exec(Db, "PRAGMA synchronous=FULL");
    const auto T = std::chrono::steady_clock::now();
    Exec(Db, Sql);
    const double S = Seconds(T);
    sqlite3_close(Db);
    return S;
}

}  // namespace

int main(int argc, char** argv) {
    std::string Folder;
    if (argc > 1) {
        Folder = argv[1];
        std::filesystem::create_directories(Folder);
    } else {
        char Pattern[] = "/tmp/engine_rebuild_bench_XXXXXX";
        if (mkdtemp(Pattern) == nullptr) return 1;
        Folder = Pattern;
    }
    const int N = argc > 2 ? std::atoi(argv[2]) : 100000;
    InitEngineUnit();
    InitEngine(NONET, int32_t(MinimumPoolRequest), 0);
    if (!EngineStarted) return 1;

    const std::vector<Row> Rows = MakeRows(N);
    const double Loaded = MakeEngineTemplate(Folder + "/template", Rows);
    const double Inserted = MakeSqliteTemplate(Folder + "/template.sqlite", Rows);
    std::printf("%d records of %d bytes with 3 keys (9 unique, 4 and 12 with duplicates), a third deleted;\n"
                "SQLite with its default journal, synchronous=FULL. Folder: %s\n\n",
                N, RecLen, Folder.c_str());
    std::printf("| pool  | operation                      |  engine s |  SQLite s |   ratio |\n");
    std::printf("|------:|--------------------------------|----------:|----------:|--------:|\n");
    const std::string Stem = Folder + "/bench";
    // The best of a few runs on each side: the machine is shared.
    constexpr int Runs = 3;
    auto Best = [](auto&& Run) {
        double B = 1e9;
        for (int I = 0; I < Runs; ++I) B = std::min(B, Run());
        return B;
    };
    for (const uint32_t Pool : {uint32_t(8), uint32_t(1024), uint32_t(12288)}) {
        if (Pool > PageCache.NodeCount) AddHeapPages(Pool);
        const double Rebuild = Best([&] {
            CopyFiles(Folder + "/template", Stem);
            return TimeRebuild(Stem);
        });
        const double Reindex =
            Best([&] { return TimeSqlite(Folder + "/template.sqlite", Folder + "/bench.sqlite", "REINDEX"); });
        std::printf("| %5u | %-30s | %9.3f | %9.3f | %7.2f |\n", PageCache.NodeCount, "rebuild / REINDEX", Rebuild,
                    Reindex, Rebuild / Reindex);
        const double Reorganise = Best([&] {
            CopyFiles(Folder + "/template", Stem);
            return TimeReorganise(Stem);
        });
        const double Vacuum =
            Best([&] { return TimeSqlite(Folder + "/template.sqlite", Folder + "/bench.sqlite", "VACUUM"); });
        std::printf("| %5u | %-30s | %9.3f | %9.3f | %7.2f |\n", PageCache.NodeCount, "reorganise / VACUUM",
                    Reorganise, Vacuum, Reorganise / Vacuum);
        std::fflush(stdout);
    }
    // The load of a new database (the import's path) against the inserts of
    // one transaction into a table with the same three indexes.
    std::printf("| %5u | %-30s | %9.3f | %9.3f | %7.2f |\n", 8u, "bulk load / INSERT, 1 txn", Loaded,
                Inserted, Loaded / Inserted);
    for (const std::string Name : {"/template", "/bench"})
        for (const char* Ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) std::filesystem::remove(Folder + Name + Ext);
    std::filesystem::remove(Folder + "/template.sqlite");
    std::filesystem::remove(Folder + "/bench.sqlite");
    if (argc <= 1) std::filesystem::remove(Folder);
    return 0;
}
