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

using namespace engine;

namespace {

using fuzz_support::WriteFile;

std::string Folder;
std::string Stem;

void ClearFolder() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(Folder, ec)) std::filesystem::remove_all(e.path(), ec);
}

// The seeds: databases the driver makes, in the input's form.
void WriteSeeds(const std::string& seedFolder) {
  std::filesystem::create_directories(seedFolder);
  struct Seed {
    const char* Name;
    uint8_t Flags;
    int Records;
    bool Save;
  };
  for (const Seed& s : {Seed{"small", 0x00, 6, false}, Seed{"save", 0x01, 6, true}, Seed{"many", 0x10, 140, false}}) {
    ClearFolder();
    {
      engine_driver::Driver d;
      d.Execute("create " + Stem + " 40 8u 4 12");
      d.Execute("open " + Stem + (s.Save ? " save" : ""));
      for (int i = 1; i <= s.Records; ++i)
        d.Execute("add k" + std::to_string(i) + " c" + std::to_string(i % 4) + " w" + std::to_string(i * 7));
      d.Execute("delete 2");
      d.Finish();
    }
    std::vector<uint8_t> files[3];
    const char* exts[3] = {".DAT", ".IX", ".DIA"};
    for (int i = 0; i < 3; ++i) {
      std::ifstream in(Stem + exts[i], std::ios::binary);
      files[i].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> out{s.Flags};
    for (int i = 0; i < 2; ++i)
      for (int b = 0; b < 4; ++b) out.push_back(uint8_t(files[i].size() >> (8 * b)));
    for (const auto& f : files) out.insert(out.end(), f.begin(), f.end());
    WriteFile(seedFolder + "/" + s.Name, out.data(), out.size());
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
  if (const char* seeds = std::getenv("VESMARA_FUZZ_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t flags = data[0];
  size_t datLen = size_t(data[1]) | size_t(data[2]) << 8 | size_t(data[3]) << 16 | size_t(data[4]) << 24;
  size_t ixLen = size_t(data[5]) | size_t(data[6]) << 8 | size_t(data[7]) << 16 | size_t(data[8]) << 24;
  const uint8_t* p = data + 9;
  size_t left = size - 9;
  datLen = std::min(datLen, left);
  const uint8_t* dat = p;
  p += datLen;
  left -= datLen;
  ixLen = std::min(ixLen, left);
  const uint8_t* ix = p;
  p += ixLen;
  left -= ixLen;

  ClearFolder();
  WriteFile(Stem + ".DAT", dat, datLen);
  if (!(flags & 4)) WriteFile(Stem + ".IX", ix, ixLen);
  if (!(flags & 8)) WriteFile(Stem + ".DIA", p, left);

  {
    engine_driver::Driver d;
    std::string open = "open " + Stem;
    if (flags & 1) open += " save";
    if (flags & 2) open += " readonly";
    if (d.Execute(open) == "ok") {
      for (const char* c : {"check", "count", "first 1", "next 1", "last 2", "prev 2", "find 3 W", "read 1",
                            "add k0 c9 wz", "modify 1 k1 c1 w1", "read 3", "delete 3", "check", "close"})
        d.Execute(c);
    }
    d.Finish();
  }
  if (!(flags & 32) && !(flags & 2)) {
    // Whatever the files are, a reorganisation under a known shape
    // either works or gives an engine error.
    KeyDefinitions defs{};
    defs.Keys[0] = {8, false};
    defs.Keys[1] = {4, true};
    defs.Keys[2] = {12, true};
    engine_driver::DriverObject o;
    o.OldLength = 40;
    o.NewLength = (flags & 16) ? 48 : 40;
    o.KeyLengths[0] = 8;
    o.KeyLengths[1] = 4;
    o.KeyLengths[2] = 12;
    bool opened = (flags & 16) ? o.ReorganizeConverting(Stem, 40, 48, 3, defs, {.AddEmptyKeys = true})
                               : o.Reorganize(Stem, 40, 3, defs, true, false, false, false, false);
    if (opened) o.Close();
  }
  ClearEngineStatus();
  return 0;
}
