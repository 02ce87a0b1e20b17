// Test fixture for the page cache, key pages and B-tree: a database of given
// keys made in a temporary directory and set up as the open would, a reference
// of the entries each key should hold, and a checker that reads every page of
// a key back from the index file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/btree.h"
#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/journal.h"
#include "engine/keypages.h"
#include "engine/pagecache.h"
#include "engine/status.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

namespace index_test {

// A key text as the engine takes it: a length byte, then the characters.
struct Key {
    uint8_t Bytes[KeyTextBytes] = {0};
    Key() = default;
    Key(const std::string& S) {  // NOLINT: tests build keys from strings
        Bytes[0] = uint8_t(S.size() > size_t(MaxKeyLength) ? MaxKeyLength : S.size());
        for (int I = 0; I < Bytes[0]; I++) Bytes[I + 1] = uint8_t(S[size_t(I)]);
    }
    const uint8_t* Data() const { return Bytes; }
    uint8_t* Data() { return Bytes; }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(Bytes + 1), Bytes[0]); }
};

inline std::string Text(const uint8_t* K) { return std::string(reinterpret_cast<const char*>(K + 1), K[0]); }

// The entries a key should hold, in the engine's order: by text (bytes
// unsigned, a prefix first), then by record number.
using Entry = std::pair<std::string, int32_t>;
using Reference = std::set<Entry>;

struct KeyShape {
    int KeyLength = 10;
    bool Duplicates = true;
    int ItemsPerPage = 62;
};

class TempDir {
public:
    TempDir() {
        const char* Base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string Pattern = std::string(Base) + "/index_test_XXXXXX";
        std::vector<char> Buf(Pattern.begin(), Pattern.end());
        Buf.push_back('\0');
        if (mkdtemp(Buf.data()) != nullptr) Path = Buf.data();
    }
    ~TempDir() {
        std::error_code Ec;
        if (!Path.empty()) std::filesystem::remove_all(Path, Ec);
    }
    std::string Path;
};

