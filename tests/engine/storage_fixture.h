// Test fixture for the storage routines: databases made in a temporary
// directory as the create makes them, opened as the open does (with the dialog
// file's classification and the replay of a journal found there), the entry
// points' save-mode ending of a change, and a snapshot of everything that is
// significant in the files, to compare a database before a change with the
// same database after the change was undone.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/btree.h"
#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/keypages.h"
#include "engine/pagecache.h"
#include "engine/records.h"
#include "engine/status.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

namespace storage_test {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir() {
        // Memory-backed when there is one: the journal tests commit a lot.
        std::filesystem::path Base =
            std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
        std::string Pattern = (Base / "storage_test_XXXXXX").string();
        std::vector<char> Buf(Pattern.begin(), Pattern.end());
        Buf.push_back('\0');
        if (mkdtemp(Buf.data()) != nullptr) Path = Buf.data();
    }
    ~TempDir() {
        std::error_code Ec;
        if (!Path.empty()) std::filesystem::remove_all(Path, Ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path;
};

inline Bytes ReadWhole(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& Path, const Bytes& B) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
}

// A key text: length byte, then the characters.
struct KeyText {
    uint8_t B[KeyTextBytes] = {0};
    explicit KeyText(const std::string& S = "") {
        B[0] = uint8_t(S.size() > size_t(MaxKeyLength) ? MaxKeyLength : S.size());
        for (int I = 0; I < B[0]; ++I) B[I + 1] = uint8_t(S[size_t(I)]);
    }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(B + 1), B[0]); }
};

struct KeySpec {
    uint8_t Length = 10;
    bool Duplicates = true;
};

// The pool of page buffers for one test.
class Pool {
public:
    Pool() { BuildPagePool(MinimumPoolRequest, 0); }
    ~Pool() { FreePagePool(); }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
};

// Writes a database's files as the create does: the data file as record 0
// with its header, the index file as page set 0 with the key headers.
inline bool CreateFiles(const std::string& Stem, int32_t RecordLength, const std::vector<KeySpec>& Keys) {
    ClearEngineStatus();
    Fileblock F;
    if (!AllocateDescriptors(&F, int(Keys.size()))) return false;
    F.KeyCount = uint8_t(Keys.size());
    FileDescriptor& D0 = Descriptor(F, 0);
    D0.FreeHead = -1;
    D0.RecordLength = RecordLength;
    bool Ok = InitFileEntry(F.DataFile, Stem + ".DAT") && DosCreateFile(F.DataFile) &&
              WriteZeros(F.DataFile, 0, RecordLength) && WriteHeader(&F, 0, 0) && DosCloseFile(F.DataFile);
    if (Ok && !Keys.empty()) {
        for (size_t K = 1; K <= Keys.size(); ++K) {
            FileDescriptor& D = Descriptor(F, int(K));
            D.KeyLength = Keys[K - 1].Length;
            D.PageBytes = CreatedPageBytes(D.KeyLength);
            D.KeyBase = F.PageSetSize;
            F.PageSetSize += D.PageBytes;
            D.ItemsPerPage = CreatedItemsPerPage;
            D.FreeHead = -1;
            D.AllowDuplicates = Keys[K - 1].Duplicates;
        }
        Ok = InitFileEntry(F.IndexFile, Stem + ".IX") && DosCreateFile(F.IndexFile) &&
             WriteZeros(F.IndexFile, 0, F.PageSetSize);
        for (size_t K = 1; Ok && K <= Keys.size(); ++K) Ok = WriteHeader(&F, int(K), 0);
        Ok = Ok && DosCloseFile(F.IndexFile);
    }
    FreeDescriptors(&F, int(Keys.size()));
    return Ok;
}

struct OpenOptions {
    bool SaveMode = false;
    bool ReadOnly = false;
    bool SharedData = false;  // the data file opened deny-none, so another handle can lock a record
};

