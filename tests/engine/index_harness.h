// Test fixture for the page cache, key pages and B-tree: a database of given
// keys made in a temporary directory and set up as the open would, a reference
// of the entries each key should hold, and a checker that reads every page of
// a key back from the index file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/btree.h"
#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/keypages.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

#include "key_entries.h"

namespace index_test {

// A key text as the engine takes it: a length byte, then the characters.
struct Key {
  uint8_t Bytes[engine::KeyTextBytes] = {0};
  Key() = default;
  Key(const std::string& S) {  // NOLINT: tests build keys from strings
    Bytes[0] = uint8_t(S.size() > size_t(engine::MaxKeyLength) ? engine::MaxKeyLength : S.size());
    for (int i = 0; i < Bytes[0]; i++) Bytes[i + 1] = uint8_t(S[size_t(i)]);
  }
  const uint8_t* Data() const { return Bytes; }
  uint8_t* Data() { return Bytes; }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(Bytes + 1), Bytes[0]); }
};

inline std::string Text(const uint8_t* k) { return std::string(reinterpret_cast<const char*>(k + 1), k[0]); }

// The entries a key should hold, in the engine's order: by text (bytes
// unsigned, a prefix first), then by record number.
using Entry = std::pair<std::string, int32_t>;
using Reference = std::set<Entry>;

struct KeyShape {
  int KeyLength = 10;
  bool Duplicates = true;
  int ItemsPerPage = 62;
};

class TempDir {
 public:
  TempDir() {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/index_test_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) Path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

// One database opened for the tests, without the life-cycle routines: the
// files are written as the create does and the Fileblock filled as the open.
class Database {
 public:
  explicit Database(std::vector<KeyShape> keys, bool saveMode = false, const std::string& name = "db")
      : keys_(std::move(keys)) {
    stem_ = dir_.Path + "/" + name;
    descs_.resize(keys_.size() + 1);
    for (auto& d : descs_) ptrs_.push_back(&d);
    F.Descriptors = ptrs_.data();
    F.KeyCount = uint8_t(keys_.size());
    F.SaveMode = saveMode;
    F.ValidityTag = engine::FileblockValidTag;
    Ok = Create() && Reopen();
  }
  ~Database() {
    engine::DropFileblockPages(&F);
    engine::NotTheOutcome(engine::DosCloseFile(F.DataFile));
    engine::NotTheOutcome(engine::DosCloseFile(F.IndexFile));
    engine::NotTheOutcome(engine::DosCloseFile(F.DialogFile));
  }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Files and Fileblock as after an open: headers read back from the files,
  // positions reset, nothing cached.
  bool Reopen() {
    engine::DropFileblockPages(&F);
    engine::NotTheOutcome(engine::DosCloseFile(F.DataFile));
    engine::NotTheOutcome(engine::DosCloseFile(F.IndexFile));
    engine::NotTheOutcome(engine::DosCloseFile(F.DialogFile));
    if (!engine::Report(engine::InitFileEntry(F.DataFile, stem_ + ".DAT")) ||
        !engine::Report(engine::DosOpenFile(F.DataFile, false, false)))
      return false;
    if (!engine::Report(engine::InitFileEntry(F.IndexFile, stem_ + ".IX")) ||
        !engine::Report(engine::DosOpenFile(F.IndexFile, false, false)))
      return false;
    if (!engine::Report(engine::InitFileEntry(F.DialogFile, stem_ + ".DIA")) ||
        !engine::Report(engine::DosOpenFile(F.DialogFile, false, false)))
      return false;
    uint32_t size = 0;
    if (!engine::Report(engine::DosFileSize(F.DialogFile, size))) return false;  // appends go at the end
    uint8_t inUse = 0;
    F.InUseWritten = false;
    F.PageSetSize = 0;
    F.PageSetCount = 0;
    descs_[0].RecordLength = RecordLength;
    // The closes of files not open yet are no failure of the reopen.
    engine::ClearEngineStatus();
    if (!engine::Report(engine::ReadHeader(&F, 0, inUse))) return false;
    for (size_t k = 1; k <= keys_.size(); k++) {
      engine::FileDescriptor& d = descs_[k];
      d.KeyBase = F.PageSetSize;
      d.PageBytes = int32_t(engine::PageBytesFor(keys_[k - 1].ItemsPerPage, keys_[k - 1].KeyLength));
      d.ItemsPerPage = uint16_t(keys_[k - 1].ItemsPerPage);
      if (!engine::Report(engine::ReadHeader(&F, int(k), inUse))) return false;
      d.KeyLength = uint8_t(keys_[k - 1].KeyLength);
      d.KeyPathDepth = 0;
      d.HeaderDirty = false;
      d.EntryReused = false;
      d.SequentialAllowed = engine::SequentialAllowedDefault;
      d.PositionValid = false;
      F.PageSetSize += d.PageBytes;
      if (d.Highest > F.PageSetCount) F.PageSetCount = d.Highest;
    }
    return true;
  }

