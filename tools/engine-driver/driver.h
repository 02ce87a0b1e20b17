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

class DriverObject : public FileblockObject {
public:
    platform::Text255 MakeKey(const void* Record, uint16_t KeyNr) override;
    bool RecordsEqual(const void* A, const void* B) override;
    bool ConvertRec(void* OldRec, void* NewRec, uint16_t& Length) override;
    bool RetryLock() override;
    void ShowRebuildProgress(uint16_t, int32_t, int32_t, void*, uint16_t) override {}
    void ReportDbError() override {}

    // Lengths used by MakeKey and ConvertRec while no Fileblock is open.
    int32_t OldLength = 0;
    int32_t NewLength = 0;
    uint8_t KeyLengths[MaxKeys] = {};
};

// The text a record holds, and a record of Length bytes holding Text.
std::string RecordText(const uint8_t* Record, int32_t Length);
std::vector<uint8_t> MakeRecord(const std::string& Text, int32_t Length);
// The k-th (1-based) blank-separated word, upper-cased, cut to KeyLength.
std::string KeyOfText(const std::string& Text, int KeyNr, int KeyLength);

class Driver {
public:
    Driver();
    ~Driver();
    // One command; the answer without its line end.
    std::string Execute(const std::string& Line);
    // Closes what is open (end of input).
    void Finish();
    // Called after every successful open (the crash hook arms itself there).
    void (*AfterOpenHook)() = nullptr;

private:
    std::string Start(const std::vector<std::string>& W);
    std::string Create(const std::vector<std::string>& W);
    std::string Open(const std::vector<std::string>& W);
    std::string Close();
    std::string Add(const std::string& Text);
    std::string Read(const std::vector<std::string>& W);
    std::string Modify(const std::vector<std::string>& W, const std::string& Rest);
    std::string Delete(const std::vector<std::string>& W);
    std::string Find(const std::vector<std::string>& W, const std::string& Rest);
    std::string Step(const std::vector<std::string>& W, int Kind);
    std::string Count();
    std::string Lock(bool Take);
    std::string Reorganise(const std::vector<std::string>& W);
    std::string Rebuild(const std::vector<std::string>& W);
    std::string Check();

    bool IsOpen() const;
    bool KeyNumber(const std::string& Word, int& KeyNr, std::string& Answer);
    bool Saved(int32_t Ref, std::vector<uint8_t>& Copy, std::string& Answer);
    void RememberDefinitions();
    bool DefinitionsFromFiles();
    bool Reopen(std::string& Answer);
    std::string KeyAnswer(int32_t Ref, const uint8_t* Key);

    std::unique_ptr<DriverObject> Object_;
    // What the last open or create used, for a rebuild of a database that
    // cannot be opened.
    std::string Stem_;
    bool ReadOnly_ = false, Save_ = false, Shared_ = false;
    int32_t RecLen_ = 0;
    uint16_t KeyCount_ = 0;
    KeyDefinitions Defs_{};
    // The copy of each record the driver read, added or changed last.
    std::map<int32_t, std::vector<uint8_t>> Copies_;
    // The last entry each key stepped to.
    std::map<int, std::pair<int32_t, std::vector<uint8_t>>> Position_;
};

// The text of a code: the engine's, or the object layer's for ErrTooManyRetries to ErrObjectOutOfMemory.
std::string CodeText(int16_t Code);
// The answer for a failure held in the engine's status words.
std::string EngineError();

}  // namespace engine_driver
