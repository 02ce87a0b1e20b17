// The layer the browser window talks to: each page operation ends in one Ok
// flag and hands its errors to ReportBrowserError; a page step after a failed
// operation re-reads the page first. It also maps between entries of the
// browsed index and places on the vertical scroll bar.
#pragma once

#include <cstdint>

#include "browser/rowbuffer.h"

namespace browser {

class BrowserKeyLayer : public BrowserRowBuffer {
 public:
  virtual void ReportBrowserError(uint16_t code) = 0;

  void SetStatus(uint16_t code);
  void GoFirstPage(bool& changed);
  void GoLastPage(bool& changed);
  void GoPageForward(uint16_t n, uint16_t& moved, bool load, uint16_t cursorRule, bool& changed);
  void GoPageBack(uint16_t n, uint16_t& moved, bool load, uint16_t cursorRule, bool& changed);
  void Reread(bool& changed);
  void GrowTo(uint16_t n);
  void ShrinkTo(uint16_t n);
  void GotoKey(uint16_t keyNr, const KeyString& key, int32_t ref, uint16_t row, uint16_t rows);
  static KeyString HighestKey() { return KeyString::Highest(); }
  // The entry at place A on a scale of 0..B.
  void KeyAtPosition(uint16_t a, uint16_t b, KeyString& key, int32_t& ref);
  // The place of an entry on a scale of 0..Scale (Scale at least 50).
  void PositionOfKey(uint16_t& pos, uint16_t scale, const KeyString& key, int32_t ref);

  bool RereadDone = false;
  bool Ok = false;

 protected:
  using BrowserRowBuffer::BrowserRowBuffer;
  bool InitKeyLayer(uint16_t linesPerRow, uint16_t rowCount, const KeyString& low, const KeyString& high,
                    bool readHooks);

 private:
  struct Candidate {
    KeyString Key;
    int32_t Ref = 0;
    uint16_t Mid = 0;
    uint16_t Pos = 0;
  };
  void SearchPosition(uint16_t a, uint16_t b, KeyString& key, int32_t& ref);
};

// The step by which PositionOfKey widens its scale for an index of Count
// entries.
uint16_t PositionStep(uint16_t scale, int32_t count);

}  // namespace browser
