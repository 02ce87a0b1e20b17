/*
 * Holds one page of index entries and moves it along the index within the two key limits. A move
 * has two phases: a fill seeks and steps with a spare probe row and puts keys and refs into the
 * rows, then LoadRows reads the records and builds the text. Old lines are mostly left in place
 * between the phases, so that ReadRows can tell whether the visible text changed. Ref 0 marks an
 * empty row, and the filled rows are expected to be contiguous. RereadPage rebuilds the page
 * around the cursor entry from the same forward and backward steps, and PositionAt ends in it.
 */
#include "browser/rowbuffer.h"

#include <algorithm>
#include <cstring>

#include "engine/status.h"

namespace {

// A prefix sorts before the longer string: AB before ABC. memcmp is skipped when one side is
// empty, as its data pointer may be null.
int CompareBytes(std::string_view A, std::string_view B) {
    const size_t N = std::min(A.size(), B.size());
    const int C = N == 0 ? 0 : std::memcmp(A.data(), B.data(), N);
    if (C != 0) return C < 0 ? -1 : 1;
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
}

}  // namespace

// Leaves an empty page with the cursor on row 1; no entry is read yet. The first byte of a limit,
// its length, is capped at MaxKeyLength before the limit is used in a compare or a seek.
bool BrowserRowBuffer::InitBuffer(uint16_t Lines, uint16_t Count, const KeyString& Low, const KeyString& High,
                                  bool Hooks) {
    if (!AllocateRows(Lines, Count)) return false;
    if (QueryShared(SharedFileblock) != 0) return false;
    ClearRows(1, true);
    LowKey = Low;
    HighKey = High;
    if (LowKey.B[0] > MaxKeyLength) LowKey.B[0] = MaxKeyLength;
    if (HighKey.B[0] > MaxKeyLength) HighKey.B[0] = MaxKeyLength;
    ReadHooks = Hooks;
    PageRows = RowCount;
    CompareLines = LinesPerRow;
    CurrentRow = 1;
    return true;
}

// ---- rows ---------------------------------------------------------------------------------

void BrowserRowBuffer::ClearRowKey(BrowserRow& Row) {
    Row.Key.Clear();
    // This is what makes the row count as empty; its lines may still hold text.
    Row.Ref = 0;
    Row.Status = 0;
}

void BrowserRowBuffer::ClearRowText(BrowserRow& Row) {
    for (uint16_t i = 0; i < LinesPerRow; ++i) Row.Lines[i].Clear();
    Row.TextChanged = false;
    Row.TextBuilt = false;
}

// Without WithText the lines stay, for ReadRows to compare with the new text or to blank and count
// as a change. Rows beyond the present page are covered too, up to RowCount.
void BrowserRowBuffer::ClearRows(uint16_t From, bool WithText) {
    for (uint16_t i = std::max<uint16_t>(From, 1); i <= RowCount; ++i) {
        if (WithText) ClearRowText(RowAt(i));
        ClearRowKey(RowAt(i));
    }
}

void BrowserRowBuffer::ClearChangedFlags(uint16_t From) {
    for (uint16_t i = std::max<uint16_t>(From, 1); i <= RowCount; ++i) RowAt(i).TextChanged = false;
}

// The target keeps its lines and flags, so what it showed before remains the base of a later
// comparison.
void BrowserRowBuffer::CopyRowKey(const BrowserRow& Source, BrowserRow& Target) {
    Target.Key = Source.Key;
    Target.Ref = Source.Ref;
    Target.Status = Source.Status;
}

void BrowserRowBuffer::CopyRow(const BrowserRow& Source, BrowserRow& Target) {
    if (&Source == &Target) return;
    CopyRowKey(Source, Target);
    Target.TextChanged = Source.TextChanged;
    Target.TextBuilt = Source.TextBuilt;
    for (uint16_t i = 0; i < LinesPerRow; ++i) Target.Lines[i] = Source.Lines[i];
}

