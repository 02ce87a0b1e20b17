/*
 * Checks the engine's error reporting in two parts: pure lookups from a code to its text and kind,
 * and the global status that failing calls leave behind. The lookup tests compare the engine's
 * answers with a hand-written map and with small tables of edge codes, so a wrong range in the
 * engine shows up at its border. The status tests write the globals directly or through
 * SetEngineError, NoteDosError and NoteDosFunction, then read back what clearing, saving,
 * restoring or CheckCriticalError made of them. These globals outlive a single test, so the status
 * tests clear them before they set up a case.
 */
#include "engine/status.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using namespace engine;

namespace {

// Every code with a text, one line per code, written out from the code list.
const std::map<int, std::string>& ExpectedTexts() {
  // Built once, on the first call, and then shared by reference; the lambda lets the map be filled
  // by a loop and still be const.
  static const std::map<int, std::string> texts = [] {
    // A code may stand here only once: std::map keeps the first of two entries with the same key
    // and drops the second without a word, so a contradicting duplicate would go unnoticed.
    std::map<int, std::string> t = {
        {9900, "Invalid path name"},
        {9901, "Too many open files"},
        {9903, "File not found"},
        {9904, "Invalid handle"},
        {9908, "Invalid access code"},
        {10000, "Page buffer is smaller than MaxHeight"},
        {10010, "File defect, that can be corrected by reindexing"},
        {10020, "Record length less than 22 or more than 2147483647 bytes"},
        {10030, "Insufficient memory"},
        {10040, "Insufficient memory"},
        {10050, "Invalid number of keys specified"},
        {10055, "Key too long"},
        {10125, "Key too long"},
        {10060, "Too many keys, or file read error"},
        {10065, "Attempt to write to read only Fileblock"},
        {10070, "File read error"},
        {10075, "File write error"},
        {10080, "Fileblock not open"},
        {10090, "Insufficient memory to allocate Fileblock"},
        {10100, "Insufficient memory to allocate Fileblock"},
        {10356, "Insufficient memory to allocate Fileblock"},
        {10110, "Drive not ready"},
        {10120, "PageSize incompatible with Fileblock"},
        {10121, "MaxKeyLen too small"},
        {10122, "MaxPageSize too small"},
        {10130, "Record 0 must not be accessed"},
        {10135, "Record 0 must not be accessed"},
        {10140, "Access not possible, undefined error"},
        {10150, "Insufficient handles for flush of network Fileblock"},
        {10160, "Fileblock not correctly closed"},
        {10164, "Invalid key number"},
        {10170, "Consistency of Fileblock endangered"},
        {10180, "Attempt to repair Fileblock failed"},
        {10190, "Extend handle function requires DOS 3.3 or later"},
        {10191, "Insufficient memory for new file handle table"},
        {10192, "Unable to initialize new file handle table"},
        {10200, "No matching key found"},
        {10205, "Data record is currently locked"},
        {10210, "No key found and no larger keys available"},
        {10215, "Reindex failed, the data file is inconsistent"},
        {10220, "Key to delete was not found"},
        {10230, "Cannot add duplicate key"},
        {10240, "No larger key found"},
        {10250, "No larger key found"},
        {10245, "No smaller key found"},
        {10260, "No smaller key found"},
        {10255, "Sequential access not allowed"},
        {10265, "Sequential access not allowed"},
        {10270, "No matching key and record number found"},
        {10275, "No matching reference found"},
        {10280, "Index empty"},
        {10285, "Index empty"},
        {10306, "Too many Fileblock accesses"},
        {10310, "Network initialization error"},
        {10315, "Network exit error"},
        {10322, "Close of Fileblock not possible because of a non-removeable lock"},
        {10323, "Close of Fileblock not possible because of a non-removeable lock"},
        {10330, "Fileblock lock attempt failed"},
        {10332, "Fileblock readlock attempt failed"},
        {10335, "Record lock attempt failed"},
        {10337, "Record lock attempt failed because of insufficient memory"},
        {10340, "Fileblock unlock attempt failed"},
        {10341, "Fileblock unlock attempt failed"},
        {10342, "Fileblock unlock attempt failed"},
        {10345, "Record unlock attempt failed"},
        {10355, "A lock prevents the operation"},
        {10390, "A lock prevents the operation"},
        {10397, "A lock prevents the operation"},
        {10399, "A lock prevents the operation"},
        {10360, "No repair during open, because theFileblock is not exclusively used"},
        {10398, "Fileblock must be locked"},
        {10410, "Data file not found"},
        {10411, "Insufficient heap space for work buffers"},
        {10412, "Record section length exceeds 64K"},
        {10415, "Too much records"},
        {10420, "Relative position or scale invalid"},
        {10425, "Relative position or scale invalid"},
        {10430, "No repair in read only mode"},
        {10435, "Tree page greater than 16k"},
        {10440, "No creating of dialog file in read only mode"},
        {10445, "Invalid Fileblock"},
        {10446, "Recursive call of Dendrix"},
        {10450, "Initialization already done"},
        {10455, "Initialization not yet done"},
        {10460, "Reorganization aborted"},
        {10465, "Data and save file exist simultaneously"},
        {10470, "Error while building a key"},
        {10475, "Error while restructing the data record"},
        {10480, "Fileblock cannot be opened in net mode"},
    };
    // These nine codes share one text, and each still needs its own entry, because the table test
    // further down compares the number of single codes.
    for (int c = 10001; c <= 10009; ++c) t[c] = "Serious I/O error occurred while in save mode";
    return t;
  }();
  return texts;
}

// Works in both directions: a listed code must give exactly its text, and a code from -1 to 11000
// that is not listed must give an empty one. Adding a code to the engine therefore means adding it
// to the map too.
TEST(EngineErrorText, EveryCodeHasItsTextAndNoOtherCodeHasOne) {
  const auto& expected = ExpectedTexts();
  for (const auto& [code, text] : expected) EXPECT_EQ(EngineErrorText(static_cast<int16_t>(code)).View(), text) << code;
  // Outside the run-time range, only the listed codes have a text.
  for (int code = -1; code <= 11000; ++code) {
    // Codes 9500 to 9899 do have texts, but these are built from the number and are not in the
    // map, so they would fail the emptiness check below.
    if (code >= 9500 && code <= 9899) continue;
    if (expected.count(code)) continue;
    EXPECT_TRUE(EngineErrorText(static_cast<int16_t>(code)).empty()) << code;
  }
  // The two ends of int16_t, far outside the loop above.
  EXPECT_TRUE(EngineErrorText(32767).empty());
  EXPECT_TRUE(EngineErrorText(-32768).empty());
}

// In the run-time range the number in the text is the code minus 9500: 9652 gives <152> and the
// last one, 9899, gives <399>. The neighbours 9499 and 9900 show that the range stops exactly
// there, one with no text and the other with a text of its own.
TEST(EngineErrorText, RunTimeErrorsAndBoundaries) {
  struct Case {
    int16_t code;
    const char* text;
  } cases[] = {
      {9499, ""},
      {9500, "DOS error code <0>"},
      {9502, "DOS error code <2>"},
      {9652, "DOS error code <152>"},
      {9899, "DOS error code <399>"},
      {9900, "Invalid path name"},
      {9902, ""},
      {0, ""},
      {8100, ""},
      {8101, ""},
      {8108, ""},
      {10009, "Serious I/O error occurred while in save mode"},
      {10010, "File defect, that can be corrected by reindexing"},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineErrorText(c.code).View(), c.text) << c.code;
}

TEST(EngineErrorText, TableRowsAreOrderedRangesWithoutOverlap) {
  std::set<int> seen;
  for (const EngineErrorRow& row : EngineErrorTable()) {
    // Must hold before the inner loop: a row with From above To would run it zero times and pass
    // unseen.
    ASSERT_LE(row.From, row.To);
    // Both ends of a row belong to it. The insert reports false when an earlier row already
    // covered the code, which is how an overlap is found.
    for (int c = row.From; c <= row.To; ++c) EXPECT_TRUE(seen.insert(c).second) << c;
  }
  // Counts codes, not rows: a single row from 10001 to 10009 would add nine. The total also keeps
  // the 400 codes of the run-time range out of the table, since the map does not hold them.
  EXPECT_EQ(seen.size(), ExpectedTexts().size());
}

// The box for a failed call has a text for the object layer's codes too; the
// engine's own text table still has none for them.
TEST(ErrorText, ObjectCodesHaveTheirTextsAndEveryOtherCodeTheEngines) {
  // The codes with an empty text, 8099, 8104 and 8109, lie directly beside the ones that have a
  // text.
  struct Case {
    int16_t code;
    const char* text;
  } cases[] = {
      {8100, "Too Many Retries"},
      {8101, "Record Modified"},
      {8102, "Record Deleted"},
      {8103, "Error Undoing Changes"},
      {8108, "Out Of Memory"},
      {8099, ""},
      {8104, ""},
      {8109, ""},
      {0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(c.code).View(), c.text) << c.code;
    EXPECT_TRUE(EngineErrorText(c.code).empty()) << c.code;
  }
  // From 9400 up both functions must agree code by code, which takes in the built run-time texts
  // and the codes without any text.
  for (int code = 9400; code <= 11000; ++code)
    EXPECT_EQ(ErrorText(static_cast<int16_t>(code)).View(), EngineErrorText(static_cast<int16_t>(code)).View()) << code;
}

// Kind 4 is what remains when no other kind claims a code, as 12345 and -1 show. The edges matter:
// 10001 to 10009 are kind 3 while 10000 and 10010 are kind 4, and 10200 to 10299 are kind 1 while
// 10199 and 10300 are kind 4.
TEST(EngineErrorKind, KindsAtTheRangeEdges) {
  struct Case {
    int16_t code;
    uint16_t kind;
  } cases[] = {
      {0, 0},     {9903, 1},  {10200, 1}, {10205, 1}, {10299, 1}, {10410, 1}, {9900, 2},  {10065, 2}, {10110, 2},
      {10306, 2}, {10330, 2}, {10332, 2}, {10335, 2}, {10355, 2}, {10360, 2}, {10390, 2}, {10397, 2}, {10399, 2},
      {10001, 3}, {10005, 3}, {10009, 3}, {10000, 4}, {10010, 4}, {10199, 4}, {10300, 4}, {10140, 4}, {9902, 4},
      {9904, 4},  {9500, 4},  {9899, 4},  {8100, 4},  {8108, 4},  {10411, 4}, {12345, 4}, {-1, 4},
  };
  for (const Case& c : cases) {
    // The same code is asked for twice: here as a plain argument, and below through the global
    // status after SetEngineError.
    EXPECT_EQ(EngineErrorKindOf(c.code), c.kind) << c.code;
    ClearEngineStatus();
    SetEngineError(c.code);
    EXPECT_EQ(EngineErrorKind(), c.kind) << c.code;
  }
  // Every code of the run-time range is kind 4.
  for (int c = 9500; c <= 9899; ++c) EXPECT_EQ(EngineErrorKindOf(static_cast<int16_t>(c)), 4) << c;
  // With no error set the kind is ErrorKindNone.
  ClearEngineStatus();
  EXPECT_EQ(EngineErrorKind(), ErrorKindNone);
}

// Each global first gets a value that differs from its cleared state, so that both the clearing
// and the restoring can be seen.
TEST(EngineStatus, ClearSaveAndRestore) {
  EngineStatus = false;
  EngineErrorCode = 10070;
  FirstDosError = 5;
  FirstDosFunction = 0x3F00;
  DriveNotReadyFlag = true;
  AccessFailedFlag = true;
  EngineStatusBlock saved;
  SaveEngineStatus(saved);
  // Clearing between save and restore proves that the saved block is a copy and does not follow
  // the globals.
  ClearEngineStatus();
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, 0);
  EXPECT_EQ(FirstDosError, 0);
  EXPECT_EQ(FirstDosFunction, 0);
  EXPECT_FALSE(DriveNotReadyFlag);
  EXPECT_FALSE(AccessFailedFlag);
  RestoreEngineStatus(saved);
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, 10070);
  EXPECT_EQ(FirstDosError, 5);
  EXPECT_EQ(FirstDosFunction, 0x3F00);
  ClearEngineStatus();
}

