// The page of rows the browser shows: the entries of one index between two
// key limits, filled from either end, scrolled by a number of rows, rebuilt
// around the cursor row after other stations changed the file, grown and
// shrunk with the window. Rows keep their text when they only move; a row
// that gets a new entry has its record read and its text built, and the
// page says whether any text changed.
//
// The page never uses more than RowCount rows: every row count asked of it
// is cut to RowCount, so a window taller than that shows blank lines below.
//
// A lock conflict that outlasts the retries in the middle of a fill ends the
// fill like the end of the range: the rows placed so far are loaded and the
// operation succeeds. Only one at the start of an operation, before any row
// was placed, is returned (2).
#pragma once

#include <cstdint>

#include "browser/browserfile.h"

namespace browser {

struct PageSnapshot {
  uint16_t CurrentRow = 0;
  uint16_t PageRows = 0;
  uint16_t LastFilledRow = 0;
};

class BrowserRowBuffer : public BrowserFileLayer {
 public:
  // ---- virtual operations ------------------------------------------------------
  bool KeyInRange(const KeyString& key) override;
  // Writes the row's Lines from the record just read into RecordBuffer
  // (Status -1: reading it failed).
  virtual uint16_t BuildRowText(BrowserRow& row) = 0;
  virtual uint16_t PreLoadHook() = 0;
  virtual uint16_t PostLoadHook() = 0;
  virtual uint16_t LoadRows(bool& changed, uint16_t first, uint16_t last);
  virtual uint16_t FirstPage(bool& changed);
  virtual uint16_t LastPage(bool& changed);
  virtual uint16_t PageForward(uint16_t n, uint16_t& moved, bool load, uint16_t cursorRule, bool& changed);
  virtual uint16_t PageBack(uint16_t n, uint16_t& moved, bool load, uint16_t cursorRule, bool& changed);
  virtual uint16_t RereadPage(bool& changed);

  // ---- the rest -------------------------------------------------------------------
  uint16_t GrowPage(uint16_t n);
  uint16_t ShrinkPage(uint16_t n);
  uint16_t PositionAt(uint16_t keyNr, const KeyString& key, int32_t ref, uint16_t row, uint16_t rows, bool& changed);
  KeyString CurrentRowKey();
  int32_t CurrentRowRef();
  // Reads row N's record into RecordBuffer and tells whether the text it
  // gives is the row's. A row without an entry, or one that showed the
  // marker of a record it could not read, is never the same.
  uint16_t RecheckRow(uint16_t n, bool retry, bool fullLength, bool& same);
  void SetCurrentRow(uint16_t n);
  void SetPageRows(uint16_t n);
  void TakePageSnapshot(PageSnapshot& snapshot);
  bool PageChanged(const PageSnapshot& snapshot);
  uint16_t LastFilledRow() const;
  uint16_t FirstFilledRow() const;

  uint16_t PageRows = 0;
  uint16_t CompareLines = 0;
  KeyString LowKey;
  KeyString HighKey;
  uint16_t CurrentRow = 1;
  bool ReadHooks = false;

 protected:
  using BrowserFileLayer::BrowserFileLayer;
  bool InitBuffer(uint16_t linesPerRow, uint16_t rowCount, const KeyString& low, const KeyString& high, bool readHooks);

  void ClearRowKey(BrowserRow& row);
  void ClearRowText(BrowserRow& row);
  void ClearRows(uint16_t from, bool withText);
  void ClearChangedFlags(uint16_t from);
  void CopyRow(const BrowserRow& source, BrowserRow& target);
  void CopyRowKey(const BrowserRow& source, BrowserRow& target);
  void PlaceRow(BrowserRow& source, BrowserRow& target);
  void AppendRow(BrowserRow& source);
  void PrependRow(BrowserRow& source);
  bool LinesDiffer(const BrowserRow& a, const BrowserRow& b, uint16_t count) const;
  void Compact();
  uint16_t ClampRow(uint16_t n, bool filledOnly) const;
  uint16_t ClampCount(uint16_t n) const;  // 1..RowCount, 0 and above RowCount giving RowCount

 private:
  template <class Work>
  uint16_t Locked(Work&& w);
  uint16_t ReadRows(bool& changed, uint16_t first, uint16_t last);
  uint16_t FillFromStart();
  uint16_t FillFromEnd();
  uint16_t ScrollForward(uint16_t n, uint16_t& moved, uint16_t cursorRule);
  uint16_t ScrollBack(uint16_t n, uint16_t& moved, uint16_t cursorRule);
  int CompareLimit(const KeyString& key, const KeyString& limit) const;
};

}  // namespace browser