bool BrowserRowBuffer::LinesDiffer(const BrowserRow& A, const BrowserRow& B, uint16_t Count) const {
    for (uint16_t i = 0; i < std::min(Count, LinesPerRow); ++i)
        if (!(A.Lines[i] == B.Lines[i])) return true;
    return false;
}

// A source whose text is already built brings its lines along, and they count as unchanged when
// they equal what the target showed. Otherwise the key alone moves and ReadRows builds the text
// later.
void BrowserRowBuffer::PlaceRow(BrowserRow& Source, BrowserRow& Target) {
    if (Source.TextBuilt) {
        if (!LinesDiffer(Source, Target, CompareLines)) Source.TextChanged = false;
        CopyRow(Source, Target);
    } else {
        CopyRowKey(Source, Target);
    }
}

// With room on the page the entry goes below the last filled row; on a full page the rows move up
// one and the top one drops out. Moved rows take their text with them, so PageForward can load
// just the new ones.
void BrowserRowBuffer::AppendRow(BrowserRow& Source) {
    const uint16_t L = LastFilledRow();
    if (L < PageRows) {
        PlaceRow(Source, RowAt(L + 1));
        return;
    }
    for (uint16_t i = 2; i <= PageRows; ++i) CopyRow(RowAt(i), RowAt(i - 1));
    CopyRow(Source, RowAt(PageRows));
}

// The mirror of AppendRow: when row 1 is filled, the rows move down one and the bottom row's
// content drops out. On an empty page FirstFilledRow gives PageRows + 1, so the entry lands on the
// bottom row with room above it.
void BrowserRowBuffer::PrependRow(BrowserRow& Source) {
    const uint16_t F = FirstFilledRow();
    if (F > 1) {
        PlaceRow(Source, RowAt(std::min<uint16_t>(F, PageRows + 1) - 1));
        return;
    }
    for (uint16_t i = PageRows; i >= 2; --i) CopyRow(RowAt(i - 1), RowAt(i));
    CopyRow(Source, RowAt(1));
}

uint16_t BrowserRowBuffer::LastFilledRow() const {
    for (uint16_t i = PageRows; i >= 1; --i)
        if (Rows[i - 1]->Ref != 0) return i;
    return 0;
}

// PageRows + 1 means that no row is filled, so callers test against PageRows, not 0.
uint16_t BrowserRowBuffer::FirstFilledRow() const {
    for (uint16_t i = 1; i <= PageRows; ++i)
        if (Rows[i - 1]->Ref != 0) return i;
    return uint16_t(PageRows + 1);
}

// Moves the filled rows up to row 1. Rows 3 to 5 go to 1 to 3, and clearing starts at 5 - 3 + 2 =
// 4. Cleared rows keep their lines so that ReadRows blanks them and reports the change. CurrentRow
// is left to the caller.
void BrowserRowBuffer::Compact() {
    const uint16_t F = FirstFilledRow();
    const uint16_t L = LastFilledRow();
    if (L == 0) {
        ClearRows(1, false);
        return;
    }
    if (F != 1) {
        for (uint16_t i = F; i <= L; ++i) CopyRow(RowAt(i), RowAt(i - F + 1));
        ClearRows(uint16_t(L - F + 2), false);
    } else if (L < PageRows) {
        ClearRows(uint16_t(L + 1), false);
    }
}

// An empty page still gives 1, so the cursor keeps a valid row number.
uint16_t BrowserRowBuffer::ClampRow(uint16_t N, bool FilledOnly) const {
    if (N < 1) N = 1;
    if (FilledOnly) {
        const uint16_t L = LastFilledRow();
        if (N > L) N = L;
        if (N == 0) N = 1;
    } else if (N > PageRows) {
        N = PageRows;
    }
    return N;
}

uint16_t BrowserRowBuffer::ClampCount(uint16_t N) const { return (N == 0 || N > RowCount) ? RowCount : N; }