// Runs the same steps twice, once letting the guard restore the old status and once after Drop,
// when the newer status has to survive the scope.
TEST(EngineStatus, KeptStatusComesBackAtTheEndOfItsScopeUnlessDropped) {
  for (const bool drop : {false, true}) {
    ClearEngineStatus();
    SetEngineError(ErrFileWrite);
    FirstDosError = 5;
    {
      // Takes the status as it is at this point, so it has to be created after the first error and
      // before the clearing.
      KeepEngineStatus kept;
      ClearEngineStatus();
      SetEngineError(ErrInvalidHandle);
      // The guard still holds the first error although the global code has changed since.
      EXPECT_EQ(kept.Saved().EngineErrorCode, ErrFileWrite);
      if (drop) kept.Drop();
    }
    EXPECT_FALSE(EngineStatus) << drop;
    EXPECT_EQ(EngineErrorCode, drop ? ErrInvalidHandle : ErrFileWrite) << drop;
    // After a drop this is 0, because the clearing inside the scope reset it and SetEngineError
    // alone does not fill it.
    EXPECT_EQ(FirstDosError, drop ? 0 : 5) << drop;
  }
  ClearEngineStatus();
  // An error raised inside Quietly does not reach the caller's status, which stays as clear as it
  // was before.
  Quietly([] { SetEngineError(ErrInvalidHandle); });
  EXPECT_TRUE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, 0);
}

