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

using namespace engine;

namespace {

std::string Folder;
std::string Stem;

using fuzz_support::WriteFile;

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void RemoveFiles(const std::string& s) {
  for (const char* ext : {".DAT", ".IX", ".DIA", ".SAV", ".MSG"}) std::remove((s + ext).c_str());
}

void PutLE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

void Key(uint8_t* k, const char* text) {
  std::memset(k, 0, KeyTextBytes);
  k[0] = uint8_t(std::strlen(text));
  std::memcpy(k + 1, text, k[0]);
}

// One seed: the flags byte and the three files of S.
void WriteSeed(const std::string& seedFolder, const std::string& name, uint8_t flags, const std::string& s) {
  const std::vector<uint8_t> dat = ReadFile(s + ".DAT"), ix = ReadFile(s + ".IX"), dia = ReadFile(s + ".DIA");
  std::vector<uint8_t> seed{flags};
  PutLE32(seed, uint32_t(dat.size()));
  PutLE32(seed, uint32_t(ix.size()));
  seed.insert(seed.end(), dat.begin(), dat.end());
  seed.insert(seed.end(), ix.begin(), ix.end());
  seed.insert(seed.end(), dia.begin(), dia.end());
  WriteFile(seedFolder + "/" + name, seed.data(), seed.size());
}

// A database of Records records with three keys, left closed.
bool MakeDatabase(const std::string& s, int records, bool save) {
  RemoveFiles(s);
  KeyDefinitions defs{};
  defs.Keys[0] = {8, false};
  defs.Keys[1] = {4, true};
  defs.Keys[2] = {12, true};
  FileblockCreate(s, 40, 3, defs);
  if (!EngineStatus) return false;
  Fileblock* b = nullptr;
  FileblockOpen(b, s, {.SaveMode = save, .Net = FUZZ_SHARED != 0});
  if (!EngineStatus) return false;
  if (FUZZ_SHARED) FileblockLock(b);
  for (int i = 1; i <= records; ++i) {
    uint8_t rec[40] = {0};
    std::snprintf(reinterpret_cast<char*>(rec) + 4, 30, "r%05d c%d", i, i % 5);
    int32_t ref = 0;
    StoreNewRecord(b, ref, rec, sizeof rec);
    uint8_t k[KeyTextBytes];
    char text[16];
    std::snprintf(text, sizeof text, "K%05d", i);
    Key(k, text);
    InsertKey(b, 1, ref, k);
    std::snprintf(text, sizeof text, "C%d", i % 5);
    Key(k, text);
    InsertKey(b, 2, ref, k);
    Key(k, "");
    InsertKey(b, 3, ref, k);
    if (i % 7 == 0) {
      Key(k, "");
      RemoveKey(b, 3, ref, k);
      InsertKey(b, 3, ref, k);
    }
  }
  if (FUZZ_SHARED) FileblockUnlock(b);
  FileblockClose(b);
  return EngineStatus;
}

void WriteSeeds(const std::string& seedFolder) {
  std::filesystem::create_directories(seedFolder);
  const std::string s = Folder + "/seed";
  if (MakeDatabase(s, 0, false)) WriteSeed(seedFolder, "empty", 0, s);
  if (MakeDatabase(s, 5, false)) WriteSeed(seedFolder, "small", 0x10, s);
  if (MakeDatabase(s, 5, true)) WriteSeed(seedFolder, "small-save", 0x31, s);
  if (MakeDatabase(s, 150, false)) WriteSeed(seedFolder, "two-levels", 0x50, s);
  if (MakeDatabase(s, 150, true)) WriteSeed(seedFolder, "two-levels-readonly", 0x92, s);
  // A change stopped by a crash half-way leaves a journal to replay.
  if (MakeDatabase(s, 60, true)) {
    Fileblock* b = nullptr;
    FileblockOpen(b, s, {.SaveMode = true, .Net = FUZZ_SHARED != 0});
    if (EngineStatus) {
      if (FUZZ_SHARED) FileblockLock(b);
      platform::dos::CrashAtWrite(6);
      uint8_t k[KeyTextBytes];
      Key(k, "K00000");
      InsertKey(b, 1, 61, k);
      platform::dos::ClearFaults();
      // The crash's files as they are: the engine's handles are let go
      // without another write.
      platform::dos::CloseAllHandles();
      WriteSeed(seedFolder, "journal", 0x71, s);
      FileblockClose(b);
    }
  }
  ClearEngineStatus();
  RemoveFiles(s);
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
  if (const char* seeds = std::getenv("VESMARA_FUZZ_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t flags = data[0];
  uint32_t datLen = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16 | uint32_t(data[4]) << 24;
  uint32_t ixLen = uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 | uint32_t(data[8]) << 24;
  const uint8_t* p = data + 9;
  size_t left = size - 9;
  datLen = uint32_t(std::min<size_t>(datLen, left));
  const uint8_t* dat = p;
  p += datLen;
  left -= datLen;
  ixLen = uint32_t(std::min<size_t>(ixLen, left));
  const uint8_t* ix = p;
  p += ixLen;
  left -= ixLen;

  if (std::getenv("VESMARA_FUZZ_VERBOSE") && platform::dos::OpenHandleCount() != 0)
    std::fprintf(stderr, "handles left: %zu\n", platform::dos::OpenHandleCount());
  RemoveFiles(Stem);
  WriteFile(Stem + ".DAT", dat, datLen);
  if (!(flags & 4)) WriteFile(Stem + ".IX", ix, ixLen);
  if (!(flags & 8)) WriteFile(Stem + ".DIA", p, left);

  const bool save = flags & 1, readOnly = flags & 2;
  Fileblock* b = nullptr;
  FileblockOpen(b, Stem, {.ReadOnly = readOnly, .SaveMode = save, .Net = FUZZ_SHARED != 0});
  if (std::getenv("VESMARA_FUZZ_VERBOSE"))
    std::fprintf(stderr, "open: %d, handles %zu\n", EngineErrorCode, platform::dos::OpenHandleCount());
  if (EngineStatus && b != nullptr) {
    const int32_t len = FileblockRecordLength(b);
    const int keys = FileblockKeyCount(b);
    std::vector<uint8_t> rec(size_t(len > 0 && len <= 65535 ? len : 21), 0);
    CountUsedRecords(b);
    int32_t ref = 0;
    for (int i = 0; i < 4; ++i) {
      StepUsedRecord(b, ref, 1);
      if (!EngineStatus) break;
      ReadRecord(b, ref, rec.data(), int32_t(rec.size()));
    }
    uint16_t fraction = 0;
    RecToFraction(b, fraction, 1000, 1);
    FractionToRec(b, uint16_t(flags) * 4, 1000, ref);
    for (int k = 1; k <= keys && k <= 3; ++k) {
      uint8_t key[KeyTextBytes] = {0};
      int32_t r = 0;
      KeyEntryCount(b, k);
      for (int i = 0; i < 3; ++i) StepKeyForward(b, k, r, key);
      StepKeyBack(b, k, r, key);
      key[0] = 1;
      key[1] = 'K';
      SeekKeyAtOrAfter(b, k, r, key);
      SeekKeyAndRecord(b, k, r, key, -1);
      FractionToKey(b, k, uint16_t(flags), 255, key, r);
      KeyToFraction(b, k, fraction, 255, key, r);
    }
    if (!readOnly && (flags & 0x40)) {
      if (FUZZ_SHARED) FileblockLock(b);
      std::memset(rec.data(), 0, rec.size());
      int32_t updated = 0;
      StoreNewRecord(b, updated, rec.data(), int32_t(rec.size()));
      if (EngineStatus) {
        for (int k = 1; k <= keys && k <= 3; ++k) {
          uint8_t key[KeyTextBytes] = {2, 'Z', uint8_t('0' + k)};
          InsertKey(b, k, updated, key);
          if (flags & 0x80) RemoveKey(b, k, updated, key);
        }
        RewriteRecord(b, updated, rec.data(), int32_t(rec.size()));
        if (flags & 0x20) FreeRecord(b, updated);
      }
      if (FUZZ_SHARED) FileblockUnlock(b);
    }
    FileblockClose(b);
    if (b != nullptr && std::getenv("VESMARA_FUZZ_VERBOSE"))
      std::fprintf(stderr, "close failed: %d (dos %u)\n", EngineErrorCode, FirstDosError);
    // A close that failed keeps the Fileblock: the engine's own end
    // closes it.
    if (b != nullptr) FileblockCloseAll();
  }
  ClearEngineStatus();
  return 0;
}
