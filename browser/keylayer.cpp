/*
 * Passes the result codes of the row buffer's page operations through SetStatus, which keeps the
 * outcome in Ok and reports failures. While Ok is false the rows are not relied on: the step, grow
 * and shrink calls first rebuild the page through Reread. The second half converts between an
 * entry and a scroll bar place. PositionOfKey computes the place from a fraction of the index, and
 * KeyAtPosition inverts that by bisection, calling PositionOfKey for each probe.
 */
#include "browser/keylayer.h"

#include <algorithm>
#include <cstdlib>

#include "engine/status.h"

// Ok starts false, so the first page step reads the page before it moves. With no filled row yet,
// Reread then turns into GoFirstPage.
bool BrowserKeyLayer::InitKeyLayer(uint16_t Lines, uint16_t Count, const KeyString& Low, const KeyString& High,
                                   bool Hooks) {
    RereadDone = false;
    Ok = false;
    return InitBuffer(Lines, Count, Low, High, Hooks);
}

// Clears RereadDone as well, so code that sets that flag must do so after its last SetStatus.
void BrowserKeyLayer::SetStatus(uint16_t Code) {
    RereadDone = false;
    Ok = Code == 0;
    if (Code != 0) ReportBrowserError(Code);
}

void BrowserKeyLayer::GoFirstPage(bool& Changed) { SetStatus(FirstPage(Changed)); }

void BrowserKeyLayer::GoLastPage(bool& Changed) { SetStatus(LastPage(Changed)); }

// If the rebuild fails too, the step is skipped and Moved keeps the caller's value. RereadDone is
// set last because SetStatus clears it; it tells the caller that more than the N new rows may have
// changed.
void BrowserKeyLayer::GoPageForward(uint16_t N, uint16_t& Moved, bool Load, uint16_t CursorRule, bool& Changed) {
    const bool Again = !Ok;
    if (Again) Reread(Changed);
    if (Ok) SetStatus(PageForward(N, Moved, Load, CursorRule, Changed));
    RereadDone = Again;
}

void BrowserKeyLayer::GoPageBack(uint16_t N, uint16_t& Moved, bool Load, uint16_t CursorRule, bool& Changed) {
    const bool Again = !Ok;
    if (Again) Reread(Changed);
    if (Ok) SetStatus(PageBack(N, Moved, Load, CursorRule, Changed));
    RereadDone = Again;
}

// A filled cursor row is the anchor that the page is rebuilt around. After a failure with the
// cursor on no filled row there is no entry to seek, so the page starts from the low limit.
void BrowserKeyLayer::Reread(bool& Changed) {
    Changed = true;
    if (!Ok && (CurrentRow == 0 || CurrentRow > LastFilledRow()))
        GoFirstPage(Changed);
    else
        SetStatus(RereadPage(Changed));
}

void BrowserKeyLayer::GrowTo(uint16_t N) {
    if (Ok) {
        SetStatus(GrowPage(N));
        return;
    }
    // SetPageRows would turn 0 into RowCount, so 0 passes the present size here.
    SetPageRows(N == 0 ? PageRows : N);
    bool Changed = false;
    Reread(Changed);
}

// With Ok false the size alone is set and Reread fills the rows, since shrinking by moving rows
// needs a valid page.
void BrowserKeyLayer::ShrinkTo(uint16_t N) {
    if (Ok) {
        SetStatus(ShrinkPage(N));
        return;
    }
    if (N == 0) return;
    SetPageRows(N);
    bool Changed = false;
    Reread(Changed);
}

void BrowserKeyLayer::GotoKey(uint16_t KeyNr, const KeyString& Key, int32_t Ref, uint16_t Row, uint16_t Rows) {
    bool Changed = false;
    SetStatus(PositionAt(KeyNr, Key, Ref, Row, Rows, Changed));
}

// The step grows as entries get fewer, from 2 when there are more entries than places up to four
// times the scale. Scale 63 and Count 10 give Ratio 6 and Part(25) = 63 / (63 / 25) = 31, made
// even as 30.
uint16_t PositionStep(uint16_t Scale, int32_t Count) {
    // A scale below 50 would make some divisors 0; they count as 1.
    auto Part = [&](uint16_t D) { return uint16_t(Scale / std::max<uint16_t>(uint16_t(Scale / D), 1)); };
    const int32_t Ratio = Count > 0 ? Scale / Count : Scale;
    uint32_t Step;
    if (Ratio == 0)
        Step = 2;
    else if (Ratio == 1)
        Step = Part(4);
    else if (Ratio == 2)
        Step = Part(8);
    else if (Ratio <= 4)
        Step = Part(10);
    else if (Ratio <= 10)
        Step = Part(25);
    else if (Ratio <= 20)
        Step = Part(50);
    else if (Ratio <= 25)
        Step = Scale;
    else if (Ratio <= 33)
        Step = uint32_t(Scale) * 2;
    else
        Step = uint32_t(Scale) * 4;
    if (Step < 2) Step = 2;
    // Even, so that the half PositionOfKey takes off is exact.
    Step &= ~uint32_t(1);
    return uint16_t(std::min<uint32_t>(Step, 0xFFFEu - Scale));
}

