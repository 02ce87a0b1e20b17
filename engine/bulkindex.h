// Building a key's B-tree from all its entries at once, and the engine side
// of a bulk load.
//
// The rebuild and the bulk load gather a key's entries (record number and
// key text), sort them by text and record number and write the tree bottom
// up: the leaves first, filled as far as the page allows while every page
// but the root stays at least half full, then each level of separators above
// them, the root last. The pages are those the insertion makes (the same
// packed items, zeros behind them), so the tree is one the ordinary insert,
// remove and search work on. The entries live on the heap; when it has no
// room the caller inserts one entry at a time as before.
#pragma once

#include <cstdint>

#include "engine/fileblock.h"
#include "engine/keypages.h"

namespace engine {

struct BulkKeyEntry {
  // The first 8 characters as one number, zeros behind a shorter text: it
  // orders as the texts do, and most comparisons of the sort end with it.
  uint64_t Prefix = 0;
  int32_t Ref = 0;
  uint8_t Key[KeyTextBytes] = {0};
};

class BulkKeyBuilder {
 public:
  BulkKeyBuilder() = default;
  ~BulkKeyBuilder();
  BulkKeyBuilder(const BulkKeyBuilder&) = delete;
  BulkKeyBuilder& operator=(const BulkKeyBuilder&) = delete;

  // Room for Capacity entries (the entries held are dropped); false, with
  // the status untouched, when the heap cannot give it.
  bool Reserve(int32_t capacity);
  // false when the room is used up. Key: length byte and characters.
  bool Add(int32_t ref, const uint8_t* key);
  int32_t Count() const { return count_; }
  const BulkKeyEntry& At(int32_t i) const { return entries_[i]; }
  // By key text, equal texts by record number.
  void Sort();
  // After Sort, for a key without duplicates: every entry whose text equals
  // the one before it is taken out. Refs (room for Count entries) receives
  // their record numbers in ascending order; the result is how many.
  int32_t TakeDuplicates(int32_t* refs);
  // Writes the entries, sorted, as the whole tree of key KeyNr of F, which
  // has no entries and no pages yet: the pages go straight to the index
  // file, the key's header is set in memory and marked dirty (written by
  // the next flush or close). ErrFileDefect when the key is not empty or the tree
  // would be too high, ErrTooManyRecords when the file would pass the format's size.
  Outcome WriteTree(Fileblock* f, int keyNr) const;

 private:
  BulkKeyEntry* entries_ = nullptr;
  int32_t capacity_ = 0;
  int32_t count_ = 0;
};

// The engine side of FileblockObject's bulk load. StartBulkLoad: the data
// file is marked in use on disk (committed), the Fileblock is taken as
// damaged (every close keeps the mark) and runs without the save-mode
// journal until FinishBulkLoadData. FinishBulkLoadData writes the data
// header (the mark still set), commits the data file and gives the
// Fileblock its save mode back; it is then closed and its keys built by the
// rebuild, which clears the mark once the index is complete. Both enter and
// leave the engine, so their outcome is in the status words too.
Outcome StartBulkLoad(Fileblock* f);
Outcome FinishBulkLoadData(Fileblock* f, bool saveMode);

}  // namespace engine
