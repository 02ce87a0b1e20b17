// libFuzzer target: arbitrary ".DAT", ".IX" and ".DIA" bytes worked on as
// the application does, through the engine driver's FileblockObject: open,
// check, step, change, close, then a reorganisation with the index rebuilt.
// Input as for fuzz_open.cpp: a flags byte, two 4-byte little-endian lengths
// (data, index), then the files; the dialog file takes the rest. Flags: 1 save
// mode, 2 read-only, 4 no index file, 8 no dialog file, 16 reorganise to a new
// record length, 32 skip the reorganisation.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/lockdriver.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "tools/engine-driver/driver.h"
#include "tools/fuzz/fuzz_support.h"

namespace {

using fuzz_support::WriteFile;

std::string Folder;
std::string Stem;

void ClearFolder() {
    std::error_code Ec;
    for (const auto& E : std::filesystem::directory_iterator(Folder, Ec)) std::filesystem::remove_all(E.path(), Ec);
}

// The seeds: databases the driver makes, in the input's form.
void WriteSeeds(const std::string& SeedFolder) {
    std::filesystem::create_directories(SeedFolder);
    struct Seed {
        const char* Name;
        uint8_t Flags;
        int Records;
        bool Save;
    };
    for (const Seed& S : {Seed{"small", 0x00, 6, false}, Seed{"save", 0x01, 6, true}, Seed{"many", 0x10, 140, false}}) {
        ClearFolder();
        {
            engine_driver::Driver D;
            D.Execute("create " + Stem + " 40 8u 4 12");
            D.Execute("open " + Stem + (S.Save ? " save" : ""));
            for (int I = 1; I <= S.Records; ++I)
                D.Execute("add k" + std::to_string(I) + " c" + std::to_string(I % 4) + " w" + std::to_string(I * 7));
            D.Execute("delete 2");
            D.Finish();
        }
        std::vector<uint8_t> Files[3];
        const char* Exts[3] = {".DAT", ".IX", ".DIA"};
        for (int I = 0; I < 3; ++I) {
            std::ifstream In(Stem + Exts[I], std::ios::binary);
            Files[I].assign(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
        }
        std::vector<uint8_t> Out{S.Flags};
        for (int I = 0; I < 2; ++I)
            for (int B = 0; B < 4; ++B) Out.push_back(uint8_t(Files[I].size() >> (8 * B)));
        for (const auto& F : Files) Out.insert(Out.end(), F.begin(), F.end());
        WriteFile(SeedFolder + "/" + S.Name, Out.data(), Out.size());
    }
    ClearFolder();
    ClearEngineStatus();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Folder = fuzz_support::MakeScratchFolder();
    Stem = Folder + "/db";
    InitEngineUnit();
    InitEngine(NONET, int32_t(MinimumPoolRequest), 0);
    if (!EngineStarted) std::abort();
    if (const char* Seeds = std::getenv("VESMARA_FUZZ_SEEDS")) WriteSeeds(Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size < 9) return 0;
    const uint8_t Flags = Data[0];
    size_t DatLen = size_t(Data[1]) | size_t(Data[2]) << 8 | size_t(Data[3]) << 16 | size_t(Data[4]) << 24;
    size_t IxLen = size_t(Data[5]) | size_t(Data[6]) << 8 | size_t(Data[7]) << 16 | size_t(Data[8]) << 24;
    const uint8_t* P = Data + 9;
    size_t Left = Size - 9;
    DatLen = std::min(DatLen, Left);
    const uint8_t* Dat = P;
    P += DatLen;
    Left -= DatLen;
    IxLen = std::min(IxLen, Left);
    const uint8_t* Ix = P;
    P += IxLen;
    Left -= IxLen;

    ClearFolder();
    WriteFile(Stem + ".DAT", Dat, DatLen);
    if (!(Flags & 4)) WriteFile(Stem + ".IX", Ix, IxLen);
    if (!(Flags & 8)) WriteFile(Stem + ".DIA", P, Left);

    {
        engine_driver::Driver D;
        std::string Open = "open " + Stem;
        if (Flags & 1) Open += " save";
        if (Flags & 2) Open += " readonly";
        if (D.Execute(Open) == "ok") {
            for (const char* C : {"check", "count", "first 1", "next 1", "last 2", "prev 2", "find 3 W", "read 1",
                                  "add k0 c9 wz", "modify 1 k1 c1 w1", "read 3", "delete 3", "check", "close"})
                D.Execute(C);
        }
        D.Finish();
    }
    if (!(Flags & 32) && !(Flags & 2)) {
        // Whatever the files are, a reorganisation under a known shape
        // either works or gives an engine error.
        KeyDefinitions Defs{};
        Defs.Keys[0] = {8, false};
        Defs.Keys[1] = {4, true};
        Defs.Keys[2] = {12, true};
        engine_driver::DriverObject O;
        O.OldLength = 40;
        O.NewLength = (Flags & 16) ? 48 : 40;
        O.KeyLengths[0] = 8;
        O.KeyLengths[1] = 4;
        O.KeyLengths[2] = 12;
        bool Opened = (Flags & 16) ? O.ReorganizeConverting(Stem, 40, 48, 3, Defs, true, false, false, false, false)
                                   : O.Reorganize(Stem, 40, 3, Defs, true, false, false, false, false);
        if (Opened) O.Close();
    }
    ClearEngineStatus();
    return 0;
}
