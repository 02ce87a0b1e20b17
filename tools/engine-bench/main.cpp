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

namespace {

constexpr int32_t RecLen = 64;
constexpr int KeyLens[3] = {9, 4, 12};
// Field k of a record: a length byte and the characters, at these offsets.
constexpr int FieldAt[3] = {4, 14, 19};

struct Row {
    std::string Key1, Key2, Key3;
};

class BenchObject : public FileblockObject {
public:
    platform::Text255 MakeKey(const void* Record, uint16_t KeyNr) override {
        const uint8_t* R = static_cast<const uint8_t*>(Record) + FieldAt[KeyNr - 1];
        return platform::Text255::Cut(std::string_view(reinterpret_cast<const char*>(R + 1), R[0]));
    }
    bool RecordsEqual(const void* A, const void* B) override { return std::memcmp(A, B, RecLen) == 0; }
    bool RetryLock() override { return false; }
    void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
    void ReportDbError() override {}
};

void PutField(uint8_t* Rec, int K, const std::string& S) {
    Rec[FieldAt[K]] = uint8_t(S.size());
    std::memcpy(Rec + FieldAt[K] + 1, S.data(), S.size());
}

std::vector<uint8_t> MakeRec(const Row& R) {
    std::vector<uint8_t> Rec(RecLen, 0);
    PutField(Rec.data(), 0, R.Key1);
    PutField(Rec.data(), 1, R.Key2);
    PutField(Rec.data(), 2, R.Key3);
    return Rec;
}

std::vector<Row> MakeRows(int N, std::mt19937& Rng) {
    std::vector<int> Ids(static_cast<size_t>(N));
    std::iota(Ids.begin(), Ids.end(), 0);
    std::shuffle(Ids.begin(), Ids.end(), Rng);
    std::vector<Row> Rows;
    char B[32];
    for (int I = 0; I < N; ++I) {
        Row R;
        std::snprintf(B, sizeof B, "K%08d", Ids[size_t(I)]);
        R.Key1 = B;
        std::snprintf(B, sizeof B, "C%03u", unsigned(Rng() % 50));
        R.Key2 = B;
        std::snprintf(B, sizeof B, "%08X%04X", unsigned(Rng()), unsigned(Rng() & 0xFFFF));
        R.Key3 = B;
        Rows.push_back(R);
    }
    return Rows;
}

double Seconds(std::chrono::steady_clock::time_point Start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

struct Result {
    std::string Operation;
    int Count = 0;
    double Engine = 0, Sqlite = 0;
    double Reads = 0, Writes = 0;              // engine file calls per operation
    double Syncs = 0, DataSyncs = 0;           // fsyncs and fdatasyncs per operation
    int Failures = 0;
};

struct Work {
    std::vector<Row> Rows;
    std::vector<int> Lookups;   // row numbers for the finds
    std::vector<int> Modified;  // row numbers for the modifies
    std::vector<int> Deleted;   // row numbers for the deletes
};

Work MakeWork(int N, unsigned Seed) {
    std::mt19937 Rng(Seed);
    Work W;
    W.Rows = MakeRows(N, Rng);
    for (int I = 0; I < N; ++I) W.Lookups.push_back(int(Rng() % unsigned(N)));
    std::vector<int> All(static_cast<size_t>(N));
    std::iota(All.begin(), All.end(), 0);
    std::shuffle(All.begin(), All.end(), Rng);
    W.Modified.assign(All.begin(), All.begin() + N / 10);
    for (int I = 0; I < N; I += 2) W.Deleted.push_back(I);
    return W;
}

// ---- the engine side -------------------------------------------------------------

uint32_t SyncsAtStart = 0, DataSyncsAtStart = 0;
void StartCounting() {
    platform::dos::ClearFaults();
    SyncsAtStart = platform::dos::SyncCount();
    DataSyncsAtStart = platform::dos::DataSyncCount();
}
void Counted(Result& R) {
    using platform::dos::Op;
    using platform::dos::OperationCount;
    const double N = R.Count > 0 ? R.Count : 1;
    R.Reads = OperationCount(Op::Read) / N;
    R.Writes = OperationCount(Op::Write) / N;
    R.Syncs = (platform::dos::SyncCount() - SyncsAtStart) / N;
    R.DataSyncs = (platform::dos::DataSyncCount() - DataSyncsAtStart) / N;
}

std::vector<Result> RunEngine(const std::string& Stem, const Work& W, bool Save) {
    std::vector<Result> Out;
    for (const char* Ext : {".DAT", ".IX", ".DIA"}) std::filesystem::remove(Stem + Ext);
    KeyDefinitions Defs{};
    Defs.Keys[0] = {uint8_t(KeyLens[0]), false};
    Defs.Keys[1] = {uint8_t(KeyLens[1]), true};
    Defs.Keys[2] = {uint8_t(KeyLens[2]), true};
    BenchObject O;
    if (!O.Create(Stem, RecLen, 3, Defs, false, false, Save, false)) {
        std::fprintf(stderr, "create failed: %d\n", EngineErrorCode);
        std::exit(1);
    }
    const int N = int(W.Rows.size());
    std::vector<int32_t> Refs(static_cast<size_t>(N), 0);
    {
        Result R{"add", N};
        StartCounting();
        auto T = std::chrono::steady_clock::now();
        for (int I = 0; I < N; ++I) {
            std::vector<uint8_t> Rec = MakeRec(W.Rows[size_t(I)]);
            O.AddRecord(Refs[size_t(I)], Rec.data());
            if (!EngineStatus) ++R.Failures;
        }
        R.Engine = Seconds(T);
        Counted(R);
        Out.push_back(R);
    }
    {
        Result R{"find by key", N};
        StartCounting();
        auto T = std::chrono::steady_clock::now();
        for (int I : W.Lookups) {
            uint8_t Key[KeyTextBytes] = {0};
            const std::string& K = W.Rows[size_t(I)].Key1;
            Key[0] = uint8_t(K.size());
            std::memcpy(Key + 1, K.data(), K.size());
            int32_t Ref = 0;
            O.SeekKeyAtOrAfter(1, Ref, Key);
            if (!EngineStatus || Ref != Refs[size_t(I)]) ++R.Failures;
        }
        R.Engine = Seconds(T);
        Counted(R);
        Out.push_back(R);
    }
    {
        Result R{"step in key order", N};
        StartCounting();
        auto T = std::chrono::steady_clock::now();
        uint8_t Key[KeyTextBytes] = {0};
        int32_t Ref = 0;
        uint8_t Rec[RecLen];
        int Seen = 0;
        O.SeekKeyAtOrAfter(1, Ref, Key);
        while (EngineStatus) {
            O.FetchRecord(Ref, Rec);
            ++Seen;
            O.StepKeyForward(1, Ref, Key);
        }
        R.Engine = Seconds(T);
        R.Failures = std::abs(Seen - N);
        Counted(R);
        Out.push_back(R);
    }
    {
        Result R{"modify 10%, one key", int(W.Modified.size())};
        StartCounting();
        auto T = std::chrono::steady_clock::now();
        for (int I : W.Modified) {
            uint8_t Old[RecLen], New[RecLen];
            O.FetchRecord(Refs[size_t(I)], Old);
            std::memcpy(New, Old, RecLen);
            New[FieldAt[1] + 2] = uint8_t('A' + (I % 26));
            O.ModifyRecord(Refs[size_t(I)], Old, New);
            if (!EngineStatus) ++R.Failures;
        }
        R.Engine = Seconds(T);
        Counted(R);
        Out.push_back(R);
    }
    {
        Result R{"delete half", int(W.Deleted.size())};
        StartCounting();
        auto T = std::chrono::steady_clock::now();
        for (int I : W.Deleted) {
            uint8_t Old[RecLen];
            O.FetchRecord(Refs[size_t(I)], Old);
            O.DeleteRecord(Refs[size_t(I)], Old);
            if (!EngineStatus) ++R.Failures;
        }
        R.Engine = Seconds(T);
        Counted(R);
        Out.push_back(R);
    }
    O.Close();
    return Out;
}

// ---- the SQLite side ---------------------------------------------------------------

void Exec(sqlite3* Db, const char* Sql) {
    char* Err = nullptr;
    if (sqlite3_exec(Db, Sql, nullptr, nullptr, &Err) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", Sql, Err ? Err : "?");
        std::exit(1);
    }
}

sqlite3_stmt* Prepare(sqlite3* Db, const char* Sql) {
    sqlite3_stmt* S = nullptr;
    if (sqlite3_prepare_v2(Db, Sql, -1, &S, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "sqlite: %s: %s\n", Sql, sqlite3_errmsg(Db));
        std::exit(1);
    }
    return S;
}

void Text(sqlite3_stmt* S, int I, const std::string& T) {
    sqlite3_bind_text(S, I, T.data(), int(T.size()), SQLITE_TRANSIENT);
}

void RunSqlite(const std::string& Path, const Work& W, bool Full, std::vector<Result>& Out) {
    std::filesystem::remove(Path);
    sqlite3* Db = nullptr;
    if (sqlite3_open(Path.c_str(), &Db) != SQLITE_OK) std::exit(1);
    Exec(Db, Full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, k1 TEXT UNIQUE, k2 TEXT, k3 TEXT, rest BLOB)");
    Exec(Db, "CREATE INDEX t2 ON t(k2)");
    Exec(Db, "CREATE INDEX t3 ON t(k3)");
    const int N = int(W.Rows.size());
    const std::vector<uint8_t> Rest(RecLen - 33, 0);
    {
        sqlite3_stmt* S = Prepare(Db, "INSERT INTO t(id, k1, k2, k3, rest) VALUES(?, ?, ?, ?, ?)");
        auto T = std::chrono::steady_clock::now();
        for (int I = 0; I < N; ++I) {
            sqlite3_bind_int(S, 1, I + 1);
            Text(S, 2, W.Rows[size_t(I)].Key1);
            Text(S, 3, W.Rows[size_t(I)].Key2);
            Text(S, 4, W.Rows[size_t(I)].Key3);
            sqlite3_bind_blob(S, 5, Rest.data(), int(Rest.size()), SQLITE_STATIC);
            if (sqlite3_step(S) != SQLITE_DONE) ++Out[0].Failures;
            sqlite3_reset(S);
        }
        Out[0].Sqlite = Seconds(T);
        sqlite3_finalize(S);
    }
    {
        sqlite3_stmt* S = Prepare(Db, "SELECT id FROM t WHERE k1 >= ? ORDER BY k1 LIMIT 1");
        auto T = std::chrono::steady_clock::now();
        for (int I : W.Lookups) {
            Text(S, 1, W.Rows[size_t(I)].Key1);
            if (sqlite3_step(S) != SQLITE_ROW || sqlite3_column_int(S, 0) != I + 1) ++Out[1].Failures;
            sqlite3_reset(S);
        }
        Out[1].Sqlite = Seconds(T);
        sqlite3_finalize(S);
    }
    {
        sqlite3_stmt* S = Prepare(Db, "SELECT id, k1, k2, k3, rest FROM t ORDER BY k1");
        auto T = std::chrono::steady_clock::now();
        int Seen = 0;
        while (sqlite3_step(S) == SQLITE_ROW) {
            if (sqlite3_column_bytes(S, 1) > 0) ++Seen;
        }
        Out[2].Sqlite = Seconds(T);
        if (Seen != N) ++Out[2].Failures;
        sqlite3_finalize(S);
    }
    {
        sqlite3_stmt* S = Prepare(Db, "UPDATE t SET k2 = ? WHERE id = ?");
        auto T = std::chrono::steady_clock::now();
        for (int I : W.Modified) {
            std::string K2 = W.Rows[size_t(I)].Key2;
            K2[1] = char('A' + (I % 26));
            Text(S, 1, K2);
            sqlite3_bind_int(S, 2, I + 1);
            if (sqlite3_step(S) != SQLITE_DONE) ++Out[3].Failures;
            sqlite3_reset(S);
        }
        Out[3].Sqlite = Seconds(T);
        sqlite3_finalize(S);
    }
    {
        sqlite3_stmt* S = Prepare(Db, "DELETE FROM t WHERE id = ?");
        auto T = std::chrono::steady_clock::now();
        for (int I : W.Deleted) {
            sqlite3_bind_int(S, 1, I + 1);
            if (sqlite3_step(S) != SQLITE_DONE) ++Out[4].Failures;
            sqlite3_reset(S);
        }
        Out[4].Sqlite = Seconds(T);
        sqlite3_finalize(S);
    }
    sqlite3_close(Db);
}

void PrintRows(uint32_t Pool, const char* Mode, const std::vector<Result>& Rs) {
    for (const Result& R : Rs) {
        const double Ratio = R.Sqlite > 0 ? R.Engine / R.Sqlite : 0;
        char Note[48] = "";
        if (R.Failures) std::snprintf(Note, sizeof Note, " %d failed", R.Failures);
        std::printf("| %5u | %-24s | %-19s | %7d | %9.3f | %9.3f | %7.2f | %6.1f | %6.1f | %8.2f | %12.2f |%s\n",
                    Pool, Mode, R.Operation.c_str(), R.Count, R.Engine, R.Sqlite, Ratio, R.Reads, R.Writes, R.Syncs,
                    R.DataSyncs, Note);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string Folder;
    if (argc > 1) {
        Folder = argv[1];
        std::filesystem::create_directories(Folder);
    } else {
        char Pattern[] = "/tmp/engine_bench_XXXXXX";
        if (mkdtemp(Pattern) == nullptr) return 1;
        Folder = Pattern;
    }
    // 8 is the minimum, 1024 a pool in conventional memory, 12288 what the
    // real-mode program can get from expanded memory; a fourth may be asked.
    std::vector<uint32_t> Pools{8, 1024, 12288};
    if (argc > 2) Pools.push_back(uint32_t(std::strtoul(argv[2], nullptr, 10)));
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
    const Config Configs[] = {{"plain / synchronous=OFF", 10000, false, 1},
                              {"plain / synchronous=OFF", 100000, false, 1},
                              {"save / synchronous=FULL", 1000, true, 3}};
    std::printf("Records of %d bytes with 3 keys (9 unique, 4 and 12 with duplicates); one change per "
                "transaction.\nFolder: %s\n\n",
                RecLen, Folder.c_str());
    std::printf("| pool  | engine mode / SQLite     | operation           |       N |  engine s |  SQLite s |   ratio "
                "|  rd/op |  wr/op | fsync/op | fdatasync/op |\n");
    std::printf("|------:|--------------------------|---------------------|--------:|----------:|----------:|--------:"
                "|-------:|-------:|---------:|-------------:|\n");
    for (uint32_t Pool : Pools) {
        if (Pool > PageCache.NodeCount) AddHeapPages(Pool);
        for (const Config& C : Configs) {
            const Work W = MakeWork(C.N, unsigned(C.N));
            std::vector<Result> Rs;
            for (int Run = 0; Run < C.Runs; ++Run) {
                std::vector<Result> This = RunEngine(Folder + "/bench", W, C.Save);
                RunSqlite(Folder + "/bench.sqlite", W, C.Save, This);
                if (Rs.empty()) {
                    Rs = This;
                    continue;
                }
                for (size_t I = 0; I < Rs.size() && I < This.size(); ++I) {
                    Rs[I].Engine = std::min(Rs[I].Engine, This[I].Engine);
                    Rs[I].Sqlite = std::min(Rs[I].Sqlite, This[I].Sqlite);
                    Rs[I].Failures += This[I].Failures;
                }
            }
            PrintRows(PageCache.NodeCount, C.Mode, Rs);
        }
    }
    // Further tables (other engine operations against their SQLite
    // counterparts) are added here, each in its own file.
    for (const char* Ext : {".DAT", ".IX", ".DIA"}) std::filesystem::remove(Folder + "/bench" + Ext);
    std::filesystem::remove(Folder + "/bench.sqlite");
    if (argc <= 1) std::filesystem::remove(Folder);
    return 0;
}