  engine::FileDescriptor& Desc(int k) { return descs_[size_t(k)]; }
  const KeyShape& Shape(int k) const { return keys_[size_t(k - 1)]; }
  std::string Stem() const { return stem_; }

  // The entry points' ending of a change in save mode: the journal is emptied
  // after a change that ran to its end, replayed after one that failed.
  bool Insert(int k, int32_t ref, const std::string& text) {
    Key kt(text);
    engine::ClearEngineStatus();
    bool added = InsertEntryReported(&F, k, ref, kt.Data());
    return EndChange(added, 10003);
  }
  bool Remove(int k, int32_t ref, const std::string& text) {
    Key kt(text);
    engine::ClearEngineStatus();
    bool removed = RemoveEntryReported(&F, k, ref, kt.Data());
    return EndChange(removed, 10004);
  }

  // Undone: the code reported when the change failed and was undone.
  bool EndChange(bool result, int16_t undone) {
    if (!F.SaveMode) return result;
    if (engine::EngineErrorCode == 0) {
      const bool r = result;
      if (!engine::Report(engine::TruncateJournal(&F))) return false;
      engine::ClearJournalledFlags();
      engine::EngineStatus = r;
      return r;
    }
    if (engine::Report(engine::FileblockRepair(&F))) engine::SetEngineError(undone);
    engine::ClearJournalledFlags();
    return false;
  }

  engine::Fileblock F;
  bool Ok = false;
  int32_t RecordLength = 32;

 private:
  bool Create() {
    if (dir_.Path.empty()) return false;
    engine::FileEntry e;
    // Data file: record 0 alone with the header.
    std::vector<uint8_t> rec(size_t(RecordLength), 0);
    engine::DataHeader h;
    h.RecordLength = RecordLength;
    h.KeyCount = int32_t(keys_.size());
    engine::EncodeDataHeader(h, rec.data());
    if (!engine::Report(engine::InitFileEntry(e, stem_ + ".DAT")) || !engine::Report(engine::DosCreateFile(e)))
      return false;
    if (!engine::Report(engine::WriteFileAt(e, 0, int64_t(rec.size()), rec.data())) ||
        !engine::Report(engine::DosCloseFile(e)))
      return false;
    // Index file: page set 0 with the key headers.
    std::vector<uint8_t> set;
    for (const KeyShape& s : keys_) {
      std::vector<uint8_t> page(size_t(engine::PageBytesFor(s.ItemsPerPage, s.KeyLength)), 0);
      engine::KeyHeader kh;
      kh.PageBytes = int32_t(page.size());
      kh.AllowDuplicates = s.Duplicates ? 1 : 0;
      kh.ItemsPerPage = uint16_t(s.ItemsPerPage);
      engine::EncodeKeyHeader(kh, page.data());
      set.insert(set.end(), page.begin(), page.end());
    }
    if (!engine::Report(engine::InitFileEntry(e, stem_ + ".IX")) || !engine::Report(engine::DosCreateFile(e)))
      return false;
    if (!engine::Report(engine::WriteFileAt(e, 0, int64_t(set.size()), set.data())) ||
        !engine::Report(engine::DosCloseFile(e)))
      return false;
    // Dialog file: the single byte of a clean file.
    const uint8_t one = 0;
    if (!engine::Report(engine::InitFileEntry(e, stem_ + ".DIA")) || !engine::Report(engine::DosCreateFile(e)))
      return false;
    if (!engine::Report(engine::WriteFileAt(e, 0, 1, &one)) || !engine::Report(engine::DosCloseFile(e))) return false;
    return true;
  }

