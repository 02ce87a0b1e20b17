// The layer the browser window talks to: each page operation ends in one Ok
// flag and hands its errors to ReportBrowserError; a page step after a failed
// operation re-reads the page first. It also maps between entries of the
// browsed index and places on the vertical scroll bar.
#pragma once

#include <cstdint>

#include "browser/rowbuffer.h"

class BrowserKeyLayer : public BrowserRowBuffer {
public:
    virtual void ReportBrowserError(uint16_t Code) = 0;

    void SetStatus(uint16_t Code);
    void GoFirstPage(bool& Changed);
    void GoLastPage(bool& Changed);
    void GoPageForward(uint16_t N, uint16_t& Moved, bool Load, uint16_t CursorRule, bool& Changed);
    void GoPageBack(uint16_t N, uint16_t& Moved, bool Load, uint16_t CursorRule, bool& Changed);
    void Reread(bool& Changed);
    void GrowTo(uint16_t N);
    void ShrinkTo(uint16_t N);
    void GotoKey(uint16_t KeyNr, const KeyString& Key, int32_t Ref, uint16_t Row, uint16_t Rows);
    static KeyString HighestKey() { return KeyString::Highest(); }
    // The entry at place A on a scale of 0..B.
    void KeyAtPosition(uint16_t A, uint16_t B, KeyString& Key, int32_t& Ref);
    // The place of an entry on a scale of 0..Scale (Scale at least 50).
    void PositionOfKey(uint16_t& Pos, uint16_t Scale, const KeyString& Key, int32_t Ref);

    bool RereadDone = false;
    bool Ok = false;

protected:
    using BrowserRowBuffer::BrowserRowBuffer;
    bool InitKeyLayer(uint16_t LinesPerRow, uint16_t RowCount, const KeyString& Low, const KeyString& High,
                      bool ReadHooks);

private:
    struct Candidate {
        KeyString Key;
        int32_t Ref = 0;
        uint16_t Mid = 0;
        uint16_t Pos = 0;
    };
    void SearchPosition(uint16_t A, uint16_t B, KeyString& Key, int32_t& Ref);
};

// The step by which PositionOfKey widens its scale for an index of Count
// entries.
uint16_t PositionStep(uint16_t Scale, int32_t Count);
