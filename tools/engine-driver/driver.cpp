#include "tools/engine-driver/driver.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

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

namespace engine_driver {

namespace {

std::vector<std::string> Words(const std::string& Line) {
    std::vector<std::string> W;
    std::istringstream In(Line);
    std::string S;
    while (In >> S) W.push_back(S);
    return W;
}

bool Number(const std::string& S, int64_t& V) {
    if (S.empty()) return false;
    auto [P, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
    return Ec == std::errc() && P == S.data() + S.size();
}

std::string Fail(const std::string& What) { return "error 0 " + What; }

std::string Ok(const std::string& Result = "") { return Result.empty() ? "ok" : "ok " + Result; }

int32_t MaxText(int32_t RecLen) { return std::min<int32_t>(255, RecLen - 5); }

std::string KeyString(const uint8_t* Key) {
    return std::string(reinterpret_cast<const char*>(Key + 1), std::min<int>(Key[0], MaxKeyLength));
}

void SetKey(uint8_t* Key, const std::string& Text) {
    std::memset(Key, 0, KeyTextBytes);
    const size_t N = std::min<size_t>(Text.size(), MaxKeyLength);
    Key[0] = uint8_t(N);
    std::memcpy(Key + 1, Text.data(), N);
}

}  // namespace

std::string CodeText(int16_t Code) {
    std::string Text = EngineErrorText(Code).str();
    if (!Text.empty()) return Text;
    switch (Code) {
    case ErrTooManyRetries: return "Too Many Retries";
    case ErrRecordModified: return "Record Modified";
    case ErrRecordDeleted: return "Record Deleted";
    case ErrUndoingChanges: return "Error Undoing Changes";
    case ErrObjectOutOfMemory: return "Out Of Memory";
    default: return "";
    }
}

std::string EngineError() {
    if (EngineErrorCode == 0) return Fail("the call failed");
    std::string Text = CodeText(EngineErrorCode);
    std::string A = "error " + std::to_string(EngineErrorCode);
    if (!Text.empty()) A += " " + Text;
    return A;
}

std::string RecordText(const uint8_t* Record, int32_t Length) {
    if (Length < 5) return "";
    const int32_t N = std::min<int32_t>(Record[4], MaxText(Length));
    return std::string(reinterpret_cast<const char*>(Record + 5), size_t(std::max(0, N)));
}

std::vector<uint8_t> MakeRecord(const std::string& Text, int32_t Length) {
    std::vector<uint8_t> R(size_t(std::max(Length, 5)), 0);
    const size_t N = std::min<size_t>(Text.size(), size_t(MaxText(Length)));
    R[4] = uint8_t(N);
    std::memcpy(R.data() + 5, Text.data(), N);
    return R;
}

std::string KeyOfText(const std::string& Text, int KeyNr, int KeyLength) {
    std::vector<std::string> W = Words(Text);
    if (KeyNr < 1 || size_t(KeyNr) > W.size()) return "";
    std::string K = W[size_t(KeyNr) - 1];
    for (char& C : K) C = char(std::toupper(static_cast<unsigned char>(C)));
    if (K.size() > size_t(KeyLength)) K.resize(size_t(KeyLength));
    return K;
}

// ---- the object ---------------------------------------------------------------

platform::Text255 DriverObject::MakeKey(const void* Record, uint16_t KeyNr) {
    int32_t Length = OldLength;
    int KeyLength = KeyNr >= 1 && KeyNr <= MaxKeys ? KeyLengths[KeyNr - 1] : 0;
    if (Block != nullptr) {
        Length = FileblockRecordLength(Block);
        if (KeyNr >= 1 && KeyNr <= Block->KeyCount) KeyLength = Descriptor(*Block, KeyNr).KeyLength;
        ClearEngineStatus();
    }
    const std::string Text = RecordText(static_cast<const uint8_t*>(Record), Length);
    return platform::Text255::Cut(KeyOfText(Text, KeyNr, KeyLength));
}

bool DriverObject::RecordsEqual(const void* A, const void* B) {
    int32_t Length = Block != nullptr ? FileblockRecordLength(Block) : OldLength;
    if (Block != nullptr) ClearEngineStatus();
    return std::memcmp(A, B, size_t(Length)) == 0;
}

bool DriverObject::ConvertRec(void* OldRec, void* NewRec, uint16_t& Length) {
    const uint8_t* Old = static_cast<const uint8_t*>(OldRec);
    if (GetLong(Old) != 0) return false;
    std::vector<uint8_t> R = MakeRecord(RecordText(Old, OldLength), NewLength);
    std::memcpy(NewRec, R.data(), size_t(NewLength));
    Length = uint16_t(NewLength);
    return true;
}

bool DriverObject::RetryLock() {
    if (EngineStatus) return false;
    if (EngineErrorKind() != ErrorKindLocked) return false;
    if (LockWaitMs < DriverLockWaitLimit) {
        int32_t W = int32_t(platform::Random(uint32_t(LockRetryDelayMs))) + 1;
        if (LockWaitMs + W > DriverLockWaitLimit) W = DriverLockWaitLimit - LockWaitMs;
        LockRetryPause(W);
        LockWaitMs += W;
        return true;
    }
    EngineErrorCode = ErrTooManyRetries;
    ReportDbError();
    return false;
}

// ---- the driver ----------------------------------------------------------------

Driver::Driver() = default;
Driver::~Driver() { Finish(); }

void Driver::Finish() {
    if (Object_ && Object_->Block != nullptr) Object_->Close();
    Object_.reset();
}

bool Driver::IsOpen() const { return Object_ && Object_->Block != nullptr; }

std::string Driver::Execute(const std::string& RawLine) {
    std::string Line = RawLine;
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.pop_back();
    const std::vector<std::string> W = Words(Line);
    if (W.empty()) return Fail("empty command");
    const std::string& C = W[0];
    // The text of add and modify: the rest of the line after the command
    // (and after the record number).
    auto RestAfter = [&](size_t Skip) {
        size_t P = Line.find_first_not_of(' ');
        for (size_t I = 0; I < Skip && P != std::string::npos; ++I) {
            P = Line.find(' ', P);
            if (P == std::string::npos) return std::string();
            if (I + 1 < Skip) P = Line.find_first_not_of(' ', P);
        }
        return P == std::string::npos ? std::string() : Line.substr(P + 1);
    };
    if (C == "text") {
        int64_t Code = 0;
        if (W.size() != 2 || !Number(W[1], Code) || Code < INT16_MIN || Code > INT16_MAX)
            return Fail("usage: text <code>");
        return Ok(CodeText(int16_t(Code)));
    }
    if (C == "start") return Start(W);
    if (!EngineStarted) return "error " + std::to_string(ErrNotStarted) + " " + EngineErrorText(ErrNotStarted).str();
    if (C == "create") return Create(W);
    if (C == "open") return Open(W);
    if (C == "rebuild") return Rebuild(W);
    if (!IsOpen()) {
        if (C == "close" || C == "add" || C == "read" || C == "modify" || C == "delete" || C == "find" ||
            C == "next" || C == "prev" || C == "first" || C == "last" || C == "count" || C == "lock" ||
            C == "unlock" || C == "reorganise" || C == "check")
            return Fail("no database is open");
        return Fail("unknown command " + C);
    }
    if (C == "close") return Close();
    if (C == "add") return Add(RestAfter(1));
    if (C == "read") return Read(W);
    if (C == "modify") return Modify(W, RestAfter(2));
    if (C == "delete") return Delete(W);
    if (C == "find") return Find(W, RestAfter(2));
    if (C == "next") return Step(W, 1);
    if (C == "prev") return Step(W, -1);
    if (C == "first") return Step(W, 2);
    if (C == "last") return Step(W, -2);
    if (C == "count") return Count();
    if (C == "lock") return Lock(true);
    if (C == "unlock") return Lock(false);
    if (C == "reorganise") return Reorganise(W);
    if (C == "check") return Check();
    return Fail("unknown command " + C);
}

std::string Driver::Start(const std::vector<std::string>& W) {
    if (W.size() < 2 || W.size() > 3) return Fail("usage: start <none|novell|msnet> [<pages>]");
    uint8_t Type = 0;
    if (W[1] == "none")
        Type = NONET;
    else if (W[1] == "novell")
        Type = NOVELL;
    else if (W[1] == "msnet")
        Type = MSNET;
    else
        return Fail("unknown network type " + W[1]);
    int64_t Pages = MaxHeight;
    if (W.size() == 3 && (!Number(W[2], Pages) || Pages < 0 || Pages > 65535)) return Fail("bad page count " + W[2]);
    if (Pages < MaxHeight) {
        SetEngineError(ErrPageBufferTooSmall);
        return EngineError();
    }
    InitEngine(Type, int32_t(MinimumPoolRequest), 0);
    if (!EngineStatus) return EngineError();
    if (Pages > MaxHeight) AddHeapPages(uint32_t(Pages));
    return Ok();
}

// "<reclen> <keylen>[u] ..." from word From on.
static bool ParseShape(const std::vector<std::string>& W, size_t From, int32_t& RecLen, uint16_t& Keys, KeyDefinitions& Defs,
                       std::string& Answer) {
    int64_t L = 0;
    if (!Number(W[From], L) || L < MinRecordLength || L > 65535) {
        Answer = Fail("bad record length " + W[From]);
        return false;
    }
    RecLen = int32_t(L);
    if (W.size() - From - 1 > size_t(MaxKeys)) {
        Answer = Fail("too many keys");
        return false;
    }
    Defs = KeyDefinitions{};
    for (size_t I = From + 1; I < W.size(); ++I) {
        std::string S = W[I];
        bool Unique = !S.empty() && S.back() == 'u';
        if (Unique) S.pop_back();
        if (!Number(S, L) || L < 1 || L > MaxKeyLength) {
            Answer = Fail("bad key length " + W[I]);
            return false;
        }
        Defs.Keys[I - From - 1].KeyLength = uint8_t(L);
        Defs.Keys[I - From - 1].AllowDuplicates = !Unique;
    }
    Keys = uint16_t(W.size() - From - 1);
    return true;
}

std::string Driver::Create(const std::vector<std::string>& W) {
    if (IsOpen()) return Fail("a database is open");
    if (W.size() < 3) return Fail("usage: create <stem> <reclen> <keylen>[u] ...");
    int32_t RecLen = 0;
    uint16_t Keys = 0;
    KeyDefinitions Defs{};
    std::string Answer;
    if (!ParseShape(W, 2, RecLen, Keys, Defs, Answer)) return Answer;
    auto Obj = std::make_unique<DriverObject>();
    if (!Obj->Create(W[1], RecLen, Keys, Defs, false, false, false, false)) {
        std::string A = EngineError();
        return A;
    }
    Object_ = std::move(Obj);
    Stem_ = W[1];
    ReadOnly_ = Save_ = Shared_ = false;
    RememberDefinitions();
    // Created to be opened by the caller with the flags it wants.
    Object_->Close();
    Object_.reset();
    if (!EngineStatus) return EngineError();
    return Ok();
}

void Driver::RememberDefinitions() {
    Fileblock* B = Object_->Block;
    RecLen_ = FileblockRecordLength(B);
    KeyCount_ = B->KeyCount;
    Defs_ = KeyDefinitions{};
    for (int K = 1; K <= KeyCount_; ++K) {
        Defs_.Keys[K - 1].KeyLength = Descriptor(*B, K).KeyLength;
        Defs_.Keys[K - 1].AllowDuplicates = Descriptor(*B, K).AllowDuplicates;
    }
    ClearEngineStatus();
}

std::string Driver::Open(const std::vector<std::string>& W) {
    if (IsOpen()) return Fail("a database is open");
    if (W.size() < 2) return Fail("usage: open <stem> [save] [shared] [readonly]");
    bool Save = false, Shared = false, ReadOnly = false;
    for (size_t I = 2; I < W.size(); ++I) {
        if (W[I] == "save")
            Save = true;
        else if (W[I] == "shared")
            Shared = true;
        else if (W[I] == "readonly")
            ReadOnly = true;
        else
            return Fail("unknown open flag " + W[I]);
    }
    auto Obj = std::make_unique<DriverObject>();
    const bool Opened = Obj->Open(W[1], ReadOnly, false, Save, Shared);
    // A database that cannot be opened is the one a rebuild then works on.
    if (Stem_ != W[1]) {
        KeyCount_ = 0;
        RecLen_ = 0;
    }
    Stem_ = W[1];
    ReadOnly_ = ReadOnly;
    Save_ = Save;
    Shared_ = Shared;
    if (!Opened) return EngineError();
    Object_ = std::move(Obj);
    RememberDefinitions();
    Copies_.clear();
    Position_.clear();
    if (AfterOpenHook) AfterOpenHook();
    return Ok();
}

std::string Driver::Close() {
    if (!Object_->Close()) return EngineError();
    Object_.reset();
    Copies_.clear();
    Position_.clear();
    return Ok();
}

std::string Driver::Add(const std::string& Text) {
    const int32_t Len = FileblockRecordLength(Object_->Block);
    if (int32_t(Text.size()) > MaxText(Len)) return Fail("text longer than " + std::to_string(MaxText(Len)));
    std::vector<uint8_t> R = MakeRecord(Text, Len);
    std::vector<uint8_t> Copy = R;
    int32_t Ref = 0;
    ClearEngineStatus();
    Object_->AddRecord(Ref, R.data());
    if (!EngineStatus) return EngineError();
    Copies_[Ref] = Copy;
    return Ok(std::to_string(Ref));
}

std::string Driver::Read(const std::vector<std::string>& W) {
    int64_t Ref = 0;
    if (W.size() != 2 || !Number(W[1], Ref) || Ref < 0 || Ref > INT32_MAX) return Fail("usage: read <ref>");
    const int32_t Len = FileblockRecordLength(Object_->Block);
    std::vector<uint8_t> R(size_t(Len), 0);
    ClearEngineStatus();
    Object_->FetchRecord(int32_t(Ref), R.data());
    if (!EngineStatus) return EngineError();
    if (Object_->RecordDeleted(R.data())) {
        SetEngineError(ErrRecordDeleted);
        return EngineError();
    }
    Copies_[int32_t(Ref)] = R;
    return Ok(RecordText(R.data(), Len));
}

bool Driver::Saved(int32_t Ref, std::vector<uint8_t>& Copy, std::string& Answer) {
    auto It = Copies_.find(Ref);
    if (It != Copies_.end()) {
        Copy = It->second;
        return true;
    }
    // Never read here: the stored record is the one the caller means.
    Copy.assign(size_t(FileblockRecordLength(Object_->Block)), 0);
    ClearEngineStatus();
    Object_->FetchRecord(Ref, Copy.data());
    if (!EngineStatus) {
        Answer = EngineError();
        return false;
    }
    return true;
}

std::string Driver::Modify(const std::vector<std::string>& W, const std::string& Text) {
    int64_t Ref = 0;
    if (W.size() < 2 || !Number(W[1], Ref) || Ref < 1 || Ref > INT32_MAX) return Fail("usage: modify <ref> <text>");
    const int32_t Len = FileblockRecordLength(Object_->Block);
    if (int32_t(Text.size()) > MaxText(Len)) return Fail("text longer than " + std::to_string(MaxText(Len)));
    std::vector<uint8_t> Old;
    std::string Answer;
    if (!Saved(int32_t(Ref), Old, Answer)) return Answer;
    std::vector<uint8_t> New = MakeRecord(Text, Len);
    std::vector<uint8_t> Copy = New;
    ClearEngineStatus();
    Object_->ModifyRecord(int32_t(Ref), Old.data(), New.data());
    if (!EngineStatus) return EngineError();
    Copies_[int32_t(Ref)] = Copy;
    return Ok();
}

std::string Driver::Delete(const std::vector<std::string>& W) {
    int64_t Ref = 0;
    if (W.size() != 2 || !Number(W[1], Ref) || Ref < 1 || Ref > INT32_MAX) return Fail("usage: delete <ref>");
    std::vector<uint8_t> Old;
    std::string Answer;
    if (!Saved(int32_t(Ref), Old, Answer)) return Answer;
    ClearEngineStatus();
    Object_->DeleteRecord(int32_t(Ref), Old.data());
    if (!EngineStatus) return EngineError();
    Copies_.erase(int32_t(Ref));
    return Ok();
}

bool Driver::KeyNumber(const std::string& Word, int& KeyNr, std::string& Answer) {
    int64_t K = 0;
    if (!Number(Word, K) || K < 1 || K > MaxKeys) {
        Answer = Fail("bad key number " + Word);
        return false;
    }
    KeyNr = int(K);
    return true;
}

std::string Driver::KeyAnswer(int32_t Ref, const uint8_t* Key) {
    std::string K = KeyString(Key);
    return Ok(std::to_string(Ref) + (K.empty() ? "" : " " + K));
}

std::string Driver::Find(const std::vector<std::string>& W, const std::string& Rest) {
    int KeyNr = 0;
    std::string Answer;
    if (W.size() < 2) return Fail("usage: find <keynr> <key>");
    if (!KeyNumber(W[1], KeyNr, Answer)) return Answer;
    std::string Text = Rest;
    for (char& C : Text) C = char(std::toupper(static_cast<unsigned char>(C)));
    uint8_t Key[KeyTextBytes];
    SetKey(Key, Text);
    int32_t Ref = 0;
    ClearEngineStatus();
    Object_->SeekKeyAtOrAfter(KeyNr, Ref, Key);
    if (!EngineStatus) return EngineError();
    Position_[KeyNr] = {Ref, std::vector<uint8_t>(Key, Key + KeyTextBytes)};
    return KeyAnswer(Ref, Key);
}

// Kind: 1 next, -1 previous, 2 first, -2 last.
std::string Driver::Step(const std::vector<std::string>& W, int Kind) {
    int KeyNr = 0;
    std::string Answer;
    if (W.size() != 2) return Fail("usage: " + W[0] + " <keynr>");
    if (!KeyNumber(W[1], KeyNr, Answer)) return Answer;
    uint8_t Key[KeyTextBytes] = {0};
    int32_t Ref = 0;
    auto It = Position_.find(KeyNr);
    if ((Kind == 1 || Kind == -1) && It != Position_.end()) {
        Ref = It->second.first;
        std::memcpy(Key, It->second.second.data(), KeyTextBytes);
    }
    ClearEngineStatus();
    if (Kind == 1) {
        Object_->StepKeyForward(KeyNr, Ref, Key);
    } else if (Kind == -1) {
        Object_->StepKeyBack(KeyNr, Ref, Key);
    } else if (Kind == 2) {
        Object_->SeekKeyAtOrAfter(KeyNr, Ref, Key);
    } else {
        // Past every possible entry, then the one before it.
        std::memset(Key + 1, 0xFF, MaxKeyLength);
        Key[0] = MaxKeyLength;
        Ref = INT32_MAX;
        Object_->SeekKeyAndRecord(KeyNr, Ref, Key, -1);
    }
    if (!EngineStatus) return EngineError();
    Position_[KeyNr] = {Ref, std::vector<uint8_t>(Key, Key + KeyTextBytes)};
    return KeyAnswer(Ref, Key);
}

std::string Driver::Count() {
    ClearEngineStatus();
    std::string R = std::to_string(Object_->UsedRecordCount());
    if (!EngineStatus) return EngineError();
    const uint16_t Keys = Object_->KeyCount();
    for (int K = 1; K <= Keys; ++K) {
        int32_t N = 0;
        for (;;) {
            Object_->LockWaitMs = 0;
            N = KeyEntryCount(Object_->Block, K);
            if (EngineStatus || !Object_->RetryLock()) break;
        }
        if (!EngineStatus) return EngineError();
        R += " " + std::to_string(N);
    }
    return Ok(R);
}

std::string Driver::Lock(bool Take) {
    ClearEngineStatus();
    if (Take)
        Object_->WriteLock();
    else
        Object_->Unlock();
    if (!EngineStatus) return EngineError();
    return Ok();
}

bool Driver::Reopen(std::string& Answer) {
    auto Obj = std::make_unique<DriverObject>();
    if (!Obj->Open(Stem_, ReadOnly_, false, Save_, Shared_)) {
        Answer = EngineError();
        return false;
    }
    Object_ = std::move(Obj);
    RememberDefinitions();
    if (AfterOpenHook) AfterOpenHook();
    return true;
}

std::string Driver::Reorganise(const std::vector<std::string>& W) {
    int64_t NewLen = 0;
    if (W.size() != 2 || !Number(W[1], NewLen) || NewLen < MinRecordLength || NewLen > 65535)
        return Fail("usage: reorganise <newreclen>");
    RememberDefinitions();
    if (!Object_->Close()) return EngineError();
    Object_.reset();
    Copies_.clear();
    Position_.clear();
    auto Obj = std::make_unique<DriverObject>();
    Obj->OldLength = RecLen_;
    Obj->NewLength = int32_t(NewLen);
    for (int K = 0; K < KeyCount_; ++K) Obj->KeyLengths[K] = Defs_.Keys[K].KeyLength;
    if (!Obj->ReorganizeConverting(Stem_, RecLen_, int32_t(NewLen), KeyCount_, Defs_, true, ReadOnly_, false, Save_,
                                   Shared_)) {
        std::string A = EngineError();
        // Whatever the outcome, the database is opened again when it can be.
        std::string Ignored;
        EngineStatusBlock Failure;
        SaveEngineStatus(Failure);
        Reopen(Ignored);
        RestoreEngineStatus(Failure);
        return A;
    }
    Object_ = std::move(Obj);
    RememberDefinitions();
    if (AfterOpenHook) AfterOpenHook();
    return Ok();
}

// The record length and key definitions as the files hold them: the data
// header, then the header of each key at the start of its part of page set 0.
bool Driver::DefinitionsFromFiles() {
    std::ifstream Dat(Stem_ + "." + std::string(DataExtension), std::ios::binary);
    uint8_t H[DataHeaderSize];
    if (!Dat.read(reinterpret_cast<char*>(H), DataHeaderSize)) return false;
    const DataHeader D = DecodeDataHeader(H);
    if (D.RecordLength < MinRecordLength || D.RecordLength > 65535 || D.KeyCount < 0 || D.KeyCount > MaxKeys)
        return false;
    KeyDefinitions Defs{};
    // An index being rebuilt has its headers written first.
    std::ifstream Ix(Stem_ + "." + std::string(IndexExtension), std::ios::binary);
    if (!Ix) Ix.open(Stem_ + std::string(RebuildStemSuffix) + "." + std::string(IndexExtension), std::ios::binary);
    int64_t At = 0;
    for (int K = 0; K < D.KeyCount; ++K) {
        uint8_t KH[KeyHeaderSize];
        if (!Ix.seekg(At) || !Ix.read(reinterpret_cast<char*>(KH), KeyHeaderSize)) return false;
        const KeyHeader Key = DecodeKeyHeader(KH);
        const KeyGeometry G = CheckKeyGeometry(Key.PageBytes, Key.ItemsPerPage);
        if (G.Code != 0) return false;
        Defs.Keys[K].KeyLength = G.KeyLength;
        Defs.Keys[K].AllowDuplicates = Key.AllowDuplicates != 0;
        At += Key.PageBytes;
    }
    RecLen_ = D.RecordLength;
    KeyCount_ = uint16_t(D.KeyCount);
    Defs_ = Defs;
    return true;
}

std::string Driver::Rebuild(const std::vector<std::string>& W) {
    if (Stem_.empty()) return Fail("no database to rebuild");
    if (W.size() > 1) {
        if (IsOpen()) return Fail("a database is open");
        std::string Answer;
        if (!ParseShape(W, 1, RecLen_, KeyCount_, Defs_, Answer)) return Answer;
    }
    if (!IsOpen() && RecLen_ == 0 && !DefinitionsFromFiles())
        return Fail("the key definitions of " + Stem_ + " cannot be read");
    if (IsOpen()) {
        RememberDefinitions();
        if (!Object_->Close()) return EngineError();
        Object_.reset();
    }
    Copies_.clear();
    Position_.clear();
    auto Obj = std::make_unique<DriverObject>();
    Obj->OldLength = Obj->NewLength = RecLen_;
    for (int K = 0; K < KeyCount_; ++K) Obj->KeyLengths[K] = Defs_.Keys[K].KeyLength;
    if (!Obj->Reorganize(Stem_, RecLen_, KeyCount_, Defs_, true, ReadOnly_, false, Save_, Shared_))
        return EngineError();
    Object_ = std::move(Obj);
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

bool EntryLess(const Entry& A, const Entry& B) {
    if (A.Key != B.Key) {
        uint8_t KA[KeyTextBytes], KB[KeyTextBytes];
        SetKey(KA, A.Key);
        SetKey(KB, B.Key);
        return CompareKeys(KA, KB, 0, 0, false) < 0;
    }
    return A.Ref < B.Ref;
}

// Walks one key's tree in order. False with What set when it is unsound.
bool WalkTree(Fileblock* F, int KeyNr, int32_t Page, int Depth, std::set<int32_t>& Pages, std::vector<Entry>& Out,
              std::string& What) {
    const FileDescriptor& D = Descriptor(*F, KeyNr);
    if (Depth > MaxHeight) {
        What = "key " + std::to_string(KeyNr) + ": tree deeper than " + std::to_string(MaxHeight);
        return false;
    }
    if (Page < 1 || Page > D.Highest || !Pages.insert(Page).second) {
        What = "key " + std::to_string(KeyNr) + ": page " + std::to_string(Page) + " out of range or reached twice";
        return false;
    }
    PageBuffer* B = nullptr;
    if (!GetPage(F, Page, KeyNr, B)) {
        What = "key " + std::to_string(KeyNr) + ": page " + std::to_string(Page) + " unreadable";
        return false;
    }
    const int Count = PageCount(B);
    std::vector<PageItem> Items;
    for (int I = 1; I <= Count; ++I) Items.push_back(GetItem(B, I));
    const int32_t Left = PageLeftChild(B);
    // The buffer may be reused by the descent below: copy first.
    if (Left != 0 && !WalkTree(F, KeyNr, Left, Depth + 1, Pages, Out, What)) return false;
    for (const PageItem& It : Items) {
        Out.push_back({KeyString(It.Key), It.Ref});
        if (It.Child != 0 && !WalkTree(F, KeyNr, It.Child, Depth + 1, Pages, Out, What)) return false;
    }
    return true;
}

}  // namespace

std::string Driver::Check() {
    DriverObject& O = *Object_;
    ClearEngineStatus();
    O.ReadLock();
    if (!EngineStatus) return EngineError();
    std::string What;
    Fileblock* F = O.Block;
    ClearEngineStatus();
    const FileDescriptor& Data = Descriptor(*F, 0);
    const int32_t Len = Data.RecordLength;
    // Records: each slot in use or on the free list exactly once.
    std::vector<int32_t> Used;
    std::vector<std::vector<uint8_t>> Records;
    std::set<int32_t> FreeSlots;
    for (int32_t Ref = 1; Ref <= Data.Highest && What.empty(); ++Ref) {
        int32_t Lead = 0;
        if (!ReadLeadingLong(F, Ref, Lead)) {
            What = "record " + std::to_string(Ref) + " unreadable";
            break;
        }
        if (Lead == 0) {
            std::vector<uint8_t> R(size_t(Len), 0);
            if (!ReadRecordEntry(F, Ref, R.data())) {
                What = "record " + std::to_string(Ref) + " unreadable";
                break;
            }
            Used.push_back(Ref);
            Records.push_back(std::move(R));
        }
    }
    int32_t Link = Data.FreeHead;
    int32_t Steps = 0;
    while (What.empty() && Link != -1) {
        if (Link < 1 || Link > Data.Highest || !FreeSlots.insert(Link).second || ++Steps > Data.FreeCount) {
            What = "data free list broken at " + std::to_string(Link);
            break;
        }
        int32_t Next = 0;
        if (!ReadLeadingLong(F, Link, Next) || Next == 0) {
            What = "data free list reaches record " + std::to_string(Link) + " in use";
            break;
        }
        Link = Next;
    }
    if (What.empty() && (Steps != Data.FreeCount || int32_t(Used.size()) + Steps != Data.Highest))
        What = "data free list holds " + std::to_string(Steps) + " of " + std::to_string(Data.FreeCount) +
               " free records; " + std::to_string(Used.size()) + " used of " + std::to_string(Data.Highest);
    // Keys: the entries the records give, in order, and exact page free lists.
    for (int K = 1; What.empty() && K <= F->KeyCount; ++K) {
        const FileDescriptor& D = Descriptor(*F, K);
        std::vector<Entry> Want;
        for (size_t I = 0; I < Used.size(); ++I)
            Want.push_back({KeyOfText(RecordText(Records[I].data(), Len), K, D.KeyLength), Used[I]});
        std::sort(Want.begin(), Want.end(), EntryLess);
        std::vector<Entry> Have;
        std::set<int32_t> Pages;
        if (D.Root != 0 && !WalkTree(F, K, D.Root, 1, Pages, Have, What)) break;
        for (size_t I = 1; I < Have.size() && What.empty(); ++I) {
            const bool SameKey = Have[I - 1].Key == Have[I].Key;
            if (EntryLess(Have[I], Have[I - 1]) || (SameKey && !D.AllowDuplicates) ||
                (SameKey && Have[I - 1].Ref == Have[I].Ref))
                What = "key " + std::to_string(K) + ": entries out of order at " + Have[I].Key;
        }
        if (!What.empty()) break;
        if (D.EntryCount != int32_t(Have.size())) {
            What = "key " + std::to_string(K) + ": header counts " + std::to_string(D.EntryCount) + " entries, tree holds " +
                   std::to_string(Have.size());
            break;
        }
        std::vector<Entry> Sorted = Have;
        std::sort(Sorted.begin(), Sorted.end(), EntryLess);
        if (Sorted.size() != Want.size()) {
            What = "key " + std::to_string(K) + ": " + std::to_string(Have.size()) + " entries for " +
                   std::to_string(Want.size()) + " records";
            break;
        }
        for (size_t I = 0; I < Want.size(); ++I) {
            if (Sorted[I].Key != Want[I].Key || Sorted[I].Ref != Want[I].Ref) {
                What = "key " + std::to_string(K) + ": entry " + Sorted[I].Key + " of record " +
                       std::to_string(Sorted[I].Ref) + " where record " + std::to_string(Want[I].Ref) + " gives " +
                       Want[I].Key;
                break;
            }
        }
        if (!What.empty()) break;
        int32_t P = D.FreeHead;
        int32_t N = 0;
        while (P != -1) {
            if (P < 1 || P > D.Highest || Pages.count(P) != 0 || ++N > D.FreeCount) {
                What = "key " + std::to_string(K) + ": page free list broken at " + std::to_string(P);
                break;
            }
            Pages.insert(P);
            uint8_t L[4];
            if (!ReadFileAt(F->IndexFile, PagePosition(P, F->PageSetSize, D.KeyBase), 4, L)) {
                What = "key " + std::to_string(K) + ": free page " + std::to_string(P) + " unreadable";
                break;
            }
            P = GetLong(L);
        }
        if (What.empty() && (N != D.FreeCount || int32_t(Pages.size()) != D.Highest))
            What = "key " + std::to_string(K) + ": " + std::to_string(N) + " free pages of " +
                   std::to_string(D.FreeCount) + "; " + std::to_string(Pages.size()) + " pages reached of " +
                   std::to_string(D.Highest);
    }
    ClearEngineStatus();
    O.Unlock();
    const bool UnlockFailed = !EngineStatus;
    if (!What.empty()) return "error 0 " + What;
    if (UnlockFailed) return EngineError();
    return Ok();
}

}  // namespace engine_driver
