// libFuzzer targets for the application's own files that come from outside:
// the header file ".DBH", the layout file ".INF" and the settings file
// "VESMARA.INI". A damaged file must be refused or read into sound values,
// never crash, hang or trip a sanitizer.
//
// FUZZ_READER picks the reader: 1 the header file (the input is the file);
// 2 the layout file (two bytes, little-endian, give the length of a header
// file that comes first; the rest is the layout file, read with that header
// when it opens, without one when not, and then written back); 3 the settings
// file (the input is the file, read and then written back).
//
// VESMARA_FUZZ_SEEDS=<folder> writes a seed corpus of sound files there
// before fuzzing starts.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/settings.h"
#include "app/utils.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef FUZZ_READER
#define FUZZ_READER 1
#endif

namespace {

using fuzz_support::WriteFile;

std::string Folder;

std::string ReadFile(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// A header of every field type, as the program makes them.
bool MakeHeader(const std::string& Path) {
    std::remove(Path.c_str());
    HeaderFile Hf;
    if (!Hf.Create(Path).ok()) return false;
    Hf.AddField("Del", LongField, 4);
    Hf.AddField("Name", CharField, 31);
    Hf.AddField("Year", WordField, 2);
    Hf.AddField("Total", LongField, 4);
    Hf.AddField("Price", RealField, 6);
    Hf.AddField("Small", ByteField, 1);
    Hf.AddField("Notes", MemoField, 201);
    return Hf.FinishCreate().ok() && Hf.Close().ok();
}

void WriteSeed(const std::string& SeedFolder, const std::string& Name, const std::string& Bytes) {
    WriteFile(SeedFolder + "/" + Name, reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
}

void WriteSeeds(const std::string& SeedFolder) {
    const std::string Dbh = Folder + "/seed.DBH";
    if (!MakeHeader(Dbh)) return;
    const std::string Header = ReadFile(Dbh);
#if FUZZ_READER == 1
    WriteSeed(SeedFolder, "header", Header);
#elif FUZZ_READER == 2
    HeaderFile Hf;
    if (!Hf.Open(Dbh).ok()) return;
    Hf.Close();
    FieldLayoutList List;
    BuildDefaultLayout(Hf, List);
    WindowCornerArray Corners{9, 8, 72, 18, 8, 7, 73, 19};
    std::string Inf;
    for (const std::string& Line : LayoutFileLines("2.18", "Seed", Corners, List)) Inf += Line + "\r\n";
    std::string WithHeader;
    WithHeader.push_back(char(Header.size() & 0xFF));
    WithHeader.push_back(char(Header.size() >> 8));
    WriteSeed(SeedFolder, "layout", WithHeader + Header + Inf);
    WriteSeed(SeedFolder, "layout-alone", std::string(2, '\0') + Inf);
#else
    SettingsRecord S;
    DefaultSettings(S);
    S.StartupDatabaseFile = "/DATA/PEOPLE.DAT";
    S.TitleBar = "Seed";
    std::string Ini;
    for (const std::string& Line : SettingsFileLines(S, 3, "2.18")) Ini += Line + "\r\n";
    WriteSeed(SeedFolder, "settings", Ini);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Folder = fuzz_support::MakeScratchFolder();
    // The readers' boxes go nowhere.
    SetMessageHook([](const std::string&, const std::string&) {});
    if (const char* Seeds = std::getenv("VESMARA_FUZZ_SEEDS")) WriteSeeds(Seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
#if FUZZ_READER == 1
    const std::string Path = Folder + "/db.DBH";
    WriteFile(Path, Data, Size);
    HeaderFile Hf;
    if (Hf.Open(Path).ok()) {
        // What the program reads of an open header.
        for (uint16_t N = 0; N <= Hf.FieldCount(); ++N) {
            (void)Hf.FieldName(N);
            (void)Hf.FieldTypeOf(N);
            (void)Hf.FieldSize(N);
            (void)Hf.FieldOffset(N);
        }
        FieldLayoutList List;
        BuildDefaultLayout(Hf, List);
        FitLayoutToHeader(List, Hf);
        Hf.Close();
    }
#elif FUZZ_READER == 2
    if (Size < 2) return 0;
    size_t HeaderLen = size_t(Data[0]) | size_t(Data[1]) << 8;
    if (HeaderLen > Size - 2) HeaderLen = Size - 2;
    const std::string Dbh = Folder + "/db.DBH";
    const std::string Inf = Folder + "/db.INF";
    std::remove(Dbh.c_str());
    HeaderFile Hf;
    const HeaderFile* Header = nullptr;
    if (HeaderLen > 0) {
        WriteFile(Dbh, Data + 2, HeaderLen);
        if (Hf.Open(Dbh).ok()) {
            Hf.Close();
            Header = &Hf;
        }
    }
    WriteFile(Inf, Data + 2 + HeaderLen, Size - 2 - HeaderLen);
    InfHeader Info;
    ReadInfHeader(Inf, Header != nullptr, Info);
    FieldLayoutList List;
    uint8_t Count = 0;
    if (ReadInfFields(Inf, Header, List, Count).ok()) {
        if (Count != List.Count()) std::abort();
        // Read with a header, every entry fits its field and the form.
        for (size_t K = 0; Header != nullptr && K < List.Count(); ++K) {
            const FieldLayout& E = *List.At(K);
            const uint16_t Field = uint16_t(K + 1);
            const uint8_t Type = Header->FieldTypeOf(Field);
            if ((Type == CharField || Type == MemoField) && E.FLength != Header->FieldSize(Field) - 1) std::abort();
            if (E.DisplayLen < 1 || E.DisplayLen > 58) std::abort();
            if (E.FRow < 1 || E.FRow > LayoutBottomRow || E.PRow < 1 || E.PRow > LayoutBottomRow) std::abort();
            if (E.FCol < 1 || E.FCol + E.DisplayLen - 1 > LayoutRightColumn || E.PCol < 1) std::abort();
        }
        WindowCornerArray Corners{};
        for (int K = 0; K < 8; ++K) Corners[size_t(K)] = Info.Corners[size_t(K)];
        (void)LayoutFileLines("2.18", Info.Description, Corners, List);
    }
#else
    const std::string Path = Folder + "/VESMARA.INI";
    WriteFile(Path, Data, Size);
    SettingsRecord S;
    uint16_t Delay = 0;
    if (ReadSettings(Path, S, Delay, "2.18").ok()) {
        // What was read is within the ranges the program relies on.
        if (S.NetworkType > 2 || S.RefreshDelay > MaxRefreshDelay || Delay > MaxExplodeDelay) std::abort();
        if (S.StartupDatabaseFile.size() > 255 || S.TitleBar.size() > 255) std::abort();
        (void)SettingsFileLines(S, Delay, "2.18");
    }
#endif
    return 0;
}
