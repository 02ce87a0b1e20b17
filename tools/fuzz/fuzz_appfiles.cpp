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
#include "app/status.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef FUZZ_READER
#define FUZZ_READER 1
#endif

using namespace app;

namespace {

using fuzz_support::WriteFile;

std::string Folder;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A header of every field type, as the program makes them.
bool MakeHeader(const std::string& path) {
  std::remove(path.c_str());
  HeaderFile hf;
  if (!hf.Create(path).Ok()) return false;
  hf.AddField("Del", LongField, 4);
  hf.AddField("Name", CharField, 31);
  hf.AddField("Year", WordField, 2);
  hf.AddField("Total", LongField, 4);
  hf.AddField("Price", RealField, 6);
  hf.AddField("Small", ByteField, 1);
  hf.AddField("Notes", MemoField, 201);
  return hf.FinishCreate().Ok() && hf.Close().Ok();
}

void WriteSeed(const std::string& seedFolder, const std::string& name, const std::string& bytes) {
  WriteFile(seedFolder + "/" + name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void WriteSeeds(const std::string& seedFolder) {
  const std::string dbh = Folder + "/seed.DBH";
  if (!MakeHeader(dbh)) return;
  const std::string header = ReadFile(dbh);
#if FUZZ_READER == 1
  WriteSeed(seedFolder, "header", header);
#elif FUZZ_READER == 2
  HeaderFile hf;
  if (!hf.Open(dbh).Ok()) return;
  hf.Close();
  FieldLayoutList list;
  BuildDefaultLayout(hf, list);
  WindowCornerArray corners{9, 8, 72, 18, 8, 7, 73, 19};
  std::string inf;
  for (const std::string& line : LayoutFileLines("2.18", "Seed", corners, list)) inf += line + "\r\n";
  std::string withHeader;
  withHeader.push_back(char(header.size() & 0xFF));
  withHeader.push_back(char(header.size() >> 8));
  WriteSeed(seedFolder, "layout", withHeader + header + inf);
  WriteSeed(seedFolder, "layout-alone", std::string(2, '\0') + inf);
#else
  SettingsRecord s;
  DefaultSettings(s);
  s.StartupDatabaseFile = "/DATA/PEOPLE.DAT";
  s.TitleBar = "Seed";
  std::string ini;
  for (const std::string& line : SettingsFileLines(s, 3, "2.18")) ini += line + "\r\n";
  WriteSeed(seedFolder, "settings", ini);
#endif
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Folder = fuzz_support::MakeScratchFolder();
  if (const char* seeds = std::getenv("VESMARA_FUZZ_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if FUZZ_READER == 1
  const std::string path = Folder + "/db.DBH";
  WriteFile(path, data, size);
  HeaderFile hf;
  if (hf.Open(path).Ok()) {
    // What the program reads of an open header.
    for (uint16_t n = 0; n <= hf.FieldCount(); ++n) {
      (void)hf.FieldName(n);
      (void)hf.FieldTypeOf(n);
      (void)hf.FieldSize(n);
      (void)hf.FieldOffset(n);
    }
    FieldLayoutList list;
    BuildDefaultLayout(hf, list);
    FitLayoutToHeader(list, hf);
    hf.Close();
  }
#elif FUZZ_READER == 2
  if (size < 2) return 0;
  size_t headerLen = size_t(data[0]) | size_t(data[1]) << 8;
  if (headerLen > size - 2) headerLen = size - 2;
  const std::string dbh = Folder + "/db.DBH";
  const std::string inf = Folder + "/db.INF";
  std::remove(dbh.c_str());
  HeaderFile hf;
  const HeaderFile* header = nullptr;
  if (headerLen > 0) {
    WriteFile(dbh, data + 2, headerLen);
    if (hf.Open(dbh).Ok()) {
      hf.Close();
      header = &hf;
    }
  }
  WriteFile(inf, data + 2 + headerLen, size - 2 - headerLen);
  InfHeader info;
  ReadInfHeader(inf, header != nullptr, info);
  FieldLayoutList list;
  uint8_t count = 0;
  if (ReadInfFields(inf, header, list, count).Ok()) {
    if (count != list.Count()) std::abort();
    // Read with a header, every entry fits its field and the form.
    for (size_t k = 0; header != nullptr && k < list.Count(); ++k) {
      const FieldLayout& e = *list.At(k);
      const uint16_t field = uint16_t(k + 1);
      const uint8_t type = header->FieldTypeOf(field);
      if ((type == CharField || type == MemoField) && e.FLength != header->FieldSize(field) - 1) std::abort();
      if (e.DisplayLen < 1 || e.DisplayLen > 58) std::abort();
      if (e.FRow < 1 || e.FRow > LayoutBottomRow || e.PRow < 1 || e.PRow > LayoutBottomRow) std::abort();
      if (e.FCol < 1 || e.FCol + e.DisplayLen - 1 > LayoutRightColumn || e.PCol < 1) std::abort();
    }
    WindowCornerArray corners{};
    for (int k = 0; k < 8; ++k) corners[size_t(k)] = info.Corners[size_t(k)];
    (void)LayoutFileLines("2.18", info.Description, corners, list);
  }
#else
  const std::string path = Folder + "/VESMARA.INI";
  WriteFile(path, data, size);
  SettingsRecord s;
  uint16_t delay = 0;
  if (ReadSettings(path, s, delay, "2.18").Ok()) {
    // What was read is within the ranges the program relies on.
    if (s.NetworkType > 2 || s.RefreshDelay > MaxRefreshDelay || delay > MaxExplodeDelay) std::abort();
    if (s.StartupDatabaseFile.size() > 255 || s.TitleBar.size() > 255) std::abort();
    (void)SettingsFileLines(s, delay, "2.18");
  }
#endif
  return 0;
}
