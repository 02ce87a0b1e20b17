// libFuzzer target: a database whose ".DAT", ".IX" and ".DIA" files hold
// arbitrary bytes is opened and worked on through the engine's entry points.
// A damaged file must give an engine error, never a crash or a sanitizer
// report.
//
// Input: a flags byte, the lengths of the data and index files (4 bytes each,
// little-endian), then the three files' bytes one after the other (the dialog
// file takes the rest). Flags: 1 save mode, 2 read-only, 4 no index file,
// 8 no dialog file; the rest steer the operations.
//
// Built with FUZZ_SHARED the engine runs under MSNET and the database is
// opened for sharing, so the station area of the dialog file is read too.
//
// VESMARA_FUZZ_SEEDS=<folder> writes a seed corpus of sound databases there
// before fuzzing starts.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/lockdriver.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/dos/dos.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef FUZZ_SHARED
#define FUZZ_SHARED 0
#endif

namespace {

std::string Folder;
std::string Stem;

using fuzz_support::WriteFile;

std::vector<uint8_t> ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void RemoveFiles(const std::string& S) {
    for (const char* Ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) std::remove((S + Ext).c_str());
}

void PutLE32(std::vector<uint8_t>& Out, uint32_t V) {
    for (int I = 0; I < 4; ++I) Out.push_back(uint8_t(V >> (8 * I)));
}

void Key(uint8_t* K, const char* Text) {
    std::memset(K, 0, KeyTextBytes);
    K[0] = uint8_t(std::strlen(Text));
    std::memcpy(K + 1, Text, K[0]);
}

// One seed: the flags byte and the three files of S.
void WriteSeed(const std::string& SeedFolder, const std::string& Name, uint8_t Flags, const std::string& S) {
    const std::vector<uint8_t> Dat = ReadFile(S + ".DAT"), Ix = ReadFile(S + ".IX"), Dia = ReadFile(S + ".DIA");
    std::vector<uint8_t> Seed{Flags};
    PutLE32(Seed, uint32_t(Dat.size()));
    PutLE32(Seed, uint32_t(Ix.size()));
    Seed.insert(Seed.end(), Dat.begin(), Dat.end());
    Seed.insert(Seed.end(), Ix.begin(), Ix.end());
    Seed.insert(Seed.end(), Dia.begin(), Dia.end());
    WriteFile(SeedFolder + "/" + Name, Seed.data(), Seed.size());
}

// A database of Records records with three keys, left closed.
bool MakeDatabase(const std::string& S, int Records, bool Save) {
    RemoveFiles(S);
    KeyDefinitions Defs{};
    Defs.Keys[0] = {8, false};
    Defs.Keys[1] = {4, true};
    Defs.Keys[2] = {12, true};
    FileblockCreate(S, 40, 3, Defs);
    if (!EngineStatus) return false;
    Fileblock* B = nullptr;
    FileblockOpen(B, S, {.SaveMode = Save, .Net = FUZZ_SHARED != 0});
    if (!EngineStatus) return false;
    if (FUZZ_SHARED) FileblockLock(B);
    for (int I = 1; I <= Records; ++I) {
        uint8_t Rec[40] = {0};
        std::snprintf(reinterpret_cast<char*>(Rec) + 4, 30, "r%05d c%d", I, I % 5);
        int32_t Ref = 0;
        StoreNewRecord(B, Ref, Rec, sizeof Rec);
        uint8_t K[KeyTextBytes];
        char Text[16];
        std::snprintf(Text, sizeof Text, "K%05d", I);
        Key(K, Text);
        InsertKey(B, 1, Ref, K);
        std::snprintf(Text, sizeof Text, "C%d", I % 5);
        Key(K, Text);
        InsertKey(B, 2, Ref, K);
        Key(K, "");
        InsertKey(B, 3, Ref, K);
        if (I % 7 == 0) {
            Key(K, "");
            RemoveKey(B, 3, Ref, K);
            InsertKey(B, 3, Ref, K);
        }
    }
    if (FUZZ_SHARED) FileblockUnlock(B);
    FileblockClose(B);
    return EngineStatus;
}

void WriteSeeds(const std::string& SeedFolder) {
    std::filesystem::create_directories(SeedFolder);
    const std::string S = Folder + "/seed";
    if (MakeDatabase(S, 0, false)) WriteSeed(SeedFolder, "empty", 0, S);
    if (MakeDatabase(S, 5, false)) WriteSeed(SeedFolder, "small", 0x10, S);
    if (MakeDatabase(S, 5, true)) WriteSeed(SeedFolder, "small-save", 0x31, S);
    if (MakeDatabase(S, 150, false)) WriteSeed(SeedFolder, "two-levels", 0x50, S);
    if (MakeDatabase(S, 150, true)) WriteSeed(SeedFolder, "two-levels-readonly", 0x92, S);
    // A change stopped by a crash half-way leaves a journal to replay.
    if (MakeDatabase(S, 60, true)) {
        Fileblock* B = nullptr;
        FileblockOpen(B, S, {.SaveMode = true, .Net = FUZZ_SHARED != 0});
        if (EngineStatus) {
            if (FUZZ_SHARED) FileblockLock(B);
            platform::dos::CrashAtWrite(6);
            uint8_t K[KeyTextBytes];
            Key(K, "K00000");
            InsertKey(B, 1, 61, K);
            platform::dos::ClearFaults();
            // The crash's files as they are: the engine's handles are let go
            // without another write.
            platform::dos::CloseAllHandles();
            WriteSeed(SeedFolder, "journal", 0x71, S);
            FileblockClose(B);
        }
    }
    ClearEngineStatus();
    RemoveFiles(S);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // In memory where there is such a file system: the commits of save mode
    // then cost nothing.
    Folder = fuzz_support::MakeScratchFolder();
    Stem = Folder + "/db";
    InitEngineUnit();
    InitEngine(FUZZ_SHARED ? MSNET : NONET, int32_t(MinimumPoolRequest), 0);
    if (!EngineStarted) std::abort();
    if (const char* Seeds = std::getenv("VESMARA_FUZZ_SEEDS")) WriteSeeds(Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 9) return 0;
    const uint8_t Flags = Data[0];
    uint32_t DatLen = uint32_t(Data[1]) | uint32_t(Data[2]) << 8 | uint32_t(Data[3]) << 16 | uint32_t(Data[4]) << 24;
    uint32_t IxLen = uint32_t(Data[5]) | uint32_t(Data[6]) << 8 | uint32_t(Data[7]) << 16 | uint32_t(Data[8]) << 24;
    const uint8_t* P = Data + 9;
    size_t Left = Size - 9;
    DatLen = uint32_t(std::min<size_t>(DatLen, Left));
    const uint8_t* Dat = P;
    P += DatLen;
    Left -= DatLen;
    IxLen = uint32_t(std::min<size_t>(IxLen, Left));
    const uint8_t* Ix = P;
    P += IxLen;
    Left -= IxLen;

    if (std::getenv("VESMARA_FUZZ_VERBOSE") && platform::dos::OpenHandleCount() != 0)
        std::fprintf(stderr, "handles left: %zu\n", platform::dos::OpenHandleCount());
    RemoveFiles(Stem);
    WriteFile(Stem + ".DAT", Dat, DatLen);
    if (!(Flags & 4)) WriteFile(Stem + ".IX", Ix, IxLen);
    if (!(Flags & 8)) WriteFile(Stem + ".DIA", P, Left);

    const bool Save = Flags & 1, ReadOnly = Flags & 2;
    Fileblock* B = nullptr;
    FileblockOpen(B, Stem, {.ReadOnly = ReadOnly, .SaveMode = Save, .Net = FUZZ_SHARED != 0});
    if (std::getenv("VESMARA_FUZZ_VERBOSE"))
        std::fprintf(stderr, "open: %d, handles %zu\n", EngineErrorCode, platform::dos::OpenHandleCount());
    if (EngineStatus && B != nullptr) {
        const int32_t Len = FileblockRecordLength(B);
        const int Keys = FileblockKeyCount(B);
        std::vector<uint8_t> Rec(size_t(Len > 0 && Len <= 65535 ? Len : 21), 0);
        CountUsedRecords(B);
        int32_t Ref = 0;
        for (int I = 0; I < 4; ++I) {
            StepUsedRecord(B, Ref, 1);
            if (!EngineStatus) break;
            ReadRecord(B, Ref, Rec.data(), int32_t(Rec.size()));
        }
        uint16_t Fraction = 0;
        RecToFraction(B, Fraction, 1000, 1);
        FractionToRec(B, uint16_t(Flags) * 4, 1000, Ref);
        for (int K = 1; K <= Keys && K <= 3; ++K) {
            uint8_t Key[KeyTextBytes] = {0};
            int32_t R = 0;
            KeyEntryCount(B, K);
            for (int I = 0; I < 3; ++I) StepKeyForward(B, K, R, Key);
            StepKeyBack(B, K, R, Key);
            Key[0] = 1;
            Key[1] = 'K';
            SeekKeyAtOrAfter(B, K, R, Key);
            SeekKeyAndRecord(B, K, R, Key, -1);
            FractionToKey(B, K, uint16_t(Flags), 255, Key, R);
            KeyToFraction(B, K, Fraction, 255, Key, R);
        }
        if (!ReadOnly && (Flags & 0x40)) {
            if (FUZZ_SHARED) FileblockLock(B);
            std::memset(Rec.data(), 0, Rec.size());
            int32_t New = 0;
            StoreNewRecord(B, New, Rec.data(), int32_t(Rec.size()));
            if (EngineStatus) {
                for (int K = 1; K <= Keys && K <= 3; ++K) {
                    uint8_t Key[KeyTextBytes] = {2, 'Z', uint8_t('0' + K)};
                    InsertKey(B, K, New, Key);
                    if (Flags & 0x80) RemoveKey(B, K, New, Key);
                }
                RewriteRecord(B, New, Rec.data(), int32_t(Rec.size()));
                if (Flags & 0x20) FreeRecord(B, New);
            }
            if (FUZZ_SHARED) FileblockUnlock(B);
        }
        FileblockClose(B);
        if (B != nullptr && std::getenv("VESMARA_FUZZ_VERBOSE"))
            std::fprintf(stderr, "close failed: %d (dos %u)\n", EngineErrorCode, FirstDosError);
        // A close that failed keeps the Fileblock: the engine's own end
        // closes it.
        if (B != nullptr) FileblockCloseAll();
    }
    ClearEngineStatus();
    return 0;
}
