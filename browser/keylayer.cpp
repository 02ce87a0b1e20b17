/*
 * Runs the row buffer's page operations so that each ends in the Ok flag, with failures handed to
 * ReportBrowserError. A page step that finds Ok false re-reads the page first and goes on only if
 * that worked. The rest converts between index entries and scroll bar places: PositionOfKey
 * measures an entry's place on a widened scale, and KeyAtPosition inverts it by bisection, asking
 * PositionOfKey about each probe.
 */
#include "browser/keylayer.h"

#include <algorithm>
#include <cstdlib>

#include "engine/status.h"

using namespace engine;

namespace browser {

bool BrowserKeyLayer::InitKeyLayer(uint16_t lines, uint16_t count, const KeyString& low, const KeyString& high,
                                   bool hooks) {
  RereadDone = false;
  Ok = false;
  return InitBuffer(lines, count, low, high, hooks);
}

void BrowserKeyLayer::SetStatus(uint16_t code) {
  RereadDone = false;
  Ok = code == 0;
  if (code != 0) ReportBrowserError(code);
}

void BrowserKeyLayer::GoFirstPage(bool& changed) { SetStatus(FirstPage(changed)); }

void BrowserKeyLayer::GoLastPage(bool& changed) { SetStatus(LastPage(changed)); }

void BrowserKeyLayer::GoPageForward(uint16_t n, uint16_t& moved, bool load, uint16_t cursorRule, bool& changed) {
  const bool again = !Ok;
  if (again) Reread(changed);
  if (Ok) SetStatus(PageForward(n, moved, load, cursorRule, changed));
  // SetStatus clears RereadDone, so the flag is set last; it ends true when the step had to
  // re-read first, whether or not the re-read worked.
  RereadDone = again;
}

void BrowserKeyLayer::GoPageBack(uint16_t n, uint16_t& moved, bool load, uint16_t cursorRule, bool& changed) {
  const bool again = !Ok;
  if (again) Reread(changed);
  if (Ok) SetStatus(PageBack(n, moved, load, cursorRule, changed));
  RereadDone = again;
}

void BrowserKeyLayer::Reread(bool& changed) {
  changed = true;
  // After a failure with the cursor on no filled row there is no entry to rebuild around, so the
  // page starts again at the first entry.
  if (!Ok && (CurrentRow == 0 || CurrentRow > LastFilledRow()))
    GoFirstPage(changed);
  else
    SetStatus(RereadPage(changed));
}

void BrowserKeyLayer::GrowTo(uint16_t n) {
  if (Ok) {
    SetStatus(GrowPage(n));
    return;
  }
  // Here 0 keeps the present page size, while GrowPage takes 0 as all rows.
  SetPageRows(n == 0 ? PageRows : n);
  bool changed = false;
  Reread(changed);
}

void BrowserKeyLayer::ShrinkTo(uint16_t n) {
  if (Ok) {
    SetStatus(ShrinkPage(n));
    return;
  }
  if (n == 0) return;
  SetPageRows(n);
  bool changed = false;
  Reread(changed);
}

void BrowserKeyLayer::GotoKey(uint16_t keyNr, const KeyString& key, int32_t ref, uint16_t row, uint16_t rows) {
  bool changed = false;
  SetStatus(PositionAt(keyNr, key, ref, row, rows, changed));
}

uint16_t PositionStep(uint16_t scale, int32_t count) {
  // A scale below 50 would make some divisors 0; they count as 1.
  auto part = [&](uint16_t d) { return uint16_t(scale / std::max<uint16_t>(uint16_t(scale / d), 1)); };
  // With scale 63, 1000 entries give ratio 0 and step 2; 10 entries give ratio 6 and 63 / 2 = 31,
  // made even as 30; 2 entries give ratio 31 and step 126.
  const int32_t ratio = count > 0 ? scale / count : scale;
  uint32_t step;
  if (ratio == 0)
    step = 2;
  else if (ratio == 1)
    step = part(4);
  else if (ratio == 2)
    step = part(8);
  else if (ratio <= 4)
    step = part(10);
  else if (ratio <= 10)
    step = part(25);
  else if (ratio <= 20)
    step = part(50);
  else if (ratio <= 25)
    step = scale;
  else if (ratio <= 33)
    step = uint32_t(scale) * 2;
  else
    step = uint32_t(scale) * 4;
  if (step < 2) step = 2;
  step &= ~uint32_t(1);
  return uint16_t(std::min<uint32_t>(step, 0xFFFEu - scale));
}

void BrowserKeyLayer::PositionOfKey(uint16_t& pos, uint16_t scale, const KeyString& key, int32_t ref) {
  pos = 0;
  SetStatus(LockForRead());
  if (!Ok) return;
  int32_t count = 0;
  uint16_t r = CountRowKeys(count);
  if (r == 0 && count >= 2) {
    const uint16_t step = PositionStep(scale, count);
    uint16_t wide = 0;
    r = FractionOfRow(wide, uint16_t(scale + step), key, ref);
    if (r == 0) {
      const uint16_t half = uint16_t(step / 2);
      // Shifts the widened place back and clamps it. With scale 63 and step 30, wide places 10, 50
      // and 90 become 0, 35 and 63, so entries near either end reach the end of the bar.
      pos = wide <= half ? 0 : uint16_t(wide - half);
      if (pos > scale) pos = scale;
    }
  }
  // A failure of the count or the fraction stays the outcome; the unlock's
  // success does not hide it.
  const uint16_t u = UnlockAfterRead();
  SetStatus(r != 0 ? r : u);
  if (!Ok) pos = 0;
}

void BrowserKeyLayer::KeyAtPosition(uint16_t a, uint16_t b, KeyString& key, int32_t& ref) {
  if (a == 0 || a >= b) {
    BrowserProbe p(LinesPerRow);
    if (!p.Ok()) {
      SetStatus(ErrorKindOther);
      return;
    }
    // If an end seek fails, key and ref keep the caller's values; the search path below clears
    // them first.
    if (a == 0) {
      SetStatus(SeekRowPlain(p.Row, 1));
    } else {
      p.Row.Key = HighestKey();
      p.Row.Ref = HighestRecordRef;
      SetStatus(SeekRowPlain(p.Row, -1));
    }
    if (Ok) {
      key = p.Row.Key;
      ref = p.Row.Ref;
    }
    return;
  }
  key.Clear();
  ref = 0;
  SetStatus(LockForRead());
  if (!Ok) return;
  SearchPosition(a, b, key, ref);
  // After a failed search the unlock's code is dropped, so the search's own error stays the
  // outcome.
  if (Ok)
    SetStatus(UnlockAfterRead());
  else
    UnlockAfterRead();
}

void BrowserKeyLayer::SearchPosition(uint16_t a, uint16_t b, KeyString& key, int32_t& ref) {
  Candidate low, high, probe;
  high.Key = HighestKey();
  high.Ref = HighestRecordRef;
  high.Mid = b;
  high.Pos = b;
  probe.Mid = uint16_t(b / 2);
  const Candidate* result = nullptr;
  Candidate nearest;
  for (;;) {
    // Mid is the fraction asked of the index, Pos the place PositionOfKey gives the entry found
    // there. The widened scale makes them differ, so the loop moves Mid but compares Pos with a.
    SetStatus(RowAtFraction(probe.Mid, b, probe.Key, probe.Ref));
    if (Ok) PositionOfKey(probe.Pos, b, probe.Key, probe.Ref);
    if (!Ok) return;
    if (probe.Pos == a) {
      result = &probe;
      break;
    }
    if (probe.Pos > a)
      high = probe;
    else
      low = probe;
    if ((low.Key == high.Key && low.Ref == high.Ref) || low.Pos == high.Pos) {
      result = &probe;
      break;
    }
    // With b = 63 the first probe asks for 31; if its place lies below a, the next asks for (31 +
    // 63) / 2 = 47.
    const uint16_t mid = uint16_t((uint32_t(low.Mid) + high.Mid) / 2);
    if (mid == low.Mid || mid == high.Mid) {
      // The bisection stalls: the nearest of the three, the probe
      // winning ties, then the low bound.
      auto distance = [&](const Candidate& c) { return std::abs(int(c.Pos) - int(a)); };
      nearest = probe;
      if (distance(low) < distance(nearest)) nearest = low;
      // A bound no probe has replaced can win too: the result is then HighestKey() with
      // HighestRecordRef, not an entry that was read.
      if (distance(high) < distance(nearest)) nearest = high;
      result = &nearest;
      break;
    }
    probe.Mid = mid;
  }
  key = result->Key;
  if (key.B[0] > MaxKeyLength) key.B[0] = MaxKeyLength;
  ref = result->Ref;
}

}  // namespace browser