// One database of the test, opened and closed without the life-cycle routines.
class Db {
public:
    Db(const std::string& Stem, OpenOptions Options) : Stem_(Stem), Options_(Options) {}
    ~Db() { Abandon(); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // As the open: data header, descriptors, key headers and their geometry,
    // the dialog file in save mode (created when missing) and the replay of a
    // journal found in it. false with the engine status of the failure.
    bool Open() {
        Abandon();
        ClearEngineStatus();
        F = platform::heap::New<Fileblock>();
        if (F == nullptr) return false;
        F->ReadOnly = Options_.ReadOnly;
        F->SaveMode = Options_.SaveMode && !Options_.ReadOnly;
        if (!InitFileEntry(F->DataFile, Stem_ + ".DAT") ||
            !DosOpenFile(F->DataFile, Options_.SharedData, Options_.ReadOnly))
            return false;
        DataHeader H;
        if (!ReadDataHeader(F, H)) return false;
        if (!AllocateDescriptors(F, H.KeyCount)) return false;
        F->KeyCount = uint8_t(H.KeyCount);
        uint8_t InUse = 0;
        if (!ReadHeader(F, 0, InUse)) return false;
        if (F->KeyCount > 0) {
            if (!InitFileEntry(F->IndexFile, Stem_ + ".IX") || !DosOpenFile(F->IndexFile, false, Options_.ReadOnly))
                return false;
            for (int K = 1; K <= F->KeyCount; ++K) {
                FileDescriptor& D = Descriptor(*F, K);
                D.KeyBase = F->PageSetSize;
                uint8_t Ignored = 0;
                if (!ReadHeader(F, K, Ignored)) return false;
                KeyGeometry G = CheckKeyGeometry(D.PageBytes, D.ItemsPerPage);
                if (G.Code != 0) {
                    SetEngineError(G.Code);
                    return false;
                }
                D.KeyLength = G.KeyLength;
                D.SequentialAllowed = SequentialAllowedDefault;
                F->PageSetSize += D.PageBytes;
                if (D.Highest > F->PageSetCount) F->PageSetCount = D.Highest;
            }
        }
        if (InUse != 0) {
            SetEngineError(ErrFileDefect);
            return false;
        }
        F->ValidityTag = FileblockValidTag;
        if (Options_.SaveMode) {
            if (!InitFileEntry(F->DialogFile, Stem_ + ".DIA")) return false;
            if (!FileEntryExists(F->DialogFile)) {
                if (!CreateDialogFile(F->DialogFile) || !DosCloseFile(F->DialogFile)) return false;
            }
            if (!DosOpenFile(F->DialogFile, false, Options_.ReadOnly)) return false;
            uint32_t Size = 0;
            if (!DosFileSize(F->DialogFile, Size)) return false;
            uint8_t Word[2] = {0, 0};
            if (Size >= 3 && !ReadFileAt(F->DialogFile, 1, 2, Word)) return false;
            if (!DosSeek(F->DialogFile, 0)) return false;
            if (ClassifyDialogFile(Size, GetWord(Word), F->KeyCount, false) == DialogState::Repair) {
                if (!FileblockRepair(F)) return false;
            }
        }
        return true;
    }

    // As the close of an unshared Fileblock: pages and headers written (outside
    // save mode with the data header's in-use byte 0), files closed.
    bool Close() {
        if (F == nullptr) return true;
        bool Ok = true;
        if (!F->ReadOnly) {
            ClearEngineStatus();
            Ok = FlushFileblock(F, true) && WriteHeader(F, 0, 0);
        }
        Abandon();
        return Ok;
    }

    // Forgets the Fileblock without writing anything (the files as a crash
    // leaves them).
    void Abandon() {
        if (F == nullptr) return;
        DropFileblockPages(F);
        EngineStatusBlock Keep;
        SaveEngineStatus(Keep);
        for (FileEntry* E : {&F->DataFile, &F->IndexFile, &F->DialogFile})
            if (E->Handle != -1) DosCloseFile(*E);
        RestoreEngineStatus(Keep);
        FreeDescriptors(F, F->KeyCount);
        platform::heap::Delete(F);
        F = nullptr;
    }

    FileDescriptor& D(int K) { return Descriptor(*F, K); }

    // The entry points' ending of a save-mode change: the journal is emptied
    // after a change that ran to its end and replayed after one that failed,
    // which then reports Undone. Returns the engine code.
    int16_t EndChange(bool Ran, int16_t Undone) {
        (void)Ran;
        if (!F->SaveMode) return EngineErrorCode;
        if (EngineErrorCode == 0) {
            EngineStatusBlock Result;
            SaveEngineStatus(Result);
            if (TruncateJournal(F)) RestoreEngineStatus(Result);
        } else if (FileblockRepair(F)) {
            SetEngineError(Undone);
        }
        ClearJournalledFlags();
        return EngineErrorCode;
    }
    int16_t Store(int32_t& Ref, const Bytes& Record) {
        ClearEngineStatus();
        return EndChange(StoreRecordEntry(F, Ref, Record.data()), ErrSaveStore);
    }
    int16_t Free(int32_t Ref) {
        ClearEngineStatus();
        return EndChange(FreeRecordEntry(F, Ref), ErrSaveFree);
    }
    int16_t Insert(int K, int32_t Ref, const std::string& Text) {
        ClearEngineStatus();
        KeyText T(Text);
        return EndChange(InsertKeyEntry(F, K, Ref, T.B), ErrSaveInsert);
    }
    int16_t Remove(int K, int32_t Ref, const std::string& Text) {
        ClearEngineStatus();
        KeyText T(Text);
        return EndChange(RemoveKeyEntry(F, K, Ref, T.B), ErrSaveRemove);
    }

    // A record of the database's length whose first long is 0 and whose other
    // bytes are Fill.
    Bytes Record(uint8_t Fill) const {
        Bytes R(size_t(F->Descriptors[0]->RecordLength), Fill);
        PutLong(R.data(), 0);
        return R;
    }

    std::string DataPath() const { return Stem_ + ".DAT"; }
    std::string IndexPath() const { return Stem_ + ".IX"; }
    std::string DialogPath() const { return Stem_ + ".DIA"; }

    Fileblock* F = nullptr;

private:
    std::string Stem_;
    OpenOptions Options_;
};

// Everything significant in a database's files: the headers byte for byte,
// each data record (only the first long of a free one), and each page of each
// key up to its Highest (Count, LeftChild and the items of a page in use; the
// link of a free one). Bytes past a page's items and records or pages beyond
// the Highest numbers carry no meaning and are left out.
struct Snapshot {
    Bytes DataHeaderBytes;
    std::map<int32_t, Bytes> Records;
    std::vector<Bytes> KeyHeaders;
    std::map<std::pair<int, int32_t>, Bytes> Pages;
    bool operator==(const Snapshot&) const = default;
};

inline Snapshot TakeSnapshot(const std::string& Stem) {
    Snapshot S;
    Bytes Data = ReadWhole(Stem + ".DAT");
    if (Data.size() < DataHeaderSize) return S;
    S.DataHeaderBytes.assign(Data.begin(), Data.begin() + DataHeaderSize);
    DataHeader H = DecodeDataHeader(Data.data());
    std::vector<bool> FreeRecord(size_t(H.HighestRecord) + 1, false);
    for (int32_t R = H.FreeHead, Guard = 0; R >= 1 && R <= H.HighestRecord && Guard <= H.HighestRecord; ++Guard) {
        FreeRecord[size_t(R)] = true;
        R = GetLong(Data.data() + size_t(R) * size_t(H.RecordLength));
    }
    for (int32_t R = 1; R <= H.HighestRecord; ++R) {
        size_t At = size_t(R) * size_t(H.RecordLength);
        if (At + size_t(H.RecordLength) > Data.size()) break;
        size_t Length = FreeRecord[size_t(R)] ? 4 : size_t(H.RecordLength);
        S.Records[R] = Bytes(Data.begin() + At, Data.begin() + At + Length);
    }
    if (H.KeyCount == 0) return S;
    Bytes Index = ReadWhole(Stem + ".IX");
    // Key geometry from the headers in page set 0.
    std::vector<int32_t> Base, PageBytes;
    std::vector<int> Length;
    int32_t Set = 0;
    for (int K = 1; K <= H.KeyCount; ++K) {
        if (size_t(Set) + KeyHeaderSize > Index.size()) return S;
        KeyHeader KH = DecodeKeyHeader(Index.data() + Set);
        Base.push_back(Set);
        PageBytes.push_back(KH.PageBytes);
        Length.push_back(CheckKeyGeometry(KH.PageBytes, KH.ItemsPerPage).KeyLength);
        S.KeyHeaders.emplace_back(Index.begin() + Set, Index.begin() + Set + KeyHeaderSize);
        Set += KH.PageBytes;
    }
    for (int K = 1; K <= H.KeyCount; ++K) {
        KeyHeader KH = DecodeKeyHeader(Index.data() + Base[size_t(K - 1)]);
        std::vector<bool> FreePage(size_t(std::max(KH.HighestPage, 0)) + 1, false);
        auto PageAt = [&](int32_t P) { return size_t(P) * size_t(Set) + size_t(Base[size_t(K - 1)]); };
        for (int32_t P = KH.FreeHead, Guard = 0; P >= 1 && P <= KH.HighestPage && Guard <= KH.HighestPage; ++Guard) {
            FreePage[size_t(P)] = true;
            if (PageAt(P) + 4 > Index.size()) break;
            P = GetLong(Index.data() + PageAt(P));
        }
        for (int32_t P = 1; P <= KH.HighestPage; ++P) {
            size_t At = PageAt(P);
            if (At + size_t(PageBytes[size_t(K - 1)]) > Index.size()) break;
            size_t Used = FreePage[size_t(P)] ? 4 : size_t(PackedPageBytes(GetWord(Index.data() + At), Length[size_t(K - 1)]));
            Used = std::min(Used, size_t(PageBytes[size_t(K - 1)]));
            S.Pages[{K, P}] = Bytes(Index.begin() + At, Index.begin() + At + Used);
        }
    }
    return S;
}

// Copies of a database's three files, to start every run of a sweep alike.
struct FileSet {
    Bytes Data, Index, Dialog;
    static FileSet Take(const std::string& Stem) {
        return FileSet{ReadWhole(Stem + ".DAT"), ReadWhole(Stem + ".IX"), ReadWhole(Stem + ".DIA")};
    }
    void Put(const std::string& Stem) const {
        WriteWhole(Stem + ".DAT", Data);
        if (!Index.empty()) WriteWhole(Stem + ".IX", Index);
        WriteWhole(Stem + ".DIA", Dialog);
    }
};

}  // namespace storage_test