  TempDir dir_;
  std::string stem_;
  std::vector<KeyShape> keys_;
  std::vector<engine::FileDescriptor> descs_;
  std::vector<engine::FileDescriptor*> ptrs_;
};

// Pages of a key as stored in the index file.
struct StoredPage {
  int Count = 0;
  int32_t LeftChild = 0;
  std::vector<int32_t> Refs, Children;
  std::vector<std::string> Keys;
};

inline bool ReadStoredPage(engine::Fileblock& f, int k, int32_t page, StoredPage& p) {
  const engine::FileDescriptor& d = engine::Descriptor(f, k);
  std::vector<uint8_t> b(size_t(d.PageBytes));
  if (!engine::Report(
          engine::ReadFileAt(f.IndexFile, engine::PagePosition(page, f.PageSetSize, d.KeyBase), d.PageBytes, b.data())))
    return false;
  p = StoredPage();
  p.Count = engine::GetWord(b.data());
  p.LeftChild = engine::GetLong(b.data() + 2);
  if (p.Count > d.ItemsPerPage) return false;
  for (int i = 0; i < p.Count; i++) {
    const uint8_t* it = b.data() + engine::PageHeadSize + size_t(i) * size_t(engine::ItemBytes(d.KeyLength));
    p.Refs.push_back(engine::GetLong(it));
    p.Children.push_back(engine::GetLong(it + 4));
    const int len = it[8] > d.KeyLength ? -1 : it[8];
    if (len < 0) return false;
    p.Keys.emplace_back(reinterpret_cast<const char*>(it + 9), size_t(len));
  }
  return true;
}

inline int32_t StoredLink(engine::Fileblock& f, int k, int32_t page) {
  const engine::FileDescriptor& d = engine::Descriptor(f, k);
  uint8_t b[4] = {0};
  if (!engine::Report(engine::ReadFileAt(f.IndexFile, engine::PagePosition(page, f.PageSetSize, d.KeyBase), 4, b)))
    return 0;
  return engine::GetLong(b);
}

// Checks key K as stored (the Fileblock is flushed first): the key header
// equals the descriptor; the tree is ordered, balanced and holds exactly the
// reference's entries; every page but the root is at least half full; every
// page of the key is either reachable once or on the free list once, and the
// free list's length is FreeCount. Empty when sound, else the first fault.
class TreeChecker {
 public:
  TreeChecker(Database& db, int k) : f_(db.F), k_(k), d_(db.Desc(k)) {}

  std::string Check(const Reference& ref) {
    if (!engine::Report(engine::FlushFileblock(&f_, false)))
      return "flush failed " + std::to_string(engine::EngineErrorCode);
    uint8_t raw[engine::KeyHeaderSize];
    if (!engine::Report(engine::ReadFileAt(f_.IndexFile, d_.KeyBase, engine::KeyHeaderSize, raw))) return "header read";
    const engine::KeyHeader h = engine::DecodeKeyHeader(raw);
    if (h.Root != d_.Root || h.EntryCount != d_.EntryCount || h.FreeHead != d_.FreeHead ||
        h.FreeCount != d_.FreeCount || h.HighestPage != d_.Highest)
      return "stored header differs from the descriptor";
    if (d_.EntryCount != int32_t(ref.size()))
      return "EntryCount " + std::to_string(d_.EntryCount) + " != " + std::to_string(ref.size());
    seen_.assign(size_t(d_.Highest) + 1, 0);
    entries_.clear();
    leafDepth_ = -1;
    if (d_.Root != 0) {
      std::string e = Walk(d_.Root, 1, true);
      if (!e.empty()) return e;
    }
    std::vector<Entry> want(ref.begin(), ref.end());
    if (entries_.size() != want.size()) return "tree holds " + std::to_string(entries_.size()) + " entries";
    for (size_t i = 0; i < want.size(); i++) {
      if (entries_[i].first != want[i].first) return "entry " + std::to_string(i) + " text differs";
      if (entries_[i].second != want[i].second) return "entry " + std::to_string(i) + " record differs";
    }
    // Free list.
    int32_t p = d_.FreeHead;
    int32_t n = 0;
    while (p != -1) {
      if (p < 1 || p > d_.Highest) return "free link out of range: " + std::to_string(p);
      if (seen_[size_t(p)]) return "free page " + std::to_string(p) + " is also in use or listed twice";
      seen_[size_t(p)] = 2;
      n++;
      p = StoredLink(f_, k_, p);
    }
    if (n != d_.FreeCount)
      return "free list holds " + std::to_string(n) + ", FreeCount " + std::to_string(d_.FreeCount);
    for (int32_t i = 1; i <= d_.Highest; i++)
      if (!seen_[size_t(i)]) return "page " + std::to_string(i) + " is neither in the tree nor free";
    return "";
  }