// One database opened for the tests, without the life-cycle routines: the
// files are written as the create does and the Fileblock filled as the open.
class Database {
public:
    explicit Database(std::vector<KeyShape> Keys, bool SaveMode = false, const std::string& Name = "db")
        : Keys_(std::move(Keys)) {
        Stem_ = Dir_.Path + "/" + Name;
        Descs_.resize(Keys_.size() + 1);
        for (auto& D : Descs_) Ptrs_.push_back(&D);
        F.Descriptors = Ptrs_.data();
        F.KeyCount = uint8_t(Keys_.size());
        F.SaveMode = SaveMode;
        F.ValidityTag = FileblockValidTag;
        Ok = Create() && Reopen();
    }
    ~Database() {
        DropFileblockPages(&F);
        DosCloseFile(F.DataFile);
        DosCloseFile(F.IndexFile);
        DosCloseFile(F.DialogFile);
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Files and Fileblock as after an open: headers read back from the files,
    // positions reset, nothing cached.
    bool Reopen() {
        DropFileblockPages(&F);
        DosCloseFile(F.DataFile);
        DosCloseFile(F.IndexFile);
        DosCloseFile(F.DialogFile);
        if (!InitFileEntry(F.DataFile, Stem_ + ".DAT") || !DosOpenFile(F.DataFile, false, false)) return false;
        if (!InitFileEntry(F.IndexFile, Stem_ + ".IX") || !DosOpenFile(F.IndexFile, false, false)) return false;
        if (!InitFileEntry(F.DialogFile, Stem_ + ".DIA") || !DosOpenFile(F.DialogFile, false, false)) return false;
        uint32_t Size = 0;
        if (!DosFileSize(F.DialogFile, Size)) return false;  // appends go at the end
        uint8_t InUse = 0;
        F.InUseWritten = false;
        F.PageSetSize = 0;
        F.PageSetCount = 0;
        Descs_[0].RecordLength = RecordLength;
        if (!ReadHeader(&F, 0, InUse)) return false;
        for (size_t K = 1; K <= Keys_.size(); K++) {
            FileDescriptor& D = Descs_[K];
            D.KeyBase = F.PageSetSize;
            D.PageBytes = int32_t(PageBytesFor(Keys_[K - 1].ItemsPerPage, Keys_[K - 1].KeyLength));
            D.ItemsPerPage = uint16_t(Keys_[K - 1].ItemsPerPage);
            if (!ReadHeader(&F, int(K), InUse)) return false;
            D.KeyLength = uint8_t(Keys_[K - 1].KeyLength);
            D.KeyPathDepth = 0;
            D.HeaderDirty = false;
            D.EntryReused = false;
            D.SequentialAllowed = SequentialAllowedDefault;
            D.PositionValid = false;
            F.PageSetSize += D.PageBytes;
            if (D.Highest > F.PageSetCount) F.PageSetCount = D.Highest;
        }
        return true;
    }

    FileDescriptor& Desc(int K) { return Descs_[size_t(K)]; }
    const KeyShape& Shape(int K) const { return Keys_[size_t(K - 1)]; }
    std::string Stem() const { return Stem_; }

    // The entry points' ending of a change in save mode: the journal is emptied
    // after a change that ran to its end, replayed after one that failed.
    bool Insert(int K, int32_t Ref, const std::string& Text) {
        Key Kt(Text);
        ClearEngineStatus();
        bool Added = InsertKeyEntry(&F, K, Ref, Kt.Data());
        return EndChange(Added, 10003);
    }
    bool Remove(int K, int32_t Ref, const std::string& Text) {
        Key Kt(Text);
        ClearEngineStatus();
        bool Removed = RemoveKeyEntry(&F, K, Ref, Kt.Data());
        return EndChange(Removed, 10004);
    }

    // Undone: the code reported when the change failed and was undone.
    bool EndChange(bool Result, int16_t Undone) {
        if (!F.SaveMode) return Result;
        if (EngineErrorCode == 0) {
            const bool R = Result;
            if (!TruncateJournal(&F)) return false;
            ClearJournalledFlags();
            EngineStatus = R;
            return R;
        }
        if (FileblockRepair(&F)) SetEngineError(Undone);
        ClearJournalledFlags();
        return false;
    }

    Fileblock F;
    bool Ok = false;
    int32_t RecordLength = 32;

private:

    bool Create() {
        if (Dir_.Path.empty()) return false;
        FileEntry E;
        // Data file: record 0 alone with the header.
        std::vector<uint8_t> Rec(size_t(RecordLength), 0);
        DataHeader H;
        H.RecordLength = RecordLength;
        H.KeyCount = int32_t(Keys_.size());
        EncodeDataHeader(H, Rec.data());
        if (!InitFileEntry(E, Stem_ + ".DAT") || !DosCreateFile(E)) return false;
        if (!WriteFileAt(E, 0, int64_t(Rec.size()), Rec.data()) || !DosCloseFile(E)) return false;
        // Index file: page set 0 with the key headers.
        std::vector<uint8_t> Set;
        for (const KeyShape& S : Keys_) {
            std::vector<uint8_t> Page(size_t(PageBytesFor(S.ItemsPerPage, S.KeyLength)), 0);
            KeyHeader KH;
            KH.PageBytes = int32_t(Page.size());
            KH.AllowDuplicates = S.Duplicates ? 1 : 0;
            KH.ItemsPerPage = uint16_t(S.ItemsPerPage);
            EncodeKeyHeader(KH, Page.data());
            Set.insert(Set.end(), Page.begin(), Page.end());
        }
        if (!InitFileEntry(E, Stem_ + ".IX") || !DosCreateFile(E)) return false;
        if (!WriteFileAt(E, 0, int64_t(Set.size()), Set.data()) || !DosCloseFile(E)) return false;
        // Dialog file: the single byte of a clean file.
        const uint8_t One = 0;
        if (!InitFileEntry(E, Stem_ + ".DIA") || !DosCreateFile(E)) return false;
        if (!WriteFileAt(E, 0, 1, &One) || !DosCloseFile(E)) return false;
        return true;
    }

    TempDir Dir_;
    std::string Stem_;
    std::vector<KeyShape> Keys_;
    std::vector<FileDescriptor> Descs_;
    std::vector<FileDescriptor*> Ptrs_;
};

// Pages of a key as stored in the index file.
struct StoredPage {
    int Count = 0;
    int32_t LeftChild = 0;
    std::vector<int32_t> Refs, Children;
    std::vector<std::string> Keys;
};

inline bool ReadStoredPage(Fileblock& F, int K, int32_t Page, StoredPage& P) {
    const FileDescriptor& D = Descriptor(F, K);
    std::vector<uint8_t> B(size_t(D.PageBytes));
    if (!ReadFileAt(F.IndexFile, PagePosition(Page, F.PageSetSize, D.KeyBase), D.PageBytes, B.data()))
        return false;
    P = StoredPage();
    P.Count = GetWord(B.data());
    P.LeftChild = GetLong(B.data() + 2);
    if (P.Count > D.ItemsPerPage) return false;
    for (int I = 0; I < P.Count; I++) {
        const uint8_t* It = B.data() + PageHeadSize + size_t(I) * size_t(ItemBytes(D.KeyLength));
        P.Refs.push_back(GetLong(It));
        P.Children.push_back(GetLong(It + 4));
        const int Len = It[8] > D.KeyLength ? -1 : It[8];
        if (Len < 0) return false;
        P.Keys.emplace_back(reinterpret_cast<const char*>(It + 9), size_t(Len));
    }
    return true;
}

inline int32_t StoredLink(Fileblock& F, int K, int32_t Page) {
    const FileDescriptor& D = Descriptor(F, K);
    uint8_t B[4] = {0};
    if (!ReadFileAt(F.IndexFile, PagePosition(Page, F.PageSetSize, D.KeyBase), 4, B)) return 0;
    return GetLong(B);
}

// Checks key K as stored (the Fileblock is flushed first): the key header
// equals the descriptor; the tree is ordered, balanced and holds exactly the
// reference's entries; every page but the root is at least half full; every
// page of the key is either reachable once or on the free list once, and the
// free list's length is FreeCount. Empty when sound, else the first fault.
class TreeChecker {
public:
    TreeChecker(Database& Db, int K) : F_(Db.F), K_(K), D_(Db.Desc(K)) {}

