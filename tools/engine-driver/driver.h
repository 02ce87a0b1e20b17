// The engine driver: one command line in, one answer line out, working on one
// database through a FileblockObject as the application does.
//
// Records: the engine's 4-byte field, then a text (a length byte and at most
// RecLen - 5 characters), the rest zeros. Key k is the k-th blank-separated
// word of the text, upper-cased and cut to the key's length.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/fileblockobject.h"
#include "engine/lifecycle.h"

namespace engine_driver {

// What the driver's RetryLock may wait in all, as the protected-mode program.
constexpr int32_t DriverLockWaitLimit = 1500;

class DriverObject : public engine::FileblockObject {
 public:
  platform::Text255 MakeKey(const void* record, uint16_t keyNr) override;
  bool RecordsEqual(const void* a, const void* b) override;
  bool ConvertRec(void* oldRec, void* newRec, uint16_t& length) override;
  bool RetryLock() override;
  void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
  void ReportDbError() override {}

  // Lengths used by MakeKey and ConvertRec while no Fileblock is open.
  int32_t OldLength = 0;
  int32_t NewLength = 0;
  uint8_t KeyLengths[engine::MaxKeys] = {};
};

// The text a record holds, and a record of Length bytes holding Text.
std::string RecordText(const uint8_t* record, int32_t length);
std::vector<uint8_t> MakeRecord(const std::string& text, int32_t length);
// The k-th (1-based) blank-separated word, upper-cased, cut to KeyLength.
std::string KeyOfText(const std::string& text, int keyNr, int keyLength);

class Driver {
 public:
  Driver();
  ~Driver();
  // One command; the answer without its line end.
  std::string Execute(const std::string& line);
  // Closes what is open (end of input).
  void Finish();
  // Called after every successful open (the crash hook arms itself there).
  void (*AfterOpenHook)() = nullptr;

 private:
  std::string Start(const std::vector<std::string>& w);
  std::string Create(const std::vector<std::string>& w);
  std::string Open(const std::vector<std::string>& w);
  std::string Close();
  std::string Add(const std::string& text);
  std::string Read(const std::vector<std::string>& w);
  std::string Modify(const std::vector<std::string>& w, const std::string& rest);
  std::string Delete(const std::vector<std::string>& w);
  std::string Find(const std::vector<std::string>& w, const std::string& rest);
  std::string Step(const std::vector<std::string>& w, int kind);
  std::string Count();
  std::string Lock(bool take);
  std::string Reorganise(const std::vector<std::string>& w);
  std::string Rebuild(const std::vector<std::string>& w);
  std::string Check();

  bool IsOpen() const;
  bool KeyNumber(const std::string& word, int& keyNr, std::string& answer);
  bool Saved(int32_t ref, std::vector<uint8_t>& copy, std::string& answer);
  void RememberDefinitions();
  bool DefinitionsFromFiles();
  bool Reopen(std::string& answer);
  std::string KeyAnswer(int32_t ref, const uint8_t* key);

  std::unique_ptr<DriverObject> object_;
  // What the last open or create used, for a rebuild of a database that
  // cannot be opened.
  std::string stem_;
  bool readOnly_ = false, save_ = false, shared_ = false;
  int32_t recLen_ = 0;
  uint16_t keyCount_ = 0;
  engine::KeyDefinitions defs_{};
  // The copy of each record the driver read, added or changed last.
  std::map<int32_t, std::vector<uint8_t>> copies_;
  // The last entry each key stepped to.
  std::map<int, std::pair<int32_t, std::vector<uint8_t>>> position_;
};

// The answer for a failure held in the engine's status words.
std::string EngineError();

}  // namespace engine_driver