// The DOS details and the engine code follow opposite rules. Of the two failures, the first keeps
// its error 5 and function 0x3D92, while the engine code is overwritten by the second and ends as
// 9904.
TEST(EngineStatus, FirstDosFailureIsKept) {
  ClearEngineStatus();
  NoteDosFunction(0x3D92);
  NoteDosError(5);
  SetEngineError(ErrAccess);
  NoteDosFunction(0x3E00);
  NoteDosError(6);
  SetEngineError(ErrInvalidHandle);
  EXPECT_EQ(FirstDosError, 5);
  EXPECT_EQ(FirstDosFunction, 0x3D92);
  EXPECT_EQ(EngineErrorCode, 9904);
  // A call that succeeds after the failure does not move the function word either.
  NoteDosFunction(0x4200);
  EXPECT_EQ(FirstDosFunction, 0x3D92);
  ClearEngineStatus();
}

// CheckCriticalError returns true when it turned a flag into an engine error. With both flags set,
// 10110 wins over 10140, and both flags are used up, so the weaker one cannot surface at a later
// call.
TEST(CheckCriticalError, DriveNotReadyWinsAndClearsBothFlags) {
  ClearEngineStatus();
  EXPECT_FALSE(CheckCriticalError());
  EXPECT_TRUE(EngineStatus);

  DriveNotReadyFlag = true;
  AccessFailedFlag = true;
  EXPECT_TRUE(CheckCriticalError());
  EXPECT_FALSE(EngineStatus);
  EXPECT_EQ(EngineErrorCode, 10110);
  EXPECT_FALSE(DriveNotReadyFlag);
  EXPECT_FALSE(AccessFailedFlag);

  // The access flag alone gives 10140.
  ClearEngineStatus();
  AccessFailedFlag = true;
  EXPECT_TRUE(CheckCriticalError());
  EXPECT_EQ(EngineErrorCode, 10140);
  EXPECT_FALSE(AccessFailedFlag);

  // A pending drive-not-ready result counts like the flag, and reading it clears it.
  ClearEngineStatus();
  PendingIoResult = 152;
  AccessFailedFlag = true;
  EXPECT_TRUE(CheckCriticalError());
  EXPECT_EQ(EngineErrorCode, 10110);
  EXPECT_FALSE(AccessFailedFlag);
  EXPECT_EQ(PendingIoResult, 0);
  // Clears the error just raised; the next check then returns false only if the flags and the
  // pending result were really consumed.
  ClearEngineStatus();
  EXPECT_FALSE(CheckCriticalError());

  // Another pending result is cleared but raises nothing.
  PendingIoResult = 2;
  EXPECT_FALSE(CheckCriticalError());
  EXPECT_EQ(PendingIoResult, 0);
  EXPECT_TRUE(EngineStatus);
}

}  // namespace