    std::string Check(const Reference& Ref) {
        if (!FlushFileblock(&F_, false)) return "flush failed " + std::to_string(EngineErrorCode);
        uint8_t Raw[KeyHeaderSize];
        if (!ReadFileAt(F_.IndexFile, D_.KeyBase, KeyHeaderSize, Raw)) return "header read";
        const KeyHeader H = DecodeKeyHeader(Raw);
        if (H.Root != D_.Root || H.EntryCount != D_.EntryCount || H.FreeHead != D_.FreeHead ||
            H.FreeCount != D_.FreeCount || H.HighestPage != D_.Highest)
            return "stored header differs from the descriptor";
        if (D_.EntryCount != int32_t(Ref.size()))
            return "EntryCount " + std::to_string(D_.EntryCount) + " != " + std::to_string(Ref.size());
        Seen_.assign(size_t(D_.Highest) + 1, 0);
        Entries_.clear();
        LeafDepth_ = -1;
        if (D_.Root != 0) {
            std::string E = Walk(D_.Root, 1, true);
            if (!E.empty()) return E;
        }
        std::vector<Entry> Want(Ref.begin(), Ref.end());
        if (Entries_.size() != Want.size()) return "tree holds " + std::to_string(Entries_.size()) + " entries";
        for (size_t I = 0; I < Want.size(); I++) {
            if (Entries_[I].first != Want[I].first) return "entry " + std::to_string(I) + " text differs";
            if (Entries_[I].second != Want[I].second) return "entry " + std::to_string(I) + " record differs";
        }
        // Free list.
        int32_t P = D_.FreeHead;
        int32_t N = 0;
        while (P != -1) {
            if (P < 1 || P > D_.Highest) return "free link out of range: " + std::to_string(P);
            if (Seen_[size_t(P)]) return "free page " + std::to_string(P) + " is also in use or listed twice";
            Seen_[size_t(P)] = 2;
            N++;
            P = StoredLink(F_, K_, P);
        }
        if (N != D_.FreeCount) return "free list holds " + std::to_string(N) + ", FreeCount " + std::to_string(D_.FreeCount);
        for (int32_t I = 1; I <= D_.Highest; I++)
            if (!Seen_[size_t(I)]) return "page " + std::to_string(I) + " is neither in the tree nor free";
        return "";
    }

private:
    std::string Walk(int32_t Page, int Depth, bool IsRoot) {
        if (Depth > MaxHeight) return "deeper than 8 levels";
        if (Page < 1 || Page > D_.Highest) return "child out of range: " + std::to_string(Page);
        if (Seen_[size_t(Page)]) return "page " + std::to_string(Page) + " reached twice";
        Seen_[size_t(Page)] = 1;
        StoredPage P;
        if (!ReadStoredPage(F_, K_, Page, P)) return "page " + std::to_string(Page) + " unreadable";
        const int Items = D_.ItemsPerPage;
        const int Min = IsRoot ? 1 : Items / 2;
        if (P.Count < Min || P.Count > Items)
            return "page " + std::to_string(Page) + " holds " + std::to_string(P.Count);
        const bool Leaf = P.LeftChild == 0;
        if (Leaf) {
            if (LeafDepth_ < 0) LeafDepth_ = Depth;
            if (LeafDepth_ != Depth) return "leaves at different depths";
        }
        for (int I = 0; I <= P.Count; I++) {
            const int32_t C = I == 0 ? P.LeftChild : P.Children[size_t(I - 1)];
            if (Leaf && C != 0) return "leaf with a child";
            if (!Leaf) {
                if (C == 0) return "inner page without a child";
                std::string E = Walk(C, Depth + 1, false);
                if (!E.empty()) return E;
            }
            if (I < P.Count) {
                Entry En(P.Keys[size_t(I)], P.Refs[size_t(I)]);
                if (!Entries_.empty()) {
                    const Entry& Prev = Entries_.back();
                    const bool Ordered = D_.AllowDuplicates ? Prev < En : Prev.first < En.first;
                    if (!Ordered) return "entries out of order at page " + std::to_string(Page);
                }
                Entries_.push_back(En);
            }
        }
        return "";
    }

