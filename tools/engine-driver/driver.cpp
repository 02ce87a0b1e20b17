/*
 * Runs text commands against the engine and answers each with a text that starts with "ok" or
 * "error". Execute splits a line into words and picks the method, which checks its arguments,
 * clears the engine's global status where it needs a fresh one, makes the call and turns the
 * status into the answer. An open database lives in object_, while the stem, open flags, record
 * length and key definitions outlast it, so that a rebuild can work on a database that no longer
 * opens. copies_ holds records as the caller last saw them and position_ the last entry found for
 * each key; both are dropped when the database is closed or replaced. "start" has to come before
 * the other commands, except "text".
 */
#include "tools/engine-driver/driver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>

#include "engine/doslayer.h"
#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/keypages.h"
#include "engine/lockdriver.h"
#include "engine/pagecache.h"
#include "engine/rebuild.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/core/random.h"

using namespace engine;

namespace engine_driver {

namespace {

// The blanks that separate words: the white space of the "C" locale.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The word that starts at or after From; From moves past it. Empty at the end.
std::string_view NextWord(std::string_view text, size_t& from) {
  while (from < text.size() && IsBlank(text[from])) ++from;
  const size_t start = from;
  while (from < text.size() && !IsBlank(text[from])) ++from;
  return text.substr(start, from - start);
}

// NextWord returns an empty view at the end of the line, which ends the loop; a line of blanks
// gives no words.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> w;
  size_t at = 0;
  for (std::string_view s = NextWord(line, at); !s.empty(); s = NextWord(line, at)) w.emplace_back(s);
  return w;
}

// Word KeyNr (1-based) of a text, cut to KeyLength (a negative length cuts
// nothing); empty when there are fewer words. Found in place: a rebuild makes
// one key per record and key.
std::string_view KeyWord(std::string_view text, int keyNr, int keyLength) {
  if (keyNr < 1) return {};
  size_t at = 0;
  std::string_view word;
  for (int k = 1; k <= keyNr; ++k) {
    word = NextWord(text, at);
    if (word.empty()) return {};
  }
  // "smith" with a length of 3 gives "smi", a length of 0 gives an empty key, and -1 keeps the
  // whole word.
  if (keyLength >= 0 && word.size() > size_t(keyLength)) word = word.substr(0, size_t(keyLength));
  return word;
}

// The cast matters: toupper is undefined for negative values, which characters above 127 have
// where char is signed.
char Upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

// The whole word must be a number: "12x", "+5" and a value beyond 64 bits are refused, while "-5"
// is accepted. Callers check the range themselves.
bool Number(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  auto [P, Ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return Ec == std::errc() && P == s.data() + s.size();
}

// Code 0 marks a failure the driver reports without an engine error code, such as a wrong
// argument.
std::string Fail(const std::string& what) { return "error 0 " + what; }

std::string Ok(const std::string& result = "") { return result.empty() ? "ok" : "ok " + result; }

// Four leading bytes and the length byte come before the text, and the length byte counts to 255
// at most. A record of 64 bytes holds 59 characters, one of 300 holds 255.
int32_t MaxText(int32_t recLen) { return std::min<int32_t>(255, recLen - 5); }

// The stored length is cut to what the record can hold, so a damaged length byte of 200 in a
// record of 64 bytes still yields 59 characters. The view points into the record and is valid only
// as long as it.
std::string_view RecordTextView(const uint8_t* record, int32_t length) {
  if (length < 5) return {};
  const int32_t n = std::min<int32_t>(record[4], MaxText(length));
  return std::string_view(reinterpret_cast<const char*>(record + 5), size_t(std::max(0, n)));
}

std::string KeyString(const uint8_t* key) {
  return std::string(reinterpret_cast<const char*>(key + 1), std::min<int>(key[0], MaxKeyLength));
}

// Writes the engine's key form, a length byte and then the text, cut to MaxKeyLength. The rest of
// the buffer is zeroed so that no stray bytes remain after the text.
void SetKey(uint8_t* key, const std::string& text) {
  std::memset(key, 0, KeyTextBytes);
  const size_t n = std::min<size_t>(text.size(), MaxKeyLength);
  key[0] = uint8_t(n);
  std::memcpy(key + 1, text.data(), n);
}

}  // namespace

// Reads the global error code, so it must run before another engine call replaces it. A code of 0
// after a failure still gives an error answer.
std::string EngineError() {
  if (EngineErrorCode == 0) return Fail("the call failed");
  std::string text = ErrorText(EngineErrorCode).Str();
  std::string a = "error " + std::to_string(EngineErrorCode);
  if (!text.empty()) a += " " + text;
  return a;
}

std::string RecordText(const uint8_t* record, int32_t length) { return std::string(RecordTextView(record, length)); }

// The leading 4 bytes stay zero, which marks the record as in use. Text that does not fit is cut
// without notice, so Add and Modify check its length first.
std::vector<uint8_t> MakeRecord(const std::string& text, int32_t length) {
  std::vector<uint8_t> r(size_t(std::max(length, 5)), 0);
  const size_t n = std::min<size_t>(text.size(), size_t(MaxText(length)));
  r[4] = uint8_t(n);
  std::memcpy(r.data() + 5, text.data(), n);
  return r;
}

// Makes the key as MakeKey does, and Check relies on the two agreeing: "john smith" with key 2 and
// length 3 gives "SMI" in both.
std::string KeyOfText(const std::string& text, int keyNr, int keyLength) {
  std::string k(KeyWord(text, keyNr, keyLength));
  for (char& c : k) c = Upper(c);
  return k;
}

// ---- the object ---------------------------------------------------------------

platform::Text255 DriverObject::MakeKey(const void* record, uint16_t keyNr) {
  // With an open block the lengths come from its descriptors. Without one, as can be the case
  // during a rebuild, they come from OldLength and KeyLengths, which Rebuild and Reorganise must
  // fill in beforehand.
  int32_t length = OldLength;
  int keyLength = keyNr >= 1 && keyNr <= MaxKeys ? KeyLengths[keyNr - 1] : 0;
  if (Block != nullptr) {
    length = FileblockRecordLength(Block);
    if (keyNr >= 1 && keyNr <= Block->KeyCount) keyLength = Descriptor(*Block, keyNr).KeyLength;
    // The lookups above are not what the caller asked for, so no status of theirs may reach it.
    ClearEngineStatus();
  }
  const std::string_view word = KeyWord(RecordTextView(static_cast<const uint8_t*>(record), length), keyNr, keyLength);
  platform::Text255 k;
  if (!word.empty()) k = platform::Text255::Cut(word);
  // Keys are stored in upper case, and Find raises its search text in the same way; otherwise
  // "smith" would miss "SMITH".
  for (size_t i = 0; i < k.size(); ++i) k.Set(i, Upper(k[i]));
  return k;
}

// Compares the full record length, including the leading 4 bytes and what follows the text, so a
// difference outside the text counts too.
bool DriverObject::RecordsEqual(const void* a, const void* b) {
  int32_t length = Block != nullptr ? FileblockRecordLength(Block) : OldLength;
  if (Block != nullptr) ClearEngineStatus();
  return std::memcmp(a, b, size_t(length)) == 0;
}

bool DriverObject::ConvertRec(void* oldRec, void* newRec, uint16_t& length) {
  const uint8_t* old = static_cast<const uint8_t*>(oldRec);
  // A leading value other than zero is the link of a free slot, not a record, so there is nothing
  // to convert.
  if (GetLong(old) != 0) return false;
  // Rebuilding the record from its text moves it to the new length. From 64 bytes to 20, a text of
  // 59 characters is cut to 15.
  std::vector<uint8_t> r = MakeRecord(RecordText(old, OldLength), NewLength);
  std::memcpy(newRec, r.data(), size_t(NewLength));
  length = uint16_t(NewLength);
  return true;
}

// Decides after a failed call whether the caller should try again; true means that it has already
// waited. Errors other than a lock conflict are never retried. LockWaitMs adds up the pauses
// across calls, so whoever begins a new operation has to set it back.
bool DriverObject::RetryLock() {
  if (EngineStatus) return false;
  if (EngineErrorKind() != ErrorKindLocked) return false;
  if (LockWaitMs < DriverLockWaitLimit) {
    int32_t w = int32_t(platform::Random(uint32_t(LockRetryDelayMs))) + 1;
    // Cuts the last pause so that the total ends exactly at the limit: with 5 ms left, a draw of 9
    // waits 5.
    if (LockWaitMs + w > DriverLockWaitLimit) w = DriverLockWaitLimit - LockWaitMs;
    LockRetryPause(w);
    LockWaitMs += w;
    return true;
  }
  // The lock error is replaced, so the caller sees that the waiting was given up rather than that
  // a lock was met.
  EngineErrorCode = ErrTooManyRetries;
  ReportDbError();
  return false;
}

// ---- the driver ----------------------------------------------------------------

Driver::Driver() = default;
Driver::~Driver() { Finish(); }

// Can be called more than once and without an open database, which lets the destructor call it
// after an explicit Finish.
void Driver::Finish() {
  if (object_ && object_->Block != nullptr) object_->Close();
  object_.reset();
}

bool Driver::IsOpen() const { return object_ && object_->Block != nullptr; }

// The order of the tests carries the rules: "text" works before "start", the other commands need a
// started engine, and "create", "open" and "rebuild" are taken before the test for an open
// database because they do their own.
std::string Driver::Execute(const std::string& rawLine) {
  std::string line = rawLine;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  const std::vector<std::string> w = Words(line);
  if (w.empty()) return Fail("empty command");
  const std::string& c = w[0];
  // The text of add and modify: the rest of the line after the command
  // (and after the record number).
  auto restAfter = [&](size_t skip) {
    // Drops the skipped words and exactly one blank after the last of them, so further blanks
    // belong to the text: "modify 7  ab" gives " ab". The word list could not give this, as it
    // loses the blanks.
    size_t p = line.find_first_not_of(' ');
    for (size_t i = 0; i < skip && p != std::string::npos; ++i) {
      p = line.find(' ', p);
      if (p == std::string::npos) return std::string();
      if (i + 1 < skip) p = line.find_first_not_of(' ', p);
    }
    return p == std::string::npos ? std::string() : line.substr(p + 1);
  };
  if (c == "text") {
    int64_t code = 0;
    // ErrorText takes a 16-bit code, so a larger number is refused here instead of being cut down
    // to some other code.
    if (w.size() != 2 || !Number(w[1], code) || code < INT16_MIN || code > INT16_MAX) return Fail("usage: text <code>");
    return Ok(ErrorText(int16_t(code)).Str());
  }
  if (c == "start") return Start(w);
  if (!EngineStarted) return "error " + std::to_string(ErrNotStarted) + " " + EngineErrorText(ErrNotStarted).Str();
  if (c == "create") return Create(w);
  if (c == "open") return Open(w);
  if (c == "rebuild") return Rebuild(w);
  // A known command without a database gets a different answer from a misspelt one, so a new
  // command that needs a database must be added to this list as well as below.
  if (!IsOpen()) {
    if (c == "close" || c == "add" || c == "read" || c == "modify" || c == "delete" || c == "find" || c == "next" ||
        c == "prev" || c == "first" || c == "last" || c == "count" || c == "lock" || c == "unlock" ||
        c == "reorganise" || c == "check")
      return Fail("no database is open");
    return Fail("unknown command " + c);
  }
  if (c == "close") return Close();
  if (c == "add") return Add(restAfter(1));
  if (c == "read") return Read(w);
  if (c == "modify") return Modify(w, restAfter(2));
  if (c == "delete") return Delete(w);
  if (c == "find") return Find(w, restAfter(2));
  if (c == "next") return Step(w, 1);
  if (c == "prev") return Step(w, -1);
  if (c == "first") return Step(w, 2);
  if (c == "last") return Step(w, -2);
  if (c == "count") return Count();
  if (c == "lock") return Lock(true);
  if (c == "unlock") return Lock(false);
  if (c == "reorganise") return Reorganise(w);
  if (c == "check") return Check();
  return Fail("unknown command " + c);
}

std::string Driver::Start(const std::vector<std::string>& w) {
  if (w.size() < 2 || w.size() > 3) return Fail("usage: start <none|novell|msnet> [<pages>]");
  uint8_t type = 0;
  if (w[1] == "none")
    type = NONET;
  else if (w[1] == "novell")
    type = NOVELL;
  else if (w[1] == "msnet")
    type = MSNET;
  else
    return Fail("unknown network type " + w[1]);
  // MaxHeight is both the default and the least number of pages. A smaller count is answered with
  // the engine's own error before InitEngine runs, while a negative one or one above 65535 is a
  // usage error.
  int64_t pages = MaxHeight;
  if (w.size() == 3 && (!Number(w[2], pages) || pages < 0 || pages > 65535)) return Fail("bad page count " + w[2]);
  if (pages < MaxHeight) {
    SetEngineError(ErrPageBufferTooSmall);
    return EngineError();
  }
  InitEngine(type, int32_t(MinimumPoolRequest), 0);
  if (!EngineStatus) return EngineError();
  if (pages > MaxHeight) AddHeapPages(uint32_t(pages));
  return Ok();
}

// "<reclen> <keylen>[u] ..." from word From on.
static bool ParseShape(const std::vector<std::string>& w, size_t from, int32_t& recLen, uint16_t& keys,
                       KeyDefinitions& defs, std::string& answer) {
  // Reads "64 9u 4 12" as records of 64 bytes with three keys, of which the first is unique. The
  // callers make sure that w[from] exists. l holds the record length first and then each key
  // length in turn.
  int64_t l = 0;
  if (!Number(w[from], l) || l < MinRecordLength || l > 65535) {
    answer = Fail("bad record length " + w[from]);
    return false;
  }
  recLen = int32_t(l);
  // Tested before the loop, as defs.Keys has no room for more than MaxKeys entries.
  if (w.size() - from - 1 > size_t(MaxKeys)) {
    answer = Fail("too many keys");
    return false;
  }
  defs = KeyDefinitions{};
  for (size_t i = from + 1; i < w.size(); ++i) {
    std::string s = w[i];
    // The "u" has to go before the number is parsed, because Number refuses trailing characters.
    // Without it the key allows duplicates.
    bool unique = !s.empty() && s.back() == 'u';
    if (unique) s.pop_back();
    if (!Number(s, l) || l < 1 || l > MaxKeyLength) {
      answer = Fail("bad key length " + w[i]);
      return false;
    }
    defs.Keys[i - from - 1].KeyLength = uint8_t(l);
    defs.Keys[i - from - 1].AllowDuplicates = !unique;
  }
  keys = uint16_t(w.size() - from - 1);
  return true;
}

std::string Driver::Create(const std::vector<std::string>& w) {
  if (IsOpen()) return Fail("a database is open");
  if (w.size() < 3) return Fail("usage: create <stem> <reclen> <keylen>[u] ...");
  int32_t recLen = 0;
  uint16_t keys = 0;
  KeyDefinitions defs{};
  std::string answer;
  if (!ParseShape(w, 2, recLen, keys, defs, answer)) return answer;
  auto obj = std::make_unique<DriverObject>();
  if (!obj->Create(w[1], recLen, keys, defs, false, false, false, false)) {
    std::string a = EngineError();
    return a;
  }
  object_ = std::move(obj);
  stem_ = w[1];
  readOnly_ = save_ = shared_ = false;
  // Must come before the close, since the definitions are read from the open block. They stay
  // known afterwards, so a rebuild of this stem needs no shape on the command line.
  RememberDefinitions();
  // Created to be opened by the caller with the flags it wants.
  object_->Close();
  object_.reset();
  if (!EngineStatus) return EngineError();
  return Ok();
}

// Needs an open object. Copies the shape out of the block so that it survives the close that a
// rebuild or a reorganisation begins with.
void Driver::RememberDefinitions() {
  Fileblock* b = object_->Block;
  recLen_ = FileblockRecordLength(b);
  keyCount_ = b->KeyCount;
  defs_ = KeyDefinitions{};
  for (int k = 1; k <= keyCount_; ++k) {
    defs_.Keys[k - 1].KeyLength = Descriptor(*b, k).KeyLength;
    defs_.Keys[k - 1].AllowDuplicates = Descriptor(*b, k).AllowDuplicates;
  }
  ClearEngineStatus();
}

std::string Driver::Open(const std::vector<std::string>& w) {
  if (IsOpen()) return Fail("a database is open");
  if (w.size() < 2) return Fail("usage: open <stem> [save] [shared] [readonly]");
  bool save = false, shared = false, readOnly = false;
  for (size_t i = 2; i < w.size(); ++i) {
    if (w[i] == "save")
      save = true;
    else if (w[i] == "shared")
      shared = true;
    else if (w[i] == "readonly")
      readOnly = true;
    else
      return Fail("unknown open flag " + w[i]);
  }
  auto obj = std::make_unique<DriverObject>();
  const bool opened = obj->Open(w[1], readOnly, false, save, shared);
  // A database that cannot be opened is the one a rebuild then works on.
  if (stem_ != w[1]) {
    // Definitions of another stem must not be used for this one. A record length of 0 tells
    // Rebuild to read them from the files.
    keyCount_ = 0;
    recLen_ = 0;
  }
  // The stem and flags are kept even when the open failed, because Rebuild takes them from here.
  stem_ = w[1];
  readOnly_ = readOnly;
  save_ = save;
  shared_ = shared;
  if (!opened) return EngineError();
  object_ = std::move(obj);
  RememberDefinitions();
  // Record numbers and key positions mean something only within one database, so nothing is
  // carried over from the one before.
  copies_.clear();
  position_.clear();
  if (AfterOpenHook) AfterOpenHook();
  return Ok();
}

// When the engine refuses to close, the object and the saved copies stay, and the caller can try
// again.
std::string Driver::Close() {
  if (!object_->Close()) return EngineError();
  object_.reset();
  copies_.clear();
  position_.clear();
  return Ok();
}

std::string Driver::Add(const std::string& text) {
  const int32_t len = FileblockRecordLength(object_->Block);
  // Refused here because MakeRecord would cut the text silently and the caller would store
  // something else than it sent.
  if (int32_t(text.size()) > MaxText(len)) return Fail("text longer than " + std::to_string(MaxText(len)));
  std::vector<uint8_t> r = MakeRecord(text, len);
  // AddRecord gets a mutable buffer, so what the caller sent is copied before the call. The copy
  // serves as the old record of a later modify or delete.
  std::vector<uint8_t> copy = r;
  int32_t ref = 0;
  // The status is global; without the clear, an error of an earlier command could be taken for a
  // failure of this call.
  ClearEngineStatus();
  object_->AddRecord(ref, r.data());
  if (!EngineStatus) return EngineError();
  copies_[ref] = copy;
  return Ok(std::to_string(ref));
}

std::string Driver::Read(const std::vector<std::string>& w) {
  int64_t ref = 0;
  if (w.size() != 2 || !Number(w[1], ref) || ref < 0 || ref > INT32_MAX) return Fail("usage: read <ref>");
  const int32_t len = FileblockRecordLength(object_->Block);
  std::vector<uint8_t> r(size_t(len), 0);
  ClearEngineStatus();
  object_->FetchRecord(int32_t(ref), r.data());
  if (!EngineStatus) return EngineError();
  // Fetching a deleted record can succeed, so the mark in the record is tested as well. Otherwise
  // the bytes left in a free slot would be answered as text.
  if (object_->RecordDeleted(r.data())) {
    SetEngineError(ErrRecordDeleted);
    return EngineError();
  }
  // Remembers the version the caller has now seen, which Saved hands to a later modify or delete.
  copies_[int32_t(ref)] = r;
  return Ok(RecordText(r.data(), len));
}

// Finds the old record that a change has to present to the engine. A remembered copy is used even
// if the stored record has changed since, so the engine is given what the caller saw and not what
// is there now.
bool Driver::Saved(int32_t ref, std::vector<uint8_t>& copy, std::string& answer) {
  auto it = copies_.find(ref);
  if (it != copies_.end()) {
    copy = it->second;
    return true;
  }
  // Never read here: the stored record is the one the caller means.
  copy.assign(size_t(FileblockRecordLength(object_->Block)), 0);
  ClearEngineStatus();
  object_->FetchRecord(ref, copy.data());
  if (!EngineStatus) {
    answer = EngineError();
    return false;
  }
  return true;
}

std::string Driver::Modify(const std::vector<std::string>& w, const std::string& text) {
  int64_t ref = 0;
  if (w.size() < 2 || !Number(w[1], ref) || ref < 1 || ref > INT32_MAX) return Fail("usage: modify <ref> <text>");
  const int32_t len = FileblockRecordLength(object_->Block);
  if (int32_t(text.size()) > MaxText(len)) return Fail("text longer than " + std::to_string(MaxText(len)));
  std::vector<uint8_t> old;
  std::string answer;
  if (!Saved(int32_t(ref), old, answer)) return answer;
  std::vector<uint8_t> updated = MakeRecord(text, len);
  std::vector<uint8_t> copy = updated;
  ClearEngineStatus();
  // The engine gets the record as the caller knew it next to the new one. Only after success does
  // the new version take the place of the remembered copy.
  object_->ModifyRecord(int32_t(ref), old.data(), updated.data());
  if (!EngineStatus) return EngineError();
  copies_[int32_t(ref)] = copy;
  return Ok();
}

std::string Driver::Delete(const std::vector<std::string>& w) {
  int64_t ref = 0;
  if (w.size() != 2 || !Number(w[1], ref) || ref < 1 || ref > INT32_MAX) return Fail("usage: delete <ref>");
  std::vector<uint8_t> old;
  std::string answer;
  if (!Saved(int32_t(ref), old, answer)) return answer;
  ClearEngineStatus();
  object_->DeleteRecord(int32_t(ref), old.data());
  if (!EngineStatus) return EngineError();
  // Without this, a later modify of the same number would present the deleted record as the old
  // one.
  copies_.erase(int32_t(ref));
  return Ok();
}

bool Driver::KeyNumber(const std::string& word, int& keyNr, std::string& answer) {
  int64_t k = 0;
  if (!Number(word, k) || k < 1 || k > MaxKeys) {
    answer = Fail("bad key number " + word);
    return false;
  }
  keyNr = int(k);
  return true;
}

// An empty key leaves out the blank as well, so the answer is then just "ok" and the record
// number.
std::string Driver::KeyAnswer(int32_t ref, const uint8_t* key) {
  std::string k = KeyString(key);
  return Ok(std::to_string(ref) + (k.empty() ? "" : " " + k));
}

std::string Driver::Find(const std::vector<std::string>& w, const std::string& rest) {
  int keyNr = 0;
  std::string answer;
  if (w.size() < 2) return Fail("usage: find <keynr> <key>");
  if (!KeyNumber(w[1], keyNr, answer)) return answer;
  std::string text = rest;
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  uint8_t key[KeyTextBytes];
  SetKey(key, text);
  int32_t ref = 0;
  ClearEngineStatus();
  // key and ref come back as the entry that was found, which can be a later one than was asked
  // for. Both are kept as the position for "next" and "prev" on this key.
  object_->SeekKeyAtOrAfter(keyNr, ref, key);
  if (!EngineStatus) return EngineError();
  position_[keyNr] = {ref, std::vector<uint8_t>(key, key + KeyTextBytes)};
  return KeyAnswer(ref, key);
}

// Kind: 1 next, -1 previous, 2 first, -2 last.
std::string Driver::Step(const std::vector<std::string>& w, int kind) {
  int keyNr = 0;
  std::string answer;
  if (w.size() != 2) return Fail("usage: " + w[0] + " <keynr>");
  if (!KeyNumber(w[1], keyNr, answer)) return answer;
  uint8_t key[KeyTextBytes] = {0};
  int32_t ref = 0;
  auto it = position_.find(keyNr);
  // Only "next" and "prev" start from the saved position. Without one they start from an empty key
  // and record 0, as "first" does.
  if ((kind == 1 || kind == -1) && it != position_.end()) {
    ref = it->second.first;
    std::memcpy(key, it->second.second.data(), KeyTextBytes);
  }
  ClearEngineStatus();
  if (kind == 1) {
    object_->StepKeyForward(keyNr, ref, key);
  } else if (kind == -1) {
    object_->StepKeyBack(keyNr, ref, key);
  } else if (kind == 2) {
    object_->SeekKeyAtOrAfter(keyNr, ref, key);
  } else {
    // Past every possible entry, then the one before it.
    std::memset(key + 1, 0xFF, MaxKeyLength);
    key[0] = MaxKeyLength;
    // Entries with equal keys are ordered by record number, so the largest number places the
    // search behind the duplicates of even the highest key.
    ref = INT32_MAX;
    object_->SeekKeyAndRecord(keyNr, ref, key, -1);
  }
  // Returns before the position is changed, so a step that fails at the end leaves the last entry
  // found in place and "prev" continues from there.
  if (!EngineStatus) return EngineError();
  position_[keyNr] = {ref, std::vector<uint8_t>(key, key + KeyTextBytes)};
  return KeyAnswer(ref, key);
}

// Answers the number of used records and then the entries of each key in key order, so three
// records under two keys give "ok 3 3 3".
std::string Driver::Count() {
  ClearEngineStatus();
  std::string r = std::to_string(object_->UsedRecordCount());
  if (!EngineStatus) return EngineError();
  const uint16_t keys = object_->KeyCount();
  for (int k = 1; k <= keys; ++k) {
    int32_t n = 0;
    for (;;) {
      object_->LockWaitMs = 0;
      n = KeyEntryCount(object_->Block, k);
      if (EngineStatus || !object_->RetryLock()) break;
    }
    if (!EngineStatus) return EngineError();
    r += " " + std::to_string(n);
  }
  return Ok(r);
}

std::string Driver::Lock(bool take) {
  ClearEngineStatus();
  if (take)
    object_->WriteLock();
  else
    object_->Unlock();
  if (!EngineStatus) return EngineError();
  return Ok();
}

// Opens the remembered stem with the remembered flags. object_ is replaced only after success, so
// a failure leaves the driver without an open database.
bool Driver::Reopen(std::string& answer) {
  auto obj = std::make_unique<DriverObject>();
  if (!obj->Open(stem_, readOnly_, false, save_, shared_)) {
    answer = EngineError();
    return false;
  }
  object_ = std::move(obj);
  RememberDefinitions();
  if (AfterOpenHook) AfterOpenHook();
  return true;
}

std::string Driver::Reorganise(const std::vector<std::string>& w) {
  int64_t newLen = 0;
  if (w.size() != 2 || !Number(w[1], newLen) || newLen < MinRecordLength || newLen > 65535)
    return Fail("usage: reorganise <newreclen>");
  // The shape has to be read while the block is open, as the old record length and the keys are
  // passed on below.
  RememberDefinitions();
  if (!object_->Close()) return EngineError();
  object_.reset();
  // The copies have the old record length and the positions belong to the old index, so neither
  // can be used after the conversion.
  copies_.clear();
  position_.clear();
  auto obj = std::make_unique<DriverObject>();
  // ConvertRec reads with OldLength and writes with NewLength, and MakeKey falls back on
  // KeyLengths while no block is open. They must be set before the call that uses them.
  obj->OldLength = recLen_;
  obj->NewLength = int32_t(newLen);
  for (int k = 0; k < keyCount_; ++k) obj->KeyLengths[k] = defs_.Keys[k].KeyLength;
  if (!obj->ReorganizeConverting(stem_, recLen_, int32_t(newLen), keyCount_, defs_,
                                 {.AddEmptyKeys = true, .ReadOnly = readOnly_, .SaveMode = save_, .Net = shared_})) {
    // The answer is made first, because Reopen makes engine calls of its own that replace the
    // error.
    std::string a = EngineError();
    // Whatever the outcome, the database is opened again when it can be.
    std::string ignored;
    EngineStatusBlock failure;
    // Saved around Reopen so that the global status afterwards still shows why the reorganisation
    // failed, whether or not the database opened again.
    SaveEngineStatus(failure);
    Reopen(ignored);
    RestoreEngineStatus(failure);
    return a;
  }
  object_ = std::move(obj);
  RememberDefinitions();
  if (AfterOpenHook) AfterOpenHook();
  return Ok();
}

// The record length and key definitions as the files hold them: the data
// header, then the header of each key at the start of its part of page set 0.
bool Driver::DefinitionsFromFiles() {
  std::ifstream dat(stem_ + "." + std::string(DataExtension), std::ios::binary);
  uint8_t h[DataHeaderSize];
  if (!dat.read(reinterpret_cast<char*>(h), DataHeaderSize)) return false;
  const DataHeader d = DecodeDataHeader(h);
  // The files may be the damaged ones a rebuild is meant for, so the header is tested before its
  // key count is used as a loop limit and array index.
  if (d.RecordLength < MinRecordLength || d.RecordLength > 65535 || d.KeyCount < 0 || d.KeyCount > MaxKeys)
    return false;
  KeyDefinitions defs{};
  // An index being rebuilt has its headers written first.
  std::ifstream ix(stem_ + "." + std::string(IndexExtension), std::ios::binary);
  if (!ix) ix.open(stem_ + std::string(RebuildStemSuffix) + "." + std::string(IndexExtension), std::ios::binary);
  // Page set 0 holds one page of each key in turn, and the pages can differ in size. With pages of
  // 512 and 1024 bytes, the headers of keys 1 to 3 lie at 0, 512 and 1536.
  int64_t at = 0;
  for (int k = 0; k < d.KeyCount; ++k) {
    uint8_t kh[KeyHeaderSize];
    if (!ix.seekg(at) || !ix.read(reinterpret_cast<char*>(kh), KeyHeaderSize)) return false;
    const KeyHeader key = DecodeKeyHeader(kh);
    const KeyGeometry g = CheckKeyGeometry(key.PageBytes, key.ItemsPerPage);
    if (g.Code != 0) return false;
    defs.Keys[k].KeyLength = g.KeyLength;
    defs.Keys[k].AllowDuplicates = key.AllowDuplicates != 0;
    at += key.PageBytes;
  }
  // Set only after all the headers have passed, so a failure halfway leaves the remembered
  // definitions as they were.
  recLen_ = d.RecordLength;
  keyCount_ = uint16_t(d.KeyCount);
  defs_ = defs;
  return true;
}

// The shape comes from the first source that has it: the command line, the open database, the
// definitions remembered for this stem, or the files. An open database is closed first and the
// rebuilt one is left open. If the rebuild fails, no database is open, but the stem and shape stay
// for another try.
std::string Driver::Rebuild(const std::vector<std::string>& w) {
  if (stem_.empty()) return Fail("no database to rebuild");
  if (w.size() > 1) {
    if (IsOpen()) return Fail("a database is open");
    std::string answer;
    if (!ParseShape(w, 1, recLen_, keyCount_, defs_, answer)) return answer;
  }
  if (!IsOpen() && recLen_ == 0 && !DefinitionsFromFiles())
    return Fail("the key definitions of " + stem_ + " cannot be read");
  if (IsOpen()) {
    RememberDefinitions();
    if (!object_->Close()) return EngineError();
    object_.reset();
  }
  copies_.clear();
  position_.clear();
  auto obj = std::make_unique<DriverObject>();
  // A rebuild keeps the record length, so both lengths are the same.
  obj->OldLength = obj->NewLength = recLen_;
  for (int k = 0; k < keyCount_; ++k) obj->KeyLengths[k] = defs_.Keys[k].KeyLength;
  if (!obj->Reorganize(stem_, recLen_, keyCount_, defs_,
                       {.AddEmptyKeys = true, .ReadOnly = readOnly_, .SaveMode = save_, .Net = shared_}))
    return EngineError();
  object_ = std::move(obj);
  RememberDefinitions();
  if (AfterOpenHook) AfterOpenHook();
  return Ok();
}

// ---- check -----------------------------------------------------------------------

namespace {

struct Entry {
  std::string Key;
  int32_t Ref;
};

// Sorts in the engine's order by passing the keys to CompareKeys, as the order of std::string
// could differ from it. Equal keys are ordered by record number.
bool EntryLess(const Entry& a, const Entry& b) {
  if (a.Key != b.Key) {
    uint8_t ka[KeyTextBytes], kb[KeyTextBytes];
    SetKey(ka, a.Key);
    SetKey(kb, b.Key);
    return CompareKeys(ka, kb, 0, 0, false) < 0;
  }
  return a.Ref < b.Ref;
}

// Walks one key's tree in order. False with What set when it is unsound.
bool WalkTree(Fileblock* f, int keyNr, int32_t page, int depth, std::set<int32_t>& pages, std::vector<Entry>& out,
              std::string& what) {
  // Appends the entries in key order: first what lies under the left child, then each item
  // followed by what lies under its own child. For a left child L and items A and B with children
  // P and Q, the order is L, A, P, B, Q.
  const FileDescriptor& d = Descriptor(*f, keyNr);
  // The root counts as depth 1. The limit also bounds the recursion when a damaged tree has a long
  // chain of pages.
  if (depth > MaxHeight) {
    what = "key " + std::to_string(keyNr) + ": tree deeper than " + std::to_string(MaxHeight);
    return false;
  }
  // The insert fails for a page already seen, so a loop or a page with two parents is found here
  // and the walk ends. The collected set is needed again for the page free list.
  if (page < 1 || page > d.Highest || !pages.insert(page).second) {
    what = "key " + std::to_string(keyNr) + ": page " + std::to_string(page) + " out of range or reached twice";
    return false;
  }
  PageBuffer* b = nullptr;
  if (!GetPage(f, page, keyNr, b).Ok()) {
    what = "key " + std::to_string(keyNr) + ": page " + std::to_string(page) + " unreadable";
    return false;
  }
  const int count = PageCount(b);
  std::vector<PageItem> items;
  for (int i = 1; i <= count; ++i) items.push_back(GetItem(b, i));
  const int32_t left = PageLeftChild(b);
  // The buffer may be reused by the descent below: copy first.
  if (left != 0 && !WalkTree(f, keyNr, left, depth + 1, pages, out, what)) return false;
  for (const PageItem& it : items) {
    out.push_back({KeyString(it.Key), it.Ref});
    if (it.Child != 0 && !WalkTree(f, keyNr, it.Child, depth + 1, pages, out, what)) return false;
  }
  return true;
}

}  // namespace

// Compares the files with themselves: slots against the data free list, then for each key the tree
// against the keys made from the records, then its pages against the page free list. The first
// fault fills what, which stops the later steps; the lock is still released at the end.
std::string Driver::Check() {
  DriverObject& o = *object_;
  ClearEngineStatus();
  // Held until the end, because a change by another user between two steps would look like damage.
  o.ReadLock();
  if (!EngineStatus) return EngineError();
  std::string what;
  Fileblock* f = o.Block;
  ClearEngineStatus();
  const FileDescriptor& data = Descriptor(*f, 0);
  const int32_t len = data.RecordLength;
  // Records: each slot in use or on the free list exactly once.
  std::vector<int32_t> used;
  std::vector<std::vector<uint8_t>> records;
  std::set<int32_t> freeSlots;
  for (int32_t ref = 1; ref <= data.Highest && what.empty(); ++ref) {
    int32_t lead = 0;
    if (!Report(ReadLeadingLong(f, ref, lead))) {
      what = "record " + std::to_string(ref) + " unreadable";
      break;
    }
    // Zero marks a record in use, whose text is kept for the key test. Other values are links,
    // which the walk of the free list below follows.
    if (lead == 0) {
      std::vector<uint8_t> r(size_t(len), 0);
      if (!Report(ReadRecordEntry(f, ref, r.data()))) {
        what = "record " + std::to_string(ref) + " unreadable";
        break;
      }
      used.push_back(ref);
      records.push_back(std::move(r));
    }
  }
  int32_t link = data.FreeHead;
  int32_t steps = 0;
  while (what.empty() && link != -1) {
    // Stops on a link outside the file, on a slot met before, or after more steps than the header
    // counts, so a damaged list cannot loop for ever.
    if (link < 1 || link > data.Highest || !freeSlots.insert(link).second || ++steps > data.FreeCount) {
      what = "data free list broken at " + std::to_string(link);
      break;
    }
    int32_t next = 0;
    // A slot on the list must hold a link, and the last holds -1. Zero would mean that the list
    // runs into a record in use.
    if (!Report(ReadLeadingLong(f, link, next)) || next == 0) {
      what = "data free list reaches record " + std::to_string(link) + " in use";
      break;
    }
    link = next;
  }
  // With 10 slots, 7 in use and 3 on the list, the sum fits. A slot that is neither in use nor on
  // the list makes the sum fall short of Highest.
  if (what.empty() && (steps != data.FreeCount || int32_t(used.size()) + steps != data.Highest))
    what = "data free list holds " + std::to_string(steps) + " of " + std::to_string(data.FreeCount) +
           " free records; " + std::to_string(used.size()) + " used of " + std::to_string(data.Highest);
  // Keys: the entries the records give, in order, and exact page free lists.
  for (int k = 1; what.empty() && k <= f->KeyCount; ++k) {
    const FileDescriptor& d = Descriptor(*f, k);
    std::vector<Entry> want;
    // A record with too few words gives an empty key and still counts, in line with AddEmptyKeys
    // in the rebuilds.
    for (size_t i = 0; i < used.size(); ++i)
      want.push_back({KeyOfText(RecordText(records[i].data(), len), k, d.KeyLength), used[i]});
    std::sort(want.begin(), want.end(), EntryLess);
    std::vector<Entry> have;
    std::set<int32_t> pages;
    // A root of 0 is an empty tree, which is right only if no records are in use; the comparison
    // of the sizes below finds the other case.
    if (d.Root != 0 && !WalkTree(f, k, d.Root, 1, pages, have, what)) break;
    for (size_t i = 1; i < have.size() && what.empty(); ++i) {
      const bool sameKey = have[i - 1].Key == have[i].Key;
      // Neighbours fail in three cases: the later one sorts first, a unique key occurs twice, or
      // the same record is entered twice under one key.
      if (EntryLess(have[i], have[i - 1]) || (sameKey && !d.AllowDuplicates) ||
          (sameKey && have[i - 1].Ref == have[i].Ref))
        what = "key " + std::to_string(k) + ": entries out of order at " + have[i].Key;
    }
    if (!what.empty()) break;
    if (d.EntryCount != int32_t(have.size())) {
      what = "key " + std::to_string(k) + ": header counts " + std::to_string(d.EntryCount) + " entries, tree holds " +
             std::to_string(have.size());
      break;
    }
    std::vector<Entry> sorted = have;
    std::sort(sorted.begin(), sorted.end(), EntryLess);
    // Equal sizes are needed before the loop below, which uses one index for both lists.
    if (sorted.size() != want.size()) {
      what = "key " + std::to_string(k) + ": " + std::to_string(have.size()) + " entries for " +
             std::to_string(want.size()) + " records";
      break;
    }
    for (size_t i = 0; i < want.size(); ++i) {
      if (sorted[i].Key != want[i].Key || sorted[i].Ref != want[i].Ref) {
        what = "key " + std::to_string(k) + ": entry " + sorted[i].Key + " of record " + std::to_string(sorted[i].Ref) +
               " where record " + std::to_string(want[i].Ref) + " gives " + want[i].Key;
        break;
      }
    }
    if (!what.empty()) break;
    int32_t p = d.FreeHead;
    int32_t n = 0;
    while (p != -1) {
      // pages starts with the pages of the tree and grows with each free one, so a single lookup
      // finds both a free page still used by the tree and a list that loops.
      if (p < 1 || p > d.Highest || pages.count(p) != 0 || ++n > d.FreeCount) {
        what = "key " + std::to_string(k) + ": page free list broken at " + std::to_string(p);
        break;
      }
      pages.insert(p);
      uint8_t l[4];
      // The first 4 bytes of a free page hold the number of the next one, and -1 ends the list.
      if (!Report(ReadFileAt(f->IndexFile, PagePosition(p, f->PageSetSize, d.KeyBase), 4, l))) {
        what = "key " + std::to_string(k) + ": free page " + std::to_string(p) + " unreadable";
        break;
      }
      p = GetLong(l);
    }
    // Each page must be in the tree or on the free list: 5 tree pages and 2 free ones require a
    // Highest of 7. A page in neither place makes the set too small.
    if (what.empty() && (n != d.FreeCount || int32_t(pages.size()) != d.Highest))
      what = "key " + std::to_string(k) + ": " + std::to_string(n) + " free pages of " + std::to_string(d.FreeCount) +
             "; " + std::to_string(pages.size()) + " pages reached of " + std::to_string(d.Highest);
  }
  // Cleared so that the test after Unlock shows the result of the unlock alone and not an error
  // left by the reads above.
  ClearEngineStatus();
  o.Unlock();
  const bool unlockFailed = !EngineStatus;
  // What the check found comes before a failed unlock, as it is what the caller asked for.
  if (!what.empty()) return "error 0 " + what;
  if (unlockFailed) return EngineError();
  return Ok();
}

}  // namespace engine_driver
