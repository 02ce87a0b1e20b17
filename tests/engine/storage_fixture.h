// Test fixture for the storage routines: databases made in a temporary
// directory as the create makes them, opened as the open does (with the dialog
// file's classification and the replay of a journal found there), the entry
// points' save-mode ending of a change, and a snapshot of everything that is
// significant in the files, to compare a database before a change with the
// same database after the change was undone.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/btree.h"
#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/keypages.h"
#include "engine/pagecache.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

#include "key_entries.h"

namespace storage_test {

using Bytes = std::vector<uint8_t>;

class TempDir {
 public:
  TempDir() {
    // Memory-backed when there is one: the journal tests commit a lot.
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string pattern = (base / "storage_test_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) Path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path;
};

inline Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A key text: length byte, then the characters.
struct KeyText {
  uint8_t B[engine::KeyTextBytes] = {0};
  explicit KeyText(const std::string& s = "") {
    B[0] = uint8_t(s.size() > size_t(engine::MaxKeyLength) ? engine::MaxKeyLength : s.size());
    for (int i = 0; i < B[0]; ++i) B[i + 1] = uint8_t(s[size_t(i)]);
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(B + 1), B[0]); }
};

struct KeySpec {
  uint8_t Length = 10;
  bool Duplicates = true;
};

// The pool of page buffers for one test.
class Pool {
 public:
  Pool() {
    uint32_t buffers = 0;
    engine::ClearEngineStatus();
    engine::Report(engine::BuildPagePool(engine::MinimumPoolRequest, 0, buffers));
  }
  ~Pool() { engine::FreePagePool(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
};

// Writes a database's files as the create does: the data file as record 0
// with its header, the index file as page set 0 with the key headers.
inline bool CreateFiles(const std::string& stem, int32_t recordLength, const std::vector<KeySpec>& keys) {
  engine::ClearEngineStatus();
  engine::Fileblock f;
  if (!engine::Report(engine::AllocateDescriptors(&f, int(keys.size())))) return false;
  f.KeyCount = uint8_t(keys.size());
  engine::FileDescriptor& d0 = engine::Descriptor(f, 0);
  d0.FreeHead = -1;
  d0.RecordLength = recordLength;
  bool ok = engine::Report(engine::InitFileEntry(f.DataFile, stem + ".DAT")) &&
            engine::Report(engine::DosCreateFile(f.DataFile)) &&
            engine::Report(engine::WriteZeros(f.DataFile, 0, recordLength)) &&
            engine::Report(engine::WriteHeader(&f, 0, 0)) && engine::Report(engine::DosCloseFile(f.DataFile));
  if (ok && !keys.empty()) {
    for (size_t k = 1; k <= keys.size(); ++k) {
      engine::FileDescriptor& d = engine::Descriptor(f, int(k));
      d.KeyLength = keys[k - 1].Length;
      d.PageBytes = engine::CreatedPageBytes(d.KeyLength);
      d.KeyBase = f.PageSetSize;
      f.PageSetSize += d.PageBytes;
      d.ItemsPerPage = engine::CreatedItemsPerPage;
      d.FreeHead = -1;
      d.AllowDuplicates = keys[k - 1].Duplicates;
    }
    ok = engine::Report(engine::InitFileEntry(f.IndexFile, stem + ".IX")) &&
         engine::Report(engine::DosCreateFile(f.IndexFile)) &&
         engine::Report(engine::WriteZeros(f.IndexFile, 0, f.PageSetSize));
    for (size_t k = 1; ok && k <= keys.size(); ++k) ok = engine::Report(engine::WriteHeader(&f, int(k), 0));
    ok = ok && engine::Report(engine::DosCloseFile(f.IndexFile));
  }
  engine::FreeDescriptors(&f, int(keys.size()));
  return ok;
}

struct OpenOptions {
  bool SaveMode = false;
  bool ReadOnly = false;
  bool SharedData = false;  // the data file opened deny-none, so another handle can lock a record
};

// One database of the test, opened and closed without the life-cycle routines.
class Db {
 public:
  Db(const std::string& stem, OpenOptions options) : stem_(stem), options_(options) {}
  ~Db() { Abandon(); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // As the open: data header, descriptors, key headers and their geometry,
  // the dialog file in save mode (created when missing) and the replay of a
  // journal found in it. false with the engine status of the failure.
  bool Open() {
    Abandon();
    engine::ClearEngineStatus();
    F = platform::heap::New<engine::Fileblock>();
    if (F == nullptr) return false;
    F->ReadOnly = options_.ReadOnly;
    F->SaveMode = options_.SaveMode && !options_.ReadOnly;
    if (!engine::Report(engine::InitFileEntry(F->DataFile, stem_ + ".DAT")) ||
        !engine::Report(engine::DosOpenFile(F->DataFile, options_.SharedData, options_.ReadOnly)))
      return false;
    engine::DataHeader h;
    if (!engine::Report(engine::ReadDataHeader(F, h))) return false;
    if (!engine::Report(engine::AllocateDescriptors(F, h.KeyCount))) return false;
    F->KeyCount = uint8_t(h.KeyCount);
    uint8_t inUse = 0;
    if (!engine::Report(engine::ReadHeader(F, 0, inUse))) return false;
    if (F->KeyCount > 0) {
      if (!engine::Report(engine::InitFileEntry(F->IndexFile, stem_ + ".IX")) ||
          !engine::Report(engine::DosOpenFile(F->IndexFile, false, options_.ReadOnly)))
        return false;
      for (int k = 1; k <= F->KeyCount; ++k) {
        engine::FileDescriptor& d = engine::Descriptor(*F, k);
        d.KeyBase = F->PageSetSize;
        uint8_t ignored = 0;
        if (!engine::Report(engine::ReadHeader(F, k, ignored))) return false;
        engine::KeyGeometry g = engine::CheckKeyGeometry(d.PageBytes, d.ItemsPerPage);
        if (g.Code != 0) {
          engine::SetEngineError(g.Code);
          return false;
        }
        d.KeyLength = g.KeyLength;
        d.SequentialAllowed = engine::SequentialAllowedDefault;
        F->PageSetSize += d.PageBytes;
        if (d.Highest > F->PageSetCount) F->PageSetCount = d.Highest;
      }
    }
    if (inUse != 0) {
      engine::SetEngineError(engine::ErrFileDefect);
      return false;
    }
    F->ValidityTag = engine::FileblockValidTag;
    if (options_.SaveMode) {
      if (!engine::Report(engine::InitFileEntry(F->DialogFile, stem_ + ".DIA"))) return false;
      if (!engine::FileEntryExists(F->DialogFile)) {
        if (!engine::Report(engine::CreateDialogFile(F->DialogFile)) ||
            !engine::Report(engine::DosCloseFile(F->DialogFile)))
          return false;
      }
      if (!engine::Report(engine::DosOpenFile(F->DialogFile, false, options_.ReadOnly))) return false;
      uint32_t size = 0;
      if (!engine::Report(engine::DosFileSize(F->DialogFile, size))) return false;
      uint8_t word[2] = {0, 0};
      if (size >= 3 && !engine::Report(engine::ReadFileAt(F->DialogFile, 1, 2, word))) return false;
      if (!engine::Report(engine::DosSeek(F->DialogFile, 0))) return false;
      if (engine::ClassifyDialogFile(size, engine::GetWord(word), F->KeyCount, false) == engine::DialogState::Repair) {
        if (!engine::Report(engine::FileblockRepair(F))) return false;
      }
    }
    return true;
  }

  // As the close of an unshared Fileblock: pages and headers written (outside
  // save mode with the data header's in-use byte 0), files closed.
  bool Close() {
    if (F == nullptr) return true;
    bool ok = true;
    if (!F->ReadOnly) {
      engine::ClearEngineStatus();
      ok = engine::Report(engine::FlushFileblock(F, true)) && engine::Report(engine::WriteHeader(F, 0, 0));
    }
    Abandon();
    return ok;
  }

  // Forgets the Fileblock without writing anything (the files as a crash
  // leaves them).
  void Abandon() {
    if (F == nullptr) return;
    engine::DropFileblockPages(F);
    engine::EngineStatusBlock keep;
    engine::SaveEngineStatus(keep);
    for (engine::FileEntry* e : {&F->DataFile, &F->IndexFile, &F->DialogFile})
      if (e->Handle != -1) engine::NotTheOutcome(engine::DosCloseFile(*e));
    engine::RestoreEngineStatus(keep);
    engine::FreeDescriptors(F, F->KeyCount);
    platform::heap::Delete(F);
    F = nullptr;
  }

  engine::FileDescriptor& D(int k) { return engine::Descriptor(*F, k); }

  // The entry points' ending of a save-mode change: the journal is emptied
  // after a change that ran to its end and replayed after one that failed,
  // which then reports Undone. Returns the engine code.
  int16_t EndChange(bool ran, int16_t undone) {
    (void)ran;
    if (!F->SaveMode) return engine::EngineErrorCode;
    if (engine::EngineErrorCode == 0) {
      engine::EngineStatusBlock result;
      engine::SaveEngineStatus(result);
      if (engine::Report(engine::TruncateJournal(F))) engine::RestoreEngineStatus(result);
    } else if (engine::Report(engine::FileblockRepair(F))) {
      engine::SetEngineError(undone);
    }
    engine::ClearJournalledFlags();
    return engine::EngineErrorCode;
  }
  int16_t Store(int32_t& ref, const Bytes& record) {
    engine::ClearEngineStatus();
    return EndChange(engine::Report(engine::StoreRecordEntry(F, ref, record.data())), engine::ErrSaveStore);
  }
  int16_t Free(int32_t ref) {
    engine::ClearEngineStatus();
    return EndChange(engine::Report(engine::FreeRecordEntry(F, ref)), engine::ErrSaveFree);
  }
  int16_t Insert(int k, int32_t ref, const std::string& text) {
    engine::ClearEngineStatus();
    KeyText t(text);
    return EndChange(InsertEntryReported(F, k, ref, t.B), engine::ErrSaveInsert);
  }
  int16_t Remove(int k, int32_t ref, const std::string& text) {
    engine::ClearEngineStatus();
    KeyText t(text);
    return EndChange(RemoveEntryReported(F, k, ref, t.B), engine::ErrSaveRemove);
  }

  // A record of the database's length whose first long is 0 and whose other
  // bytes are Fill.
  Bytes Record(uint8_t fill) const {
    Bytes r(size_t(F->Descriptors[0]->RecordLength), fill);
    engine::PutLong(r.data(), 0);
    return r;
  }

  std::string DataPath() const { return stem_ + ".DAT"; }
  std::string IndexPath() const { return stem_ + ".IX"; }
  std::string DialogPath() const { return stem_ + ".DIA"; }

  engine::Fileblock* F = nullptr;

 private:
  std::string stem_;
  OpenOptions options_;
};

// Everything significant in a database's files: the headers byte for byte,
// each data record (only the first long of a free one), and each page of each
// key up to its Highest (Count, LeftChild and the items of a page in use; the
// link of a free one). Bytes past a page's items and records or pages beyond
// the Highest numbers carry no meaning and are left out.
struct Snapshot {
  Bytes DataHeaderBytes;
  std::map<int32_t, Bytes> Records;
  std::vector<Bytes> KeyHeaders;
  std::map<std::pair<int, int32_t>, Bytes> Pages;
  bool operator==(const Snapshot&) const = default;
};

inline Snapshot TakeSnapshot(const std::string& stem) {
  Snapshot s;
  Bytes data = ReadWhole(stem + ".DAT");
  if (data.size() < engine::DataHeaderSize) return s;
  s.DataHeaderBytes.assign(data.begin(), data.begin() + engine::DataHeaderSize);
  engine::DataHeader h = engine::DecodeDataHeader(data.data());
  std::vector<bool> freeRecord(size_t(h.HighestRecord) + 1, false);
  for (int32_t r = h.FreeHead, guard = 0; r >= 1 && r <= h.HighestRecord && guard <= h.HighestRecord; ++guard) {
    freeRecord[size_t(r)] = true;
    r = engine::GetLong(data.data() + size_t(r) * size_t(h.RecordLength));
  }
  for (int32_t r = 1; r <= h.HighestRecord; ++r) {
    size_t at = size_t(r) * size_t(h.RecordLength);
    if (at + size_t(h.RecordLength) > data.size()) break;
    size_t length = freeRecord[size_t(r)] ? 4 : size_t(h.RecordLength);
    s.Records[r] = Bytes(data.begin() + at, data.begin() + at + length);
  }
  if (h.KeyCount == 0) return s;
  Bytes index = ReadWhole(stem + ".IX");
  // Key geometry from the headers in page set 0.
  std::vector<int32_t> base, pageBytes;
  std::vector<int> length;
  int32_t set = 0;
  for (int k = 1; k <= h.KeyCount; ++k) {
    if (size_t(set) + engine::KeyHeaderSize > index.size()) return s;
    engine::KeyHeader kh = engine::DecodeKeyHeader(index.data() + set);
    base.push_back(set);
    pageBytes.push_back(kh.PageBytes);
    length.push_back(engine::CheckKeyGeometry(kh.PageBytes, kh.ItemsPerPage).KeyLength);
    s.KeyHeaders.emplace_back(index.begin() + set, index.begin() + set + engine::KeyHeaderSize);
    set += kh.PageBytes;
  }
  for (int k = 1; k <= h.KeyCount; ++k) {
    engine::KeyHeader kh = engine::DecodeKeyHeader(index.data() + base[size_t(k - 1)]);
    std::vector<bool> freePage(size_t(std::max(kh.HighestPage, 0)) + 1, false);
    auto pageAt = [&](int32_t p) { return size_t(p) * size_t(set) + size_t(base[size_t(k - 1)]); };
    for (int32_t p = kh.FreeHead, guard = 0; p >= 1 && p <= kh.HighestPage && guard <= kh.HighestPage; ++guard) {
      freePage[size_t(p)] = true;
      if (pageAt(p) + 4 > index.size()) break;
      p = engine::GetLong(index.data() + pageAt(p));
    }
    for (int32_t p = 1; p <= kh.HighestPage; ++p) {
      size_t at = pageAt(p);
      if (at + size_t(pageBytes[size_t(k - 1)]) > index.size()) break;
      size_t used = freePage[size_t(p)]
                        ? 4
                        : size_t(engine::PackedPageBytes(engine::GetWord(index.data() + at), length[size_t(k - 1)]));
      used = std::min(used, size_t(pageBytes[size_t(k - 1)]));
      s.Pages[{k, p}] = Bytes(index.begin() + at, index.begin() + at + used);
    }
  }
  return s;
}

// Copies of a database's three files, to start every run of a sweep alike.
struct FileSet {
  Bytes Data, Index, Dialog;
  static FileSet Take(const std::string& stem) {
    return FileSet{ReadWhole(stem + ".DAT"), ReadWhole(stem + ".IX"), ReadWhole(stem + ".DIA")};
  }
  void Put(const std::string& stem) const {
    WriteWhole(stem + ".DAT", Data);
    if (!Index.empty()) WriteWhole(stem + ".IX", Index);
    WriteWhole(stem + ".DIA", Dialog);
  }
};

}  // namespace storage_test