    Fileblock& F_;
    int K_;
    FileDescriptor& D_;
    std::vector<uint8_t> Seen_;
    std::vector<Entry> Entries_;
    int LeafDepth_ = -1;
};

// Stepping forwards and backwards over the whole key gives the reference's
// order, and each end answers ErrNoLargerKey / ErrNoSmallerKey. Empty when sound.
inline std::string CheckStepping(Database& Db, int K, const Reference& Ref) {
    Fileblock* F = &Db.F;
    Key Kt;
    int32_t R = 0;
    ResetKeyPosition(F, K);
    for (const Entry& E : Ref) {
        if (!NextKey(F, K, R, Kt.Data())) return "forward step failed " + std::to_string(EngineErrorCode);
        if (Kt.Text() != E.first || R != E.second) return "forward step gave another entry";
    }
    if (NextKey(F, K, R, Kt.Data()) || EngineErrorCode != 10250) return "no 10250 after the last entry";
    ResetKeyPosition(F, K);
    for (auto It = Ref.rbegin(); It != Ref.rend(); ++It) {
        if (!PrevKey(F, K, R, Kt.Data())) return "backward step failed " + std::to_string(EngineErrorCode);
        if (Kt.Text() != It->first || R != It->second) return "backward step gave another entry";
    }
    if (PrevKey(F, K, R, Kt.Data()) || EngineErrorCode != 10260) return "no 10260 before the first entry";
    return "";
}

// Every reference entry is found by SearchKey with its record number.
inline std::string CheckFound(Database& Db, int K, const Reference& Ref) {
    for (const Entry& E : Ref) {
        Key Kt(E.first);
        int32_t R = Db.Desc(K).AllowDuplicates ? E.second : 0;
        if (!SearchKey(&Db.F, K, R, Kt.Data())) return "entry " + E.first + " not found";
        if (R != E.second) return "entry " + E.first + " found with another record";
    }
    return "";
}

// No two buffers name one page, and free buffers are clean.
inline bool CacheInvariant() {
    std::set<std::tuple<Fileblock*, int, int32_t>> Named;
    PageNode* N = PageCache.Head;
    for (uint32_t I = 0; I < PageCache.NodeCount; I++, N = N->Next) {
        if (N->Fileblock == nullptr) {
            if (N->Dirty || N->Journalled) return false;
            continue;
        }
        if (!Named.insert({N->Fileblock, N->KeyNr, N->PageNumber}).second) return false;
    }
    return true;
}

// The pool for one test, gone with it.
class Pool {
public:
    explicit Pool(uint32_t Request = MinimumPoolRequest) { Result = BuildPagePool(Request, 0); }
    ~Pool() { FreePagePool(); }
    uint32_t Result = 0;
};

inline uint32_t BuildPoolOfSize(uint32_t Buffers) {
    platform::heap::BudgetScope Budget(size_t(Buffers) * (sizeof(PageBuffer) + sizeof(PageNode)));
    return BuildPagePool(0, 0);
}

}  // namespace index_test