 private:
  std::string Walk(int32_t page, int depth, bool isRoot) {
    if (depth > engine::MaxHeight) return "deeper than 8 levels";
    if (page < 1 || page > d_.Highest) return "child out of range: " + std::to_string(page);
    if (seen_[size_t(page)]) return "page " + std::to_string(page) + " reached twice";
    seen_[size_t(page)] = 1;
    StoredPage p;
    if (!ReadStoredPage(f_, k_, page, p)) return "page " + std::to_string(page) + " unreadable";
    const int items = d_.ItemsPerPage;
    const int min = isRoot ? 1 : items / 2;
    if (p.Count < min || p.Count > items) return "page " + std::to_string(page) + " holds " + std::to_string(p.Count);
    const bool leaf = p.LeftChild == 0;
    if (leaf) {
      if (leafDepth_ < 0) leafDepth_ = depth;
      if (leafDepth_ != depth) return "leaves at different depths";
    }
    for (int i = 0; i <= p.Count; i++) {
      const int32_t c = i == 0 ? p.LeftChild : p.Children[size_t(i - 1)];
      if (leaf && c != 0) return "leaf with a child";
      if (!leaf) {
        if (c == 0) return "inner page without a child";
        std::string e = Walk(c, depth + 1, false);
        if (!e.empty()) return e;
      }
      if (i < p.Count) {
        Entry en(p.Keys[size_t(i)], p.Refs[size_t(i)]);
        if (!entries_.empty()) {
          const Entry& prev = entries_.back();
          const bool ordered = d_.AllowDuplicates ? prev < en : prev.first < en.first;
          if (!ordered) return "entries out of order at page " + std::to_string(page);
        }
        entries_.push_back(en);
      }
    }
    return "";
  }

  engine::Fileblock& f_;
  int k_;
  engine::FileDescriptor& d_;
  std::vector<uint8_t> seen_;
  std::vector<Entry> entries_;
  int leafDepth_ = -1;
};

// Stepping forwards and backwards over the whole key gives the reference's
// order, and each end answers ErrNoLargerKey / ErrNoSmallerKey. Empty when sound.
inline std::string CheckStepping(Database& db, int k, const Reference& ref) {
  engine::Fileblock* f = &db.F;
  Key kt;
  int32_t r = 0;
  engine::ResetKeyPosition(f, k);
  for (const Entry& e : ref) {
    if (!engine::Report(engine::NextKey(f, k, r, kt.Data())))
      return "forward step failed " + std::to_string(engine::EngineErrorCode);
    if (kt.Text() != e.first || r != e.second) return "forward step gave another entry";
  }
  if (engine::Report(engine::NextKey(f, k, r, kt.Data())) || engine::EngineErrorCode != 10250)
    return "no 10250 after the last entry";
  engine::ResetKeyPosition(f, k);
  for (auto it = ref.rbegin(); it != ref.rend(); ++it) {
    if (!engine::Report(engine::PrevKey(f, k, r, kt.Data())))
      return "backward step failed " + std::to_string(engine::EngineErrorCode);
    if (kt.Text() != it->first || r != it->second) return "backward step gave another entry";
  }
  if (engine::Report(engine::PrevKey(f, k, r, kt.Data())) || engine::EngineErrorCode != 10260)
    return "no 10260 before the first entry";
  return "";
}

// Every reference entry is found by SearchKey with its record number.
inline std::string CheckFound(Database& db, int k, const Reference& ref) {
  for (const Entry& e : ref) {
    Key kt(e.first);
    int32_t r = db.Desc(k).AllowDuplicates ? e.second : 0;
    bool found = false;
    if (!engine::SearchKey(&db.F, k, r, kt.Data(), found).Ok() || !found) return "entry " + e.first + " not found";
    if (r != e.second) return "entry " + e.first + " found with another record";
  }
  return "";
}

// No two buffers name one page, and free buffers are clean.
inline bool CacheInvariant() {
  std::set<std::tuple<engine::Fileblock*, int, int32_t>> named;
  engine::PageNode* n = engine::PageCache.Head;
  for (uint32_t i = 0; i < engine::PageCache.NodeCount; i++, n = n->Next) {
    if (n->Fileblock == nullptr) {
      if (n->Dirty || n->Journalled) return false;
      continue;
    }
    if (!named.insert({n->Fileblock, n->KeyNr, n->PageNumber}).second) return false;
  }
  return true;
}

// The pool for one test, gone with it.
class Pool {
 public:
  explicit Pool(uint32_t request = engine::MinimumPoolRequest) {
    engine::ClearEngineStatus();
    engine::Report(engine::BuildPagePool(request, 0, Result));
  }
  ~Pool() { engine::FreePagePool(); }
  uint32_t Result = 0;
};

inline uint32_t BuildPoolOfSize(uint32_t buffers) {
  platform::heap::BudgetScope budget(size_t(buffers) * (sizeof(engine::PageBuffer) + sizeof(engine::PageNode)));
  uint32_t result = 0;
  engine::ClearEngineStatus();
  engine::Report(engine::BuildPagePool(0, 0, result));
  return result;
}

}  // namespace index_test
