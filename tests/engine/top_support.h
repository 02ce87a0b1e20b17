// Helpers of the record-object, reorganise and rebuild tests: a record object
// on records of three text fields, scripted answers to the lock question,
// counted reports, and a full scan of a database (records and every key).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <ostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "engine/fileblockobject.h"
#include "engine/rebuild.h"
#include "engine/reorganise.h"
#include "life_support.h"
#include "platform/dos/dos.h"

namespace top_test {

using life_test::Bytes;
using life_test::Exists;
using life_test::ReadWhole;
using life_test::TempDir;
using life_test::WriteWhole;

// Records of 40 bytes: the engine's long, then three fields of 12 bytes
// (text, zero padded). Key k is field k.
constexpr int32_t RecLen = 40;
constexpr int FieldCount = 3;
constexpr int FieldBytes = 12;

inline Bytes Rec(const std::string& A, const std::string& B = "", const std::string& C = "", int32_t Length = RecLen) {
    Bytes R(size_t(Length), 0);
    const std::string* F[FieldCount] = {&A, &B, &C};
    for (int i = 0; i < FieldCount; ++i)
        std::memcpy(R.data() + 4 + i * FieldBytes, F[i]->data(), std::min<size_t>(F[i]->size(), FieldBytes));
    return R;
}
inline std::string Field(const void* Record, int K) {
    const char* P = static_cast<const char*>(Record) + 4 + (K - 1) * FieldBytes;
    return std::string(P, strnlen(P, FieldBytes));
}

inline KeyDefinitions ThreeKeys(bool ThirdUnique = true) {
    return life_test::Keys({{10, true}, {10, true}, {10, !ThirdUnique}});
}

inline void StartEngine() { life_test::EnsureEngine(NONET); }

// The object of the tests.
class TestObject : public FileblockObject {
public:
    std::deque<bool> Answers;       // RetryLock's answers; false when empty
    std::vector<int32_t> WaitSeen;  // LockWaitMs at each question
    std::vector<int16_t> Reports;   // the code at each ReportDbError
    int FailKeyAt = 0;              // MakeKey fails for this key number ...
    std::string FailKeyText;        // ... of a record whose field 1 is this (any when empty)
    int ProgressCalls = 0;
    int AbortProgressAt = 0;        // clear EngineStatus at this progress call
    int32_t LengthOverride = 0;

    platform::Text255 MakeKey(const void* Record, uint16_t KeyNr) override {
        if (FailKeyAt == KeyNr && (FailKeyText.empty() || Field(Record, 1) == FailKeyText)) {
            EngineStatus = false;
            return {};
        }
        return platform::Text255::Cut(Field(Record, KeyNr));
    }
    bool RecordsEqual(const void* A, const void* B) override {
        return std::memcmp(static_cast<const uint8_t*>(A) + 4, static_cast<const uint8_t*>(B) + 4, RecLen - 4) == 0;
    }
    // As the application's: a failure that is not retried is reported
    // (a record not found is not).
    bool RetryLock() override {
        if (EngineStatus) return false;
        WaitSeen.push_back(LockWaitMs);
        if (Answers.empty()) {
            if (EngineErrorKind() != ErrorKindNotFound) ReportDbError();
            return false;
        }
        const bool A = Answers.front();
        Answers.pop_front();
        return A;
    }
    void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {
        ++ProgressCalls;
        if (ProgressCalls == AbortProgressAt) EngineStatus = false;
    }
    void ReportDbError() override { Reports.push_back(EngineErrorCode); }
};

// Everything a user can see of a database: the records in use and, per key,
// the entries in key order.
struct Scan {
    std::map<int32_t, Bytes> Records;
    std::vector<std::vector<std::pair<std::string, int32_t>>> Keys;
    bool operator==(const Scan&) const = default;
};
inline void PrintTo(const Scan& S, std::ostream* Os) {
    *Os << "records:";
    for (const auto& [Ref, R] : S.Records) *Os << " " << Ref << "=" << Field(R.data(), 1) << "/" << Field(R.data(), 2);
    for (size_t K = 0; K < S.Keys.size(); ++K) {
        *Os << " key" << K + 1 << ":";
        for (const auto& [T, R] : S.Keys[K]) *Os << " " << T << "@" << R;
    }
}

inline Scan FullScan(Fileblock* B) {
    Scan S;
    const int32_t L = FileblockRecordLength(B);
    int32_t Ref = 0;
    for (;;) {
        StepToNextRecord(B, Ref);
        if (!EngineStatus) break;
        Bytes R(size_t(L), 0);
        ReadRecord(B, Ref, R.data(), L);
        EXPECT_TRUE(EngineStatus) << EngineErrorCode;
        S.Records[Ref] = R;
    }
    const int Keys = FileblockKeyCount(B);
    for (int K = 1; K <= Keys; ++K) {
        S.Keys.emplace_back();
        life_test::KeyText T;
        int32_t R = 0;
        for (int Guard = 0; Guard < 100000; ++Guard) {
            StepKeyForward(B, K, R, T.B);
            if (!EngineStatus) break;
            S.Keys.back().emplace_back(T.Text(), R);
        }
    }
    ClearEngineStatus();
    return S;
}

// The key entries a set of records should give (empty texts included or not).
inline std::vector<std::set<std::pair<std::string, int32_t>>> ExpectedKeys(const std::map<int32_t, Bytes>& Records,
                                                                         bool WithEmpty = true) {
    std::vector<std::set<std::pair<std::string, int32_t>>> K(FieldCount);
    for (const auto& [Ref, R] : Records)
        for (int k = 1; k <= FieldCount; ++k)
            if (WithEmpty || !Field(R.data(), k).empty()) K[size_t(k - 1)].insert({Field(R.data(), k), Ref});
    return K;
}
inline std::vector<std::set<std::pair<std::string, int32_t>>> KeySets(const Scan& S) {
    std::vector<std::set<std::pair<std::string, int32_t>>> K;
    for (const auto& Key : S.Keys) K.emplace_back(Key.begin(), Key.end());
    return K;
}

// Opens Spec on a temporary Fileblock, scans it and closes it again; the code
// of a failed open is in Code.
inline Scan ScanDatabase(const std::string& Spec, int16_t& Code) {
    Fileblock* B = nullptr;
    FileblockOpen(B, Spec);
    Code = EngineStatus ? 0 : EngineErrorCode;
    if (Code != 0) return {};
    Scan S = FullScan(B);
    FileblockClose(B);
    EXPECT_TRUE(EngineStatus) << EngineErrorCode;
    return S;
}

// Makes a database at Stem with the given records (added through an object,
// so that every key is in step).
inline void MakeDatabase(const std::string& Stem, const std::vector<Bytes>& Records, bool ThirdUnique = false) {
    TestObject O;
    ASSERT_TRUE(O.Create(Stem, RecLen, 3, ThreeKeys(ThirdUnique), false, false, false, false)) << EngineErrorCode;
    for (Bytes R : Records) {
        int32_t Ref = 0;
        O.AddRecord(Ref, R.data());
        ASSERT_TRUE(EngineStatus) << EngineErrorCode;
    }
    ASSERT_TRUE(O.Close()) << EngineErrorCode;
}

}  // namespace top_test
