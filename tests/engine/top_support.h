// Helpers of the record-object, reorganise and rebuild tests: a record object
// on records of three text fields, scripted answers to the lock question,
// counted reports, and a full scan of a database (records and every key).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <ostream>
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

inline Bytes Rec(const std::string& a, const std::string& b = "", const std::string& c = "", int32_t length = RecLen) {
  Bytes r(size_t(length), 0);
  const std::string* f[FieldCount] = {&a, &b, &c};
  for (int i = 0; i < FieldCount; ++i)
    std::memcpy(r.data() + 4 + i * FieldBytes, f[i]->data(), std::min<size_t>(f[i]->size(), FieldBytes));
  return r;
}
inline std::string Field(const void* record, int k) {
  const char* p = static_cast<const char*>(record) + 4 + (k - 1) * FieldBytes;
  return std::string(p, strnlen(p, FieldBytes));
}

inline engine::KeyDefinitions ThreeKeys(bool thirdUnique = true) {
  return life_test::Keys({{10, true}, {10, true}, {10, !thirdUnique}});
}

inline void StartEngine() { life_test::EnsureEngine(engine::NONET); }

// The object of the tests.
class TestObject : public engine::FileblockObject {
 public:
  std::deque<bool> Answers;       // RetryLock's answers; false when empty
  std::vector<int32_t> WaitSeen;  // LockWaitMs at each question
  std::vector<int16_t> Reports;   // the code at each ReportDbError
  int FailKeyAt = 0;              // MakeKey fails for this key number ...
  std::string FailKeyText;        // ... of a record whose field 1 is this (any when empty)
  int ProgressCalls = 0;
  int AbortProgressAt = 0;  // clear EngineStatus at this progress call
  int32_t LengthOverride = 0;

  platform::Text255 MakeKey(const void* record, uint16_t keyNr) override {
    if (FailKeyAt == keyNr && (FailKeyText.empty() || Field(record, 1) == FailKeyText)) {
      engine::EngineStatus = false;
      return {};
    }
    return platform::Text255::Cut(Field(record, keyNr));
  }
  bool RecordsEqual(const void* a, const void* b) override {
    return std::memcmp(static_cast<const uint8_t*>(a) + 4, static_cast<const uint8_t*>(b) + 4, RecLen - 4) == 0;
  }
  // As the application's: a failure that is not retried is reported
  // (a record not found is not).
  bool RetryLock() override {
    if (engine::EngineStatus) return false;
    WaitSeen.push_back(LockWaitMs);
    if (Answers.empty()) {
      if (engine::EngineErrorKind() != engine::ErrorKindNotFound) ReportDbError();
      return false;
    }
    const bool a = Answers.front();
    Answers.pop_front();
    return a;
  }
  void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {
    ++ProgressCalls;
    if (ProgressCalls == AbortProgressAt) engine::EngineStatus = false;
  }
  void ReportDbError() override { Reports.push_back(engine::EngineErrorCode); }
};

// Everything a user can see of a database: the records in use and, per key,
// the entries in key order.
struct Scan {
  std::map<int32_t, Bytes> Records;
  std::vector<std::vector<std::pair<std::string, int32_t>>> Keys;
  bool operator==(const Scan&) const = default;
};
inline void PrintTo(const Scan& s, std::ostream* os) {
  *os << "records:";
  for (const auto& [Ref, R] : s.Records) *os << " " << Ref << "=" << Field(R.data(), 1) << "/" << Field(R.data(), 2);
  for (size_t k = 0; k < s.Keys.size(); ++k) {
    *os << " key" << k + 1 << ":";
    for (const auto& [T, R] : s.Keys[k]) *os << " " << T << "@" << R;
  }
}

inline Scan FullScan(engine::Fileblock* b) {
  Scan s;
  const int32_t l = engine::FileblockRecordLength(b);
  int32_t ref = 0;
  for (;;) {
    engine::StepToNextRecord(b, ref);
    if (!engine::EngineStatus) break;
    Bytes r(size_t(l), 0);
    engine::ReadRecord(b, ref, r.data(), l);
    EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
    s.Records[ref] = r;
  }
  const int keys = engine::FileblockKeyCount(b);
  for (int k = 1; k <= keys; ++k) {
    s.Keys.emplace_back();
    life_test::KeyText t;
    int32_t r = 0;
    for (int guard = 0; guard < 100000; ++guard) {
      engine::StepKeyForward(b, k, r, t.B);
      if (!engine::EngineStatus) break;
      s.Keys.back().emplace_back(t.Text(), r);
    }
  }
  engine::ClearEngineStatus();
  return s;
}

// The key entries a set of records should give (empty texts included or not).
inline std::vector<std::set<std::pair<std::string, int32_t>>> ExpectedKeys(const std::map<int32_t, Bytes>& records,
                                                                           bool withEmpty = true) {
  std::vector<std::set<std::pair<std::string, int32_t>>> keys(FieldCount);
  for (const auto& [Ref, R] : records)
    for (int k = 1; k <= FieldCount; ++k)
      if (withEmpty || !Field(R.data(), k).empty()) keys[size_t(k - 1)].insert({Field(R.data(), k), Ref});
  return keys;
}
inline std::vector<std::set<std::pair<std::string, int32_t>>> KeySets(const Scan& s) {
  std::vector<std::set<std::pair<std::string, int32_t>>> k;
  for (const auto& key : s.Keys) k.emplace_back(key.begin(), key.end());
  return k;
}

// Opens Spec on a temporary Fileblock, scans it and closes it again; the code
// of a failed open is in Code.
inline Scan ScanDatabase(const std::string& spec, int16_t& code) {
  engine::Fileblock* b = nullptr;
  engine::FileblockOpen(b, spec);
  code = engine::EngineStatus ? 0 : engine::EngineErrorCode;
  if (code != 0) return {};
  Scan s = FullScan(b);
  engine::FileblockClose(b);
  EXPECT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
  return s;
}

// Makes a database at Stem with the given records (added through an object,
// so that every key is in step).
inline void MakeDatabase(const std::string& stem, const std::vector<Bytes>& records, bool thirdUnique = false) {
  TestObject o;
  ASSERT_TRUE(o.Create(stem, RecLen, 3, ThreeKeys(thirdUnique), false, false, false, false)) << engine::EngineErrorCode;
  for (Bytes r : records) {
    int32_t ref = 0;
    o.AddRecord(ref, r.data());
    ASSERT_TRUE(engine::EngineStatus) << engine::EngineErrorCode;
  }
  ASSERT_TRUE(o.Close()) << engine::EngineErrorCode;
}

}  // namespace top_test
