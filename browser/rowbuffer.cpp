/*
 * Keeps one page of index entries in rows and moves it through the index between two key limits.
 * Showing new entries takes two passes: the fill and scroll methods put keys and refs into rows,
 * then LoadRows reads the records and has the row text built. A row with Ref 0 counts as empty
 * whatever text it still holds. Old text is often left in place on purpose, because ReadRows
 * compares it with the new text to tell whether the page changed. InitBuffer has to succeed before
 * the other operations are used.
 */
#include "browser/rowbuffer.h"

#include <algorithm>
#include <cstring>

#include "engine/status.h"

using namespace engine;

namespace browser {

namespace {

int CompareBytes(std::string_view a, std::string_view b) {
  // Bytes compare unsigned, and a string that is the start of another sorts before it: "AB" comes
  // before "ABC". The n == 0 test keeps memcmp away from an empty view's pointer.
  const size_t n = std::min(a.size(), b.size());
  const int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

bool BrowserRowBuffer::InitBuffer(uint16_t lines, uint16_t count, const KeyString& low, const KeyString& high,
                                  bool hooks) {
  if (!AllocateRows(lines, count)) return false;
  if (QueryShared(SharedFileblock) != 0) return false;
  ClearRows(1, true);
  LowKey = low;
  HighKey = high;
  // The first byte of a key is its length; a longer claim than MaxKeyLength is cut so that later
  // views of the limits stay inside the key.
  if (LowKey.B[0] > MaxKeyLength) LowKey.B[0] = MaxKeyLength;
  if (HighKey.B[0] > MaxKeyLength) HighKey.B[0] = MaxKeyLength;
  ReadHooks = hooks;
  PageRows = RowCount;
  CompareLines = LinesPerRow;
  CurrentRow = 1;
  return true;
}

// ---- rows ---------------------------------------------------------------------------------

void BrowserRowBuffer::ClearRowKey(BrowserRow& row) {
  row.Key.Clear();
  row.Ref = 0;
  row.Status = 0;
}

void BrowserRowBuffer::ClearRowText(BrowserRow& row) {
  for (uint16_t i = 0; i < LinesPerRow; ++i) row.Lines[i].Clear();
  row.TextChanged = false;
  row.TextBuilt = false;
}

void BrowserRowBuffer::ClearRows(uint16_t from, bool withText) {
  // Without withText the rows become empty for FirstFilledRow and LastFilledRow but keep their
  // lines, which ReadRows later compares with new text or wipes.
  for (uint16_t i = std::max<uint16_t>(from, 1); i <= RowCount; ++i) {
    if (withText) ClearRowText(RowAt(i));
    ClearRowKey(RowAt(i));
  }
}

void BrowserRowBuffer::ClearChangedFlags(uint16_t from) {
  for (uint16_t i = std::max<uint16_t>(from, 1); i <= RowCount; ++i) RowAt(i).TextChanged = false;
}

void BrowserRowBuffer::CopyRowKey(const BrowserRow& source, BrowserRow& target) {
  target.Key = source.Key;
  target.Ref = source.Ref;
  target.Status = source.Status;
}

void BrowserRowBuffer::CopyRow(const BrowserRow& source, BrowserRow& target) {
  if (&source == &target) return;
  CopyRowKey(source, target);
  target.TextChanged = source.TextChanged;
  target.TextBuilt = source.TextBuilt;
  for (uint16_t i = 0; i < LinesPerRow; ++i) target.Lines[i] = source.Lines[i];
}

bool BrowserRowBuffer::LinesDiffer(const BrowserRow& a, const BrowserRow& b, uint16_t count) const {
  for (uint16_t i = 0; i < std::min(count, LinesPerRow); ++i)
    if (!(a.Lines[i] == b.Lines[i])) return true;
  return false;
}

void BrowserRowBuffer::PlaceRow(BrowserRow& source, BrowserRow& target) {
  // A source without built text hands over only its key, so the target's old lines survive for the
  // comparison in ReadRows. A source with built text replaces the lines too, and loses its changed
  // mark when the target already shows the same.
  if (source.TextBuilt) {
    if (!LinesDiffer(source, target, CompareLines)) source.TextChanged = false;
    CopyRow(source, target);
  } else {
    CopyRowKey(source, target);
  }
}

void BrowserRowBuffer::AppendRow(BrowserRow& source) {
  const uint16_t l = LastFilledRow();
  // While the page has room the entry goes below the last filled row. On a full page the rows move
  // up by one with their text, and the top entry drops out.
  if (l < PageRows) {
    PlaceRow(source, RowAt(l + 1));
    return;
  }
  for (uint16_t i = 2; i <= PageRows; ++i) CopyRow(RowAt(i), RowAt(i - 1));
  CopyRow(source, RowAt(PageRows));
}

void BrowserRowBuffer::PrependRow(BrowserRow& source) {
  const uint16_t f = FirstFilledRow();
  if (f > 1) {
    // On an empty page FirstFilledRow gives PageRows + 1, so the first entry prepended lands on
    // the bottom row and later ones build upward from it.
    PlaceRow(source, RowAt(std::min<uint16_t>(f, PageRows + 1) - 1));
    return;
  }
  // With row 1 taken, all rows move down by one, from the bottom up so that no row is overwritten
  // before it is copied; the bottom entry drops out.
  for (uint16_t i = PageRows; i >= 2; --i) CopyRow(RowAt(i - 1), RowAt(i));
  CopyRow(source, RowAt(1));
}

uint16_t BrowserRowBuffer::LastFilledRow() const {
  for (uint16_t i = PageRows; i >= 1; --i)
    if (Rows[i - 1]->Ref != 0) return i;
  return 0;
}

uint16_t BrowserRowBuffer::FirstFilledRow() const {
  for (uint16_t i = 1; i <= PageRows; ++i)
    if (Rows[i - 1]->Ref != 0) return i;
  return uint16_t(PageRows + 1);
}

void BrowserRowBuffer::Compact() {
  const uint16_t f = FirstFilledRow();
  const uint16_t l = LastFilledRow();
  if (l == 0) {
    ClearRows(1, false);
    return;
  }
  if (f != 1) {
    // Closes a gap at the top: with rows 3 to 7 filled, they move to 1 to 5 and clearing starts at
    // 7 - 3 + 2 = 6. Only keys are cleared, so ReadRows still finds the leftover text, wipes it
    // and reports a change.
    for (uint16_t i = f; i <= l; ++i) CopyRow(RowAt(i), RowAt(i - f + 1));
    ClearRows(uint16_t(l - f + 2), false);
  } else if (l < PageRows) {
    ClearRows(uint16_t(l + 1), false);
  }
}

uint16_t BrowserRowBuffer::ClampRow(uint16_t n, bool filledOnly) const {
  if (n < 1) n = 1;
  if (filledOnly) {
    const uint16_t l = LastFilledRow();
    if (n > l) n = l;
    // An empty page still has its cursor on row 1, never on row 0.
    if (n == 0) n = 1;
  } else if (n > PageRows) {
    n = PageRows;
  }
  return n;
}

uint16_t BrowserRowBuffer::ClampCount(uint16_t n) const { return (n == 0 || n > RowCount) ? RowCount : n; }

void BrowserRowBuffer::SetCurrentRow(uint16_t n) { CurrentRow = ClampRow(n, true); }

void BrowserRowBuffer::SetPageRows(uint16_t n) {
  PageRows = ClampCount(n);
  if (CurrentRow > PageRows) CurrentRow = PageRows;
}

void BrowserRowBuffer::TakePageSnapshot(PageSnapshot& s) {
  s.CurrentRow = CurrentRow;
  s.PageRows = PageRows;
  s.LastFilledRow = LastFilledRow();
}

bool BrowserRowBuffer::PageChanged(const PageSnapshot& s) {
  // Sees only the cursor, the page size and the fill; different entries in the same number of rows
  // do not count as a change here.
  return s.CurrentRow != CurrentRow || s.PageRows != PageRows || s.LastFilledRow != LastFilledRow();
}

KeyString BrowserRowBuffer::CurrentRowKey() {
  if (CurrentRow >= 1 && CurrentRow <= LastFilledRow()) return RowAt(CurrentRow).Key;
  return KeyString();
}

int32_t BrowserRowBuffer::CurrentRowRef() {
  if (CurrentRow >= 1 && CurrentRow <= LastFilledRow()) return RowAt(CurrentRow).Ref;
  return 0;
}

// ---- the range ------------------------------------------------------------------------------

int BrowserRowBuffer::CompareLimit(const KeyString& key, const KeyString& limit) const {
  std::string_view k = key.View();
  // The key is cut to the limit's length, so a limit works as a prefix: high limit "AB" still
  // admits "ABC", and an empty limit admits every key. Key "A" is below low limit "AB".
  if (k.size() > limit.Size()) k = k.substr(0, limit.Size());
  return CompareBytes(k, limit.View());
}

bool BrowserRowBuffer::KeyInRange(const KeyString& key) {
  if (KeyNumber == 0) return true;
  return CompareLimit(key, LowKey) >= 0 && CompareLimit(key, HighKey) <= 0;
}

// ---- loading ----------------------------------------------------------------------------------

template <class Work>
uint16_t BrowserRowBuffer::Locked(Work&& w) {
  // The work does not run when the lock fails. Once locked, the unlock is reached whatever the
  // work returns, and the work's error outranks the unlock's.
  if (!SharedFileblock) return w();
  const uint16_t l = LockForRead();
  if (l != 0) return l;
  const uint16_t r = w();
  const uint16_t u = UnlockAfterRead();
  return r != 0 ? r : u;
}

uint16_t BrowserRowBuffer::LoadRows(bool& changed, uint16_t first, uint16_t last) {
  const uint16_t pre = PreLoadHook();
  // A refusal by PreLoadHook ends the load before PostLoadHook; past this point PostLoadHook runs
  // even when reading fails. The read hooks run outside the lock.
  if (pre != 0) return pre;
  if (ReadHooks) PreReadHook();
  const uint16_t r = Locked([&] { return ReadRows(changed, first, last); });
  if (ReadHooks) PostReadHook();
  const uint16_t post = PostLoadHook();
  return r != 0 ? r : post;
}

uint16_t BrowserRowBuffer::ReadRows(bool& changed, uint16_t first, uint16_t last) {
  changed = false;
  BrowserProbe before(LinesPerRow);
  if (!before.Ok()) return ErrorKindOther;
  first = std::max<uint16_t>(first, 1);
  last = std::min(last, RowCount);
  // The i >= first test ends the loop should i wrap to 0 after row 65535.
  for (uint16_t i = first; i <= last && i >= first; ++i) {
    BrowserRow& row = RowAt(i);
    if (row.Ref > 0) {
      if (!row.TextBuilt) {
        const uint16_t r = ReadRowRecord(row, false, false);
        // Codes up to ErrorKindLocked do not stop the page: the row gets Status -1 and
        // BuildRowText is still called for it. Higher codes end the load.
        if (r > ErrorKindLocked) return r;
        row.Status = r == 0 ? 0 : -1;
        // The old lines have to be saved before BuildRowText overwrites them, or there would be
        // nothing to compare with.
        CopyRow(row, before.Row);
        const uint16_t b = BuildRowText(row);
        if (b != 0) return b;
        row.TextChanged = LinesDiffer(row, before.Row, CompareLines);
        row.TextBuilt = true;
      }
      // Dropping the mark makes the next load of this row read its record again.
      row.TextBuilt = false;
      changed = changed || row.TextChanged;
    } else {
      bool shown = false;
      for (uint16_t l = 0; l < LinesPerRow; ++l) shown = shown || !row.Lines[l].empty();
      // An empty row that still shows lines is left over from an earlier page; wiping it counts as
      // a change.
      if (shown) {
        ClearRowText(row);
        ClearRowKey(row);
        changed = true;
      }
    }
  }
  ClearChangedFlags(1);
  return 0;
}

// ---- filling ----------------------------------------------------------------------------------

uint16_t BrowserRowBuffer::FillFromStart() {
  ClearRows(1, false);
  CurrentRow = 1;
  BrowserProbe p(LinesPerRow);
  if (!p.Ok()) return ErrorKindOther;
  BrowserRow& probe = p.Row;
  probe.Key = LowKey;
  uint16_t r = SeekRow(probe, 1);
  // The seek can land beyond the high limit when the range holds no entry, which is treated as
  // nothing found.
  if (r == 0 && !KeyInRange(probe.Key)) r = ErrorKindNotFound;
  if (r != 0) {
    // Nothing in range: no row may keep the text of an entry it held.
    if (r == ErrorKindNotFound) ClearRows(1, true);
    return r;
  }
  uint16_t i = 1;
  while (i <= PageRows) {
    // A step that finds no further entry or leaves the range ends the fill without an error; the
    // page is just shorter.
    if (!KeyInRange(probe.Key) || r != 0) break;
    PlaceRow(probe, RowAt(i));
    ClearRowText(probe);
    ++i;
    if (i <= PageRows) {
      r = StepForward(probe);
      if (r > ErrorKindLocked) return r;
    }
  }
  if (i <= PageRows) ClearRows(i, true);
  return 0;
}

uint16_t BrowserRowBuffer::FirstPage(bool& changed) {
  changed = true;
  const uint16_t r = Locked([&] { return FillFromStart(); });
  if (r != 0) return r;
  return LoadRows(changed, 1, PageRows);
}

uint16_t BrowserRowBuffer::FillFromEnd() {
  // Has to be taken before ClearRows, which empties every row.
  uint16_t l = LastFilledRow();
  if (l == 0) l = 1;
  ClearRows(1, false);
  BrowserProbe p(LinesPerRow);
  if (!p.Ok()) return ErrorKindOther;
  BrowserRow& probe = p.Row;
  // Keys that begin with HighKey are in range but sort after it, so the backward seek starts from
  // the padded form rather than from HighKey itself.
  probe.Key = HighKey.PaddedHigh();
  probe.Ref = HighestRecordRef;
  uint16_t r = SeekRow(probe, -1);
  if (r == 0 && !KeyInRange(probe.Key)) r = ErrorKindNotFound;
  if (r != 0) {
    if (r == ErrorKindNotFound) {
      ClearRows(1, true);
      CurrentRow = 1;
    }
    return r;
  }
  PlaceRow(probe, RowAt(l));
  // With 5 page rows and l = 3, the last entry goes to row 3 and the two before it to rows 2 and
  // 1; the next two push everything down until the last entry is on row 5. If entries run out
  // earlier, Compact moves them to the top.
  for (uint16_t n = uint16_t(PageRows - 1); n > 0; --n) {
    ClearRowText(probe);
    r = StepBack(probe);
    if (r > ErrorKindLocked) return r;
    if (r != 0 || !KeyInRange(probe.Key)) break;
    PrependRow(probe);
  }
  Compact();
  CurrentRow = std::max<uint16_t>(LastFilledRow(), 1);
  return 0;
}

uint16_t BrowserRowBuffer::LastPage(bool& changed) {
  const uint16_t r = Locked([&] { return FillFromEnd(); });
  if (r != 0) return r;
  return LoadRows(changed, 1, PageRows);
}

// ---- scrolling --------------------------------------------------------------------------------

uint16_t BrowserRowBuffer::ScrollForward(uint16_t n, uint16_t& moved, uint16_t cursorRule) {
  moved = 0;
  const uint16_t l = LastFilledRow();
  if (l == 0) return ErrorKindNotFound;
  BrowserProbe p(LinesPerRow);
  if (!p.Ok()) return ErrorKindOther;
  BrowserRow& probe = p.Row;
  CopyRowKey(RowAt(l), probe);
  probe.Status = 0;
  uint16_t r = SeekRow(probe, 0);
  if (r > ErrorKindLocked) return r;
  // The entry being gone does not stop the step: the engine finds the
  // place after it from its key.
  r = StepForward(probe);
  if (r > ErrorKindLocked) return r;
  uint16_t i = 1;
  while (i <= n) {
    if (!KeyInRange(probe.Key) || r != 0) break;
    AppendRow(probe);
    ClearRowText(probe);
    ++i;
    if (i <= n) {
      r = StepForward(probe);
      if (r > ErrorKindLocked) return r;
    }
  }
  // Rule 0 leaves the cursor's row number alone. Rule 1 puts it on the last filled row when
  // nothing moved. Rule 2 also puts it on the first new row otherwise: with 10 rows filled and 4
  // moved, row 10 + 1 - 4 = 7.
  moved = uint16_t(i - 1);
  if (cursorRule >= 1 && moved == 0) CurrentRow = std::max<uint16_t>(LastFilledRow(), 1);
  if (cursorRule >= 2 && moved > 0) CurrentRow = uint16_t(LastFilledRow() + 1 - moved);
  return 0;
}

uint16_t BrowserRowBuffer::PageForward(uint16_t n, uint16_t& moved, bool load, uint16_t cursorRule, bool& changed) {
  changed = true;
  moved = 0;
  n = std::min(n, PageRows);
  const uint16_t r = Locked([&] { return ScrollForward(n, moved, cursorRule); });
  if (r != 0) return r;
  if (!load) return 0;
  // Only the new rows at the bottom, and empty ones after them, are loaded: with 10 rows filled
  // and 3 moved, rows 8 to 10. Without load, changed stays true.
  return LoadRows(changed, uint16_t(LastFilledRow() - moved + 1), PageRows);
}

uint16_t BrowserRowBuffer::ScrollBack(uint16_t n, uint16_t& moved, uint16_t cursorRule) {
  const uint16_t f = FirstFilledRow();
  if (f > PageRows) return ErrorKindNotFound;
  BrowserProbe p(LinesPerRow);
  if (!p.Ok()) return ErrorKindOther;
  BrowserRow& probe = p.Row;
  CopyRowKey(RowAt(f), probe);
  probe.Status = 0;
  uint16_t r = SeekRow(probe, -1);
  if (r > ErrorKindLocked) return r;
  // If the top entry is gone, the backward seek has already landed on the one before it, and
  // another step would skip that entry.
  if (r == 0 && probe.Ref == RowAt(f).Ref && probe.Key == RowAt(f).Key) {
    r = StepBack(probe);
    if (r > ErrorKindLocked) return r;
  }
  uint16_t i = 1;
  while (i <= n) {
    if (!KeyInRange(probe.Key) || r != 0) break;
    PrependRow(probe);
    ClearRowText(probe);
    ++i;
    if (i <= n) {
      r = StepBack(probe);
      if (r > ErrorKindLocked) return r;
    }
  }
  moved = uint16_t(i - 1);
  if (cursorRule >= 1 && moved == 0) CurrentRow = 1;
  // The new entries precede the old top row, so row moved is the new entry next to it.
  if (cursorRule >= 2 && moved > 0) CurrentRow = moved;
  return 0;
}

uint16_t BrowserRowBuffer::PageBack(uint16_t n, uint16_t& moved, bool load, uint16_t cursorRule, bool& changed) {
  changed = true;
  moved = 0;
  n = std::min(n, PageRows);
  const uint16_t r = Locked([&] { return ScrollBack(n, moved, cursorRule); });
  if (r != 0) return r;
  if (!load) return 0;
  return LoadRows(changed, 1, moved);
}

uint16_t BrowserRowBuffer::RereadPage(bool& changed) {
  changed = true;
  const uint16_t c = ClampRow(CurrentRow, false);
  CurrentRow = c;
  BrowserProbe p(LinesPerRow);
  if (!p.Ok()) return ErrorKindOther;
  BrowserRow& probe = p.Row;
  // The cursor entry is saved before ClearRows removes it, and goes back to row c once it or a
  // neighbour is found.
  CopyRow(RowAt(c), probe);
  ClearRows(1, false);
  probe.Status = 0;
  uint16_t r = SeekRow(probe, 0);
  if (r > ErrorKindNotFound) return r;
  // The cursor entry is gone: the next entry takes its place, or the previous one when there is
  // none in range. With neither, the page is emptied and the cursor goes to row 1.
  if (r == ErrorKindNotFound) {
    r = StepForward(probe);
    if (r > ErrorKindNotFound) return r;
    if (r != 0 || !KeyInRange(probe.Key)) {
      r = StepBack(probe);
      if (r > ErrorKindNotFound) return r;
      if (r != 0 || !KeyInRange(probe.Key)) {
        ClearRows(1, true);
        CurrentRow = 1;
        return ErrorKindNotFound;
      }
    }
  }
  CopyRow(probe, RowAt(c));
  bool ignored = false;
  uint16_t moved = 0;
  r = PageForward(uint16_t(PageRows - c), moved, false, 0, ignored);
  if (r > ErrorKindNotFound) return r;
  const bool partial = moved != PageRows - c;
  if (c != 1 || partial) {
    uint16_t movedBack = 0;
    // Fills above the cursor and makes up for rows missing below. With 10 rows, c = 4 and only 2
    // entries after it, 7 are asked for; if all come, the cursor entry is pushed down to row 8 and
    // the page is full.
    r = PageBack(uint16_t(PageRows - (moved + 1)), movedBack, false, 0, ignored);
    if (r > ErrorKindNotFound) return r;
    CurrentRow = uint16_t(movedBack + 1);
  }
  // Too few entries lay above, so the top has a gap. With 10 rows, c = 4 and one entry above, rows
  // 1 and 2 are empty; 2 more entries from below scroll the page up, and the cursor entry reaches
  // row 2, as CurrentRow already says.
  if (!partial && CurrentRow != c) {
    uint16_t more = 0;
    r = PageForward(uint16_t(FirstFilledRow() - 1), more, false, 0, ignored);
    if (r > ErrorKindNotFound) return r;
  }
  Compact();
  return LoadRows(changed, 1, PageRows);
}

// ---- size and place -----------------------------------------------------------------------------

uint16_t BrowserRowBuffer::GrowPage(uint16_t n) {
  n = ClampCount(n);
  if (n <= PageRows) return 0;
  PageRows = n;
  // Counted after PageRows is raised, so it covers the added rows and any that were empty before.
  const uint16_t need = uint16_t(PageRows - LastFilledRow());
  bool changed = false;
  uint16_t got = 0;
  uint16_t r = PageForward(need, got, true, 0, changed);
  if (r != 0) return r;
  if (got < need) {
    uint16_t gotBack = 0;
    r = PageBack(uint16_t(need - got), gotBack, true, 0, changed);
    if (r != 0) return r;
    // Entries prepended to a page filled from row 1 push the others down, and the cursor follows
    // its entry: from row 4 to row 6 when 2 came.
    CurrentRow = uint16_t(CurrentRow + gotBack);
  }
  return 0;
}

uint16_t BrowserRowBuffer::ShrinkPage(uint16_t n) {
  if (n == 0) return 0;
  n = ClampCount(n);
  if (n >= PageRows) return 0;
  if (n < CurrentRow) {
    const uint16_t drop = uint16_t(CurrentRow - n);
    // Keeps the cursor entry visible without reading the index: with the cursor on row 8 and n =
    // 5, row 4 becomes row 1 and the cursor row 5. Rotating the pointers over all RowCount rows
    // loses none; the dropped rows end past n and are cleared below.
    std::rotate(Rows, Rows + drop, Rows + RowCount);
    CurrentRow = uint16_t(CurrentRow - drop);
  }
  PageRows = n;
  for (uint16_t i = uint16_t(n + 1); i <= RowCount; ++i) {
    ClearRowText(RowAt(i));
    ClearRowKey(RowAt(i));
  }
  return 0;
}

uint16_t BrowserRowBuffer::PositionAt(uint16_t keyNr, const KeyString& key, int32_t ref, uint16_t row,
                                      uint16_t newPageRows, bool& changed) {
  changed = false;
  PageRows = ClampCount(newPageRows);
  CurrentRow = ClampRow(row, false);
  KeyNumber = keyNr;
  KeyString k = key;
  if (k.B[0] > MaxKeyLength) k.B[0] = MaxKeyLength;
  int32_t r = ref;
  if (KeyNumber != 0) {
    // A key outside the limits is moved to the nearer one. Ref 0 aims before entries with the low
    // key, HighestRecordRef after those with the high key. Index number 0 has no limits.
    if (CompareLimit(k, LowKey) < 0) {
      k = LowKey;
      r = 0;
    } else if (CompareLimit(k, HighKey) > 0) {
      k = HighKey.PaddedHigh();
      r = HighestRecordRef;
    }
  }
  BrowserRow& current = RowAt(CurrentRow);
  // RereadPage starts from whatever the cursor row holds, so the wanted entry is planted there; it
  // need not exist, as the re-read then takes a neighbour.
  current.Key = k;
  current.Ref = r;
  return RereadPage(changed);
}

uint16_t BrowserRowBuffer::RecheckRow(uint16_t n, bool retry, bool fullLength, bool& same) {
  same = false;
  if (n < 1 || n > LastFilledRow()) return ErrorKindNotFound;
  BrowserRow& row = RowAt(n);
  const uint16_t r = ReadRowRecord(row, retry, fullLength);
  if (r != 0) return r;
  BrowserProbe p(LinesPerRow);
  if (!p.Ok()) return ErrorKindOther;
  // The new text is built in a copy, leaving the displayed lines intact for the comparison, which
  // covers all LinesPerRow lines and not just CompareLines.
  CopyRow(row, p.Row);
  // The text is built as for a record that was read: a row that showed the
  // marker never matches, whatever record now has its number.
  p.Row.Status = 0;
  const uint16_t b = BuildRowText(p.Row);
  if (b != 0) return b;
  same = row.Status == 0 && !LinesDiffer(row, p.Row, LinesPerRow);
  return 0;
}

}  // namespace browser