// The fraction is taken on a scale longer by Step, then half of Step is cut from each end, so
// entries close to the ends land on 0 and Scale. With Scale 63 and 10 entries Step is 30: 12 of 93
// gives 0, 50 gives 35, and 90 gives 75, capped to 63. Fewer than two entries, or a failure, give
// 0.
void BrowserKeyLayer::PositionOfKey(uint16_t& Pos, uint16_t Scale, const KeyString& Key, int32_t Ref) {
    Pos = 0;
    // KeyAtPosition holds a read lock while its search comes through here, so lock and unlock must
    // nest.
    SetStatus(LockForRead());
    if (!Ok) return;
    int32_t Count = 0;
    uint16_t R = CountRowKeys(Count);
    if (R == 0 && Count >= 2) {
        const uint16_t Step = PositionStep(Scale, Count);
        uint16_t Wide = 0;
        R = FractionOfRow(Wide, uint16_t(Scale + Step), Key, Ref);
        if (R == 0) {
            const uint16_t Half = uint16_t(Step / 2);
            Pos = Wide <= Half ? 0 : uint16_t(Wide - Half);
            if (Pos > Scale) Pos = Scale;
        }
    }
    // A failure of the count or the fraction stays the outcome; the unlock's
    // success does not hide it.
    const uint16_t U = UnlockAfterRead();
    SetStatus(R != 0 ? R : U);
    if (!Ok) Pos = 0;
}

void BrowserKeyLayer::KeyAtPosition(uint16_t A, uint16_t B, KeyString& Key, int32_t& Ref) {
    // The two ends need no search. If their seek fails, Key and Ref keep the caller's values,
    // whereas the search path clears them first.
    if (A == 0 || A >= B) {
        BrowserProbe P(LinesPerRow);
        if (!P.Ok()) {
            SetStatus(ErrorKindOther);
            return;
        }
        if (A == 0) {
            SetStatus(SeekRowPlain(P.Row, 1));
        } else {
            P.Row.Key = HighestKey();
            P.Row.Ref = HighestRecordRef;
            SetStatus(SeekRowPlain(P.Row, -1));
        }
        if (Ok) {
            Key = P.Row.Key;
            Ref = P.Row.Ref;
        }
        return;
    }
    Key.Clear();
    Ref = 0;
    SetStatus(LockForRead());
    if (!Ok) return;
    SearchPosition(A, B, Key, Ref);
    // A failed search has already set its code. The unlock still has to run, but its result is
    // dropped so that it cannot replace that code.
    if (Ok)
        SetStatus(UnlockAfterRead());
    else
        UnlockAfterRead();
}

void BrowserKeyLayer::SearchPosition(uint16_t A, uint16_t B, KeyString& Key, int32_t& Ref) {
    Candidate Low, High, Probe;
    High.Key = HighestKey();
    High.Ref = HighestRecordRef;
    High.Mid = B;
    High.Pos = B;
    Probe.Mid = uint16_t(B / 2);
    const Candidate* Result = nullptr;
    // Lives outside the loop because Result may point to it after the break.
    Candidate Nearest;
    for (;;) {
        SetStatus(RowAtFraction(Probe.Mid, B, Probe.Key, Probe.Ref));
        if (Ok) PositionOfKey(Probe.Pos, B, Probe.Key, Probe.Ref);
        if (!Ok) return;
        if (Probe.Pos == A) {
            Result = &Probe;
            break;
        }
        if (Probe.Pos > A)
            High = Probe;
        else
            Low = Probe;
        if ((Low.Key == High.Key && Low.Ref == High.Ref) || Low.Pos == High.Pos) {
            Result = &Probe;
            break;
        }
        const uint16_t Mid = uint16_t((uint32_t(Low.Mid) + High.Mid) / 2);
        if (Mid == Low.Mid || Mid == High.Mid) {
            // The bisection stalls: the nearest of the three, the probe
            // winning ties, then the low bound.
            auto Distance = [&](const Candidate& C) { return std::abs(int(C.Pos) - int(A)); };
            Nearest = Probe;
            if (Distance(Low) < Distance(Nearest)) Nearest = Low;
            if (Distance(High) < Distance(Nearest)) Nearest = High;
            Result = &Nearest;
            break;
        }
        Probe.Mid = Mid;
    }
    Key = Result->Key;
    if (Key.B[0] > MaxKeyLength) Key.B[0] = MaxKeyLength;
    Ref = Result->Ref;
}