void BrowserRowBuffer::SetCurrentRow(uint16_t N) { CurrentRow = ClampRow(N, true); }

void BrowserRowBuffer::SetPageRows(uint16_t N) {
    PageRows = ClampCount(N);
    if (CurrentRow > PageRows) CurrentRow = PageRows;
}

void BrowserRowBuffer::TakePageSnapshot(PageSnapshot& S) {
    S.CurrentRow = CurrentRow;
    S.PageRows = PageRows;
    S.LastFilledRow = LastFilledRow();
}

// Compares the cursor row, the page size and the fill. Other entries in the same number of rows do
// not show here.
bool BrowserRowBuffer::PageChanged(const PageSnapshot& S) {
    return S.CurrentRow != CurrentRow || S.PageRows != PageRows || S.LastFilledRow != LastFilledRow();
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

int BrowserRowBuffer::CompareLimit(const KeyString& Key, const KeyString& Limit) const {
    // The key is cut to the limit's length, so a limit works as a prefix: ABZ compares equal to AB
    // and passes it as low and as high limit. An empty limit lets any key pass.
    std::string_view K = Key.View();
    if (K.size() > Limit.Size()) K = K.substr(0, Limit.Size());
    return CompareBytes(K, Limit.View());
}

bool BrowserRowBuffer::KeyInRange(const KeyString& Key) {
    if (KeyNumber == 0) return true;
    return CompareLimit(Key, LowKey) >= 0 && CompareLimit(Key, HighKey) <= 0;
}

// ---- loading ----------------------------------------------------------------------------------

template <class Work>
uint16_t BrowserRowBuffer::Locked(Work&& W) {
    // A file that is not shared is read without a lock. On a shared one the unlock also runs after
    // W failed, and W's code wins over the unlock's.
    if (!SharedFileblock) return W();
    const uint16_t L = LockForRead();
    if (L != 0) return L;
    const uint16_t R = W();
    const uint16_t U = UnlockAfterRead();
    return R != 0 ? R : U;
}

// The hooks run outside the lock. A failing PreLoadHook ends the load at once; after that
// PostLoadHook runs even when the read failed, and the read's code wins over its own.
uint16_t BrowserRowBuffer::LoadRows(bool& Changed, uint16_t First, uint16_t Last) {
    const uint16_t Pre = PreLoadHook();
    if (Pre != 0) return Pre;
    if (ReadHooks) PreReadHook();
    const uint16_t R = Locked([&] { return ReadRows(Changed, First, Last); });
    if (ReadHooks) PostReadHook();
    const uint16_t Post = PostLoadHook();
    return R != 0 ? R : Post;
}

// Changed becomes true when a row's compared lines differ from what it held before. A row whose
// text came with its entry is used as it is, without a second read.
uint16_t BrowserRowBuffer::ReadRows(bool& Changed, uint16_t First, uint16_t Last) {
    Changed = false;
    BrowserProbe Before(LinesPerRow);
    if (!Before.Ok()) return ErrorKindOther;
    First = std::max<uint16_t>(First, 1);
    Last = std::min(Last, RowCount);
    // The second test ends the loop if i wraps to 0, which happens when Last is 65535.
    for (uint16_t i = First; i <= Last && i >= First; ++i) {
        BrowserRow& Row = RowAt(i);
        if (Row.Ref > 0) {
            if (!Row.TextBuilt) {
                const uint16_t R = ReadRowRecord(Row, false, false);
                // Codes up to ErrorKindLocked concern this record alone: the row gets Status -1
                // and its text is still built. Higher ones end the load.
                if (R > ErrorKindLocked) return R;
                Row.Status = R == 0 ? 0 : -1;
                CopyRow(Row, Before.Row);
                const uint16_t B = BuildRowText(Row);
                if (B != 0) return B;
                Row.TextChanged = LinesDiffer(Row, Before.Row, CompareLines);
                Row.TextBuilt = true;
            }
            // The built text is used up here, so the next load reads the record anew.
            Row.TextBuilt = false;
            Changed = Changed || Row.TextChanged;
        } else {
            // The row has lost its entry but may still show the old lines; these are blanked and
            // count as a change.
            bool Shown = false;
            for (uint16_t l = 0; l < LinesPerRow; ++l) Shown = Shown || !Row.Lines[l].empty();
            if (Shown) {
                ClearRowText(Row);
                ClearRowKey(Row);
                Changed = true;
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
    BrowserProbe P(LinesPerRow);
    if (!P.Ok()) return ErrorKindOther;
    BrowserRow& Probe = P.Row;
    Probe.Key = LowKey;
    uint16_t R = SeekRow(Probe, 1);
    // A seek from the low limit can land past the high one. That is an empty range, handled like
    // an index without entries.
    if (R == 0 && !KeyInRange(Probe.Key)) R = ErrorKindNotFound;
    if (R != 0) {
        // Nothing in range: no row may keep the text of an entry it held.
        if (R == ErrorKindNotFound) ClearRows(1, true);
        return R;
    }
    uint16_t i = 1;
    while (i <= PageRows) {
        if (!KeyInRange(Probe.Key) || R != 0) break;
        PlaceRow(Probe, RowAt(i));
        // Without this the next entry would carry the lines and the TextBuilt flag of this one.
        ClearRowText(Probe);
        ++i;
        // No step follows the last row, as the page has no room for another entry.
        if (i <= PageRows) {
            R = StepForward(Probe);
            if (R > ErrorKindLocked) return R;
        }
    }
    if (i <= PageRows) ClearRows(i, true);
    return 0;
}

uint16_t BrowserRowBuffer::FirstPage(bool& Changed) {
    // Stands if the fill fails; otherwise the load sets the answer.
    Changed = true;
    const uint16_t R = Locked([&] { return FillFromStart(); });
    if (R != 0) return R;
    return LoadRows(Changed, 1, PageRows);
}

uint16_t BrowserRowBuffer::FillFromEnd() {
    // The last entry goes on the row that was last filled before, so an unchanged page is compared
    // with its own old text. Earlier entries fill the rows above, and once row 1 is taken
    // PrependRow shifts the page down.
    uint16_t L = LastFilledRow();
    if (L == 0) L = 1;
    ClearRows(1, false);
    BrowserProbe P(LinesPerRow);
    if (!P.Ok()) return ErrorKindOther;
    BrowserRow& Probe = P.Row;
    // CompareLimit accepts longer keys that begin with HighKey, so the seek has to start beyond
    // them: with high limit AB, ABZ is still in range.
    Probe.Key = HighKey.PaddedHigh();
    Probe.Ref = HighestRecordRef;
    uint16_t R = SeekRow(Probe, -1);
    if (R == 0 && !KeyInRange(Probe.Key)) R = ErrorKindNotFound;
    if (R != 0) {
        if (R == ErrorKindNotFound) {
            ClearRows(1, true);
            CurrentRow = 1;
        }
        return R;
    }
    PlaceRow(Probe, RowAt(L));
    for (uint16_t n = uint16_t(PageRows - 1); n > 0; --n) {
        ClearRowText(Probe);
        R = StepBack(Probe);
        if (R > ErrorKindLocked) return R;
        if (R != 0 || !KeyInRange(Probe.Key)) break;
        PrependRow(Probe);
    }
    Compact();
    // Set after Compact, which may move the last filled row.
    CurrentRow = std::max<uint16_t>(LastFilledRow(), 1);
    return 0;
}

uint16_t BrowserRowBuffer::LastPage(bool& Changed) {
    const uint16_t R = Locked([&] { return FillFromEnd(); });
    if (R != 0) return R;
    return LoadRows(Changed, 1, PageRows);
}

// ---- scrolling --------------------------------------------------------------------------------

uint16_t BrowserRowBuffer::ScrollForward(uint16_t N, uint16_t& Moved, uint16_t CursorRule) {
    // Stepping starts from the entry on the last filled row. Meeting the end of the index or the
    // high limit is a success with a smaller Moved, down to 0.
    Moved = 0;
    const uint16_t L = LastFilledRow();
    if (L == 0) return ErrorKindNotFound;
    BrowserProbe P(LinesPerRow);
    if (!P.Ok()) return ErrorKindOther;
    BrowserRow& Probe = P.Row;
    CopyRowKey(RowAt(L), Probe);
    // The row may carry -1 from a failed record read, which must not pass to the entries found
    // next.
    Probe.Status = 0;
    uint16_t R = SeekRow(Probe, 0);
    if (R > ErrorKindLocked) return R;
    // The entry being gone does not stop the step: the engine finds the
    // place after it from its key.
    R = StepForward(Probe);
    if (R > ErrorKindLocked) return R;
    uint16_t i = 1;
    while (i <= N) {
        if (!KeyInRange(Probe.Key) || R != 0) break;
        AppendRow(Probe);
        ClearRowText(Probe);
        ++i;
        if (i <= N) {
            R = StepForward(Probe);
            if (R > ErrorKindLocked) return R;
        }
    }
    Moved = uint16_t(i - 1);
    // Rule 0 keeps the cursor's row number, rule 1 sends it to the last filled row when nothing
    // moved, and rule 2 also puts it on the first new row otherwise: 10 filled rows with 4 moved
    // give 10 + 1 - 4 = 7.
    if (CursorRule >= 1 && Moved == 0) CurrentRow = std::max<uint16_t>(LastFilledRow(), 1);
    if (CursorRule >= 2 && Moved > 0) CurrentRow = uint16_t(LastFilledRow() + 1 - Moved);
    return 0;
}

uint16_t BrowserRowBuffer::PageForward(uint16_t N, uint16_t& Moved, bool Load, uint16_t CursorRule, bool& Changed) {
    Changed = true;
    Moved = 0;
    N = std::min(N, PageRows);
    const uint16_t R = Locked([&] { return ScrollForward(N, Moved, CursorRule); });
    if (R != 0) return R;
    if (!Load) return 0;
    // Rows that were shifted up kept their text, so loading starts at the first new one: 10 filled
    // and 3 moved give row 8.
    return LoadRows(Changed, uint16_t(LastFilledRow() - Moved + 1), PageRows);
}

uint16_t BrowserRowBuffer::ScrollBack(uint16_t N, uint16_t& Moved, uint16_t CursorRule) {
    const uint16_t F = FirstFilledRow();
    if (F > PageRows) return ErrorKindNotFound;
    BrowserProbe P(LinesPerRow);
    if (!P.Ok()) return ErrorKindOther;
    BrowserRow& Probe = P.Row;
    CopyRowKey(RowAt(F), Probe);
    Probe.Status = 0;
    uint16_t R = SeekRow(Probe, -1);
    if (R > ErrorKindLocked) return R;
    // If the entry still exists, the seek finds it and one more step leads to its predecessor. If
    // it is gone, the seek is already on the predecessor, and a step would skip that entry.
    if (R == 0 && Probe.Ref == RowAt(F).Ref && Probe.Key == RowAt(F).Key) {
        R = StepBack(Probe);
        if (R > ErrorKindLocked) return R;
    }
    uint16_t i = 1;
    while (i <= N) {
        if (!KeyInRange(Probe.Key) || R != 0) break;
        PrependRow(Probe);
        ClearRowText(Probe);
        ++i;
        if (i <= N) {
            R = StepBack(Probe);
            if (R > ErrorKindLocked) return R;
        }
    }
    Moved = uint16_t(i - 1);
    if (CursorRule >= 1 && Moved == 0) CurrentRow = 1;
    // The lowest new row, holding the entry just before the former top one.
    if (CursorRule >= 2 && Moved > 0) CurrentRow = Moved;
    return 0;
}

uint16_t BrowserRowBuffer::PageBack(uint16_t N, uint16_t& Moved, bool Load, uint16_t CursorRule, bool& Changed) {
    Changed = true;
    Moved = 0;
    N = std::min(N, PageRows);
    const uint16_t R = Locked([&] { return ScrollBack(N, Moved, CursorRule); });
    if (R != 0) return R;
    if (!Load) return 0;
    // On a page filled from row 1 the new rows are 1 to Moved. With Moved 0 the span is empty and
    // no record is read.
    return LoadRows(Changed, 1, Moved);
}

uint16_t BrowserRowBuffer::RereadPage(bool& Changed) {
    // Keeps the cursor entry on its row where it can, filling below it first and then above. With
    // 10 rows and the cursor on row 4, 6 entries are asked for below. If just 2 come, 7 are asked
    // for above and the cursor ends on row 8, so a page at the end of the range stays full. The
    // steps load no text and leave the cursor alone; one load at the end serves the whole page.
    Changed = true;
    const uint16_t C = ClampRow(CurrentRow, false);
    CurrentRow = C;
    BrowserProbe P(LinesPerRow);
    if (!P.Ok()) return ErrorKindOther;
    BrowserRow& Probe = P.Row;
    CopyRow(RowAt(C), Probe);
    // The probe must hold the cursor entry by now, as this clears its key and ref from the row.
    ClearRows(1, false);
    Probe.Status = 0;
    uint16_t R = SeekRow(Probe, 0);
    if (R > ErrorKindNotFound) return R;
    if (R == ErrorKindNotFound) {
        // The entry is gone, so its successor takes its place, or else its predecessor. When
        // neither is in range the page is empty and its text goes too.
        R = StepForward(Probe);
        if (R > ErrorKindNotFound) return R;
        if (R != 0 || !KeyInRange(Probe.Key)) {
            R = StepBack(Probe);
            if (R > ErrorKindNotFound) return R;
            if (R != 0 || !KeyInRange(Probe.Key)) {
                ClearRows(1, true);
                CurrentRow = 1;
                return ErrorKindNotFound;
            }
        }
    }
    CopyRow(Probe, RowAt(C));
    bool Ignored = false;
    uint16_t Moved = 0;
    R = PageForward(uint16_t(PageRows - C), Moved, false, 0, Ignored);
    if (R > ErrorKindNotFound) return R;
    const bool Short = Moved != PageRows - C;
    if (C != 1 || Short) {
        uint16_t MovedBack = 0;
        R = PageBack(uint16_t(PageRows - (Moved + 1)), MovedBack, false, 0, Ignored);
        if (R > ErrorKindNotFound) return R;
        CurrentRow = uint16_t(MovedBack + 1);
    }
    // Too few entries above leave empty rows at the top. With 10 rows, C 4 and 1 entry found
    // above, rows 3 to 10 are filled; 2 more entries from below shift them up, and the cursor
    // entry reaches row 2, the MovedBack + 1 set before. Where entries run out, Compact does the
    // rest of the shift.
    if (!Short && CurrentRow != C) {
        uint16_t More = 0;
        R = PageForward(uint16_t(FirstFilledRow() - 1), More, false, 0, Ignored);
        if (R > ErrorKindNotFound) return R;
    }
    Compact();
    return LoadRows(Changed, 1, PageRows);
}

// ---- size and place -----------------------------------------------------------------------------

uint16_t BrowserRowBuffer::GrowPage(uint16_t N) {
    // New rows are filled from below first, then from above. Growing a full page from 5 to 8 with
    // 1 entry left below brings 2 from above, which push the cursor entry down by 2. An empty page
    // gives ErrorKindNotFound, with the new size kept.
    N = ClampCount(N);
    if (N <= PageRows) return 0;
    PageRows = N;
    const uint16_t Need = uint16_t(PageRows - LastFilledRow());
    bool Changed = false;
    uint16_t Got = 0;
    uint16_t R = PageForward(Need, Got, true, 0, Changed);
    if (R != 0) return R;
    if (Got < Need) {
        uint16_t GotBack = 0;
        R = PageBack(uint16_t(Need - Got), GotBack, true, 0, Changed);
        if (R != 0) return R;
        CurrentRow = uint16_t(CurrentRow + GotBack);
    }
    return 0;
}

uint16_t BrowserRowBuffer::ShrinkPage(uint16_t N) {
    if (N == 0) return 0;
    N = ClampCount(N);
    if (N >= PageRows) return 0;
    // The cursor entry must stay on the page, so rows above it are given up: cursor 9 and N 6 give
    // Drop 3, and rows 4 to 9 become 1 to 6. The row pointers rotate over the whole RowCount, so
    // dropped rows go to the end, where they are cleared for reuse.
    if (N < CurrentRow) {
        const uint16_t Drop = uint16_t(CurrentRow - N);
        std::rotate(Rows, Rows + Drop, Rows + RowCount);
        CurrentRow = uint16_t(CurrentRow - Drop);
    }
    PageRows = N;
    for (uint16_t i = uint16_t(N + 1); i <= RowCount; ++i) {
        ClearRowText(RowAt(i));
        ClearRowKey(RowAt(i));
    }
    return 0;
}

uint16_t BrowserRowBuffer::PositionAt(uint16_t KeyNr, const KeyString& Key, int32_t Ref, uint16_t Row,
                                      uint16_t NewPageRows, bool& Changed) {
    Changed = false;
    // The page size comes first because ClampRow measures the row against it.
    PageRows = ClampCount(NewPageRows);
    CurrentRow = ClampRow(Row, false);
    KeyNumber = KeyNr;
    KeyString K = Key;
    if (K.B[0] > MaxKeyLength) K.B[0] = MaxKeyLength;
    int32_t R = Ref;
    // A key outside the limits is replaced by the nearer end of the range: with limits B to D, A
    // becomes B with ref 0, and E becomes the padded D with the highest ref. Neither has to exist
    // as an entry, since RereadPage moves on to the next or the previous one.
    if (KeyNumber != 0) {
        if (CompareLimit(K, LowKey) < 0) {
            K = LowKey;
            R = 0;
        } else if (CompareLimit(K, HighKey) > 0) {
            K = HighKey.PaddedHigh();
            R = HighestRecordRef;
        }
    }
    BrowserRow& Current = RowAt(CurrentRow);
    // RereadPage takes its anchor from the cursor row, so the target is put there before the call.
    Current.Key = K;
    Current.Ref = R;
    return RereadPage(Changed);
}

uint16_t BrowserRowBuffer::RecheckRow(uint16_t N, bool Retry, bool FullLength, bool& Same) {
    // Stays false on a failure, so code 0 with Same false means that the record was read but no
    // longer gives the row's text.
    Same = false;
    if (N < 1 || N > LastFilledRow()) return ErrorKindNotFound;
    BrowserRow& Row = RowAt(N);
    const uint16_t R = ReadRowRecord(Row, Retry, FullLength);
    if (R != 0) return R;
    BrowserProbe P(LinesPerRow);
    if (!P.Ok()) return ErrorKindOther;
    // The text is built in a copy, so the row keeps the lines it shows for the comparison.
    CopyRow(Row, P.Row);
    // The text is built as for a record that was read: a row that showed the
    // marker never matches, whatever record now has its number.
    P.Row.Status = 0;
    const uint16_t B = BuildRowText(P.Row);
    if (B != 0) return B;
    // All lines of the row count here, while ReadRows compares up to CompareLines of them.
    Same = Row.Status == 0 && !LinesDiffer(Row, P.Row, LinesPerRow);
    return 0;
}
