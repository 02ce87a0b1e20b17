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

struct PageSnapshot {
    uint16_t CurrentRow = 0;
    uint16_t PageRows = 0;
    uint16_t LastFilledRow = 0;
};

class BrowserRowBuffer : public BrowserFileLayer {
public:
    // ---- virtual operations ------------------------------------------------------
    bool KeyInRange(const KeyString& Key) override;
    // Writes the row's Lines from the record just read into RecordBuffer
    // (Status -1: reading it failed).
    virtual uint16_t BuildRowText(BrowserRow& Row) = 0;
    virtual uint16_t PreLoadHook() = 0;
    virtual uint16_t PostLoadHook() = 0;
    virtual uint16_t LoadRows(bool& Changed, uint16_t First, uint16_t Last);
    virtual uint16_t FirstPage(bool& Changed);
    virtual uint16_t LastPage(bool& Changed);
    virtual uint16_t PageForward(uint16_t N, uint16_t& Moved, bool Load, uint16_t CursorRule, bool& Changed);
    virtual uint16_t PageBack(uint16_t N, uint16_t& Moved, bool Load, uint16_t CursorRule, bool& Changed);
    virtual uint16_t RereadPage(bool& Changed);

    // ---- the rest -------------------------------------------------------------------
    uint16_t GrowPage(uint16_t N);
    uint16_t ShrinkPage(uint16_t N);
    uint16_t PositionAt(uint16_t KeyNr, const KeyString& Key, int32_t Ref, uint16_t Row, uint16_t Rows,
                        bool& Changed);
    KeyString CurrentRowKey();
    int32_t CurrentRowRef();
    // Reads row N's record into RecordBuffer and tells whether the text it
    // gives is the row's. A row without an entry, or one that showed the
    // marker of a record it could not read, is never the same.
    uint16_t RecheckRow(uint16_t N, bool Retry, bool FullLength, bool& Same);
    void SetCurrentRow(uint16_t N);
    void SetPageRows(uint16_t N);
    void TakePageSnapshot(PageSnapshot& Snapshot);
    bool PageChanged(const PageSnapshot& Snapshot);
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
    bool InitBuffer(uint16_t LinesPerRow, uint16_t RowCount, const KeyString& Low, const KeyString& High,
                    bool ReadHooks);

    void ClearRowKey(BrowserRow& Row);
    void ClearRowText(BrowserRow& Row);
    void ClearRows(uint16_t From, bool WithText);
    void ClearChangedFlags(uint16_t From);
    void CopyRow(const BrowserRow& Source, BrowserRow& Target);
    void CopyRowKey(const BrowserRow& Source, BrowserRow& Target);
    void PlaceRow(BrowserRow& Source, BrowserRow& Target);
    void AppendRow(BrowserRow& Source);
    void PrependRow(BrowserRow& Source);
    bool LinesDiffer(const BrowserRow& A, const BrowserRow& B, uint16_t Count) const;
    void Compact();
    uint16_t ClampRow(uint16_t N, bool FilledOnly) const;
    uint16_t ClampCount(uint16_t N) const;  // 1..RowCount, 0 and above RowCount giving RowCount

private:
    template <class Work>
    uint16_t Locked(Work&& W);
    uint16_t ReadRows(bool& Changed, uint16_t First, uint16_t Last);
    uint16_t FillFromStart();
    uint16_t FillFromEnd();
    uint16_t ScrollForward(uint16_t N, uint16_t& Moved, uint16_t CursorRule);
    uint16_t ScrollBack(uint16_t N, uint16_t& Moved, uint16_t CursorRule);
    int CompareLimit(const KeyString& Key, const KeyString& Limit) const;
};
