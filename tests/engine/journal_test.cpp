// The save-mode journal: its records, its replay and the checks of the
// replay, and sweeps that stop or fail every write of a change in turn.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "storage_fixture.h"

using namespace storage_test;
using platform::dos::Op;

namespace {

std::string Name(int I) {
    char B[16];
    std::snprintf(B, sizeof B, "K%04d", I);
    return B;
}

Bytes Word(uint16_t V) { return Bytes{uint8_t(V), uint8_t(V >> 8)}; }
Bytes Long(int32_t V) {
    Bytes B(4);
    PutLong(B.data(), V);
    return B;
}
Bytes Cat(std::initializer_list<Bytes> Parts) {
    Bytes B;
    for (const Bytes& P : Parts) B.insert(B.end(), P.begin(), P.end());
    return B;
}
Bytes HeaderRecord(uint16_t KeyNr, const Bytes& Image, int32_t ReusedLink) {
    return Cat({Word(1000), Word(KeyNr), Image, Long(ReusedLink)});
}
// A page record of Count items of key length KL, each (Ref i, Child, text "X").
Bytes PageRecord(uint16_t Count, uint16_t KeyNr, int KL, int32_t Page, int32_t LeftChild, int32_t Child = 0,
                 uint8_t TextLength = 1) {
    Bytes B = Cat({Word(Count), Word(KeyNr), Word(0)});
    for (int I = 1; I <= Count; ++I) {
        Bytes Item = Cat({Long(I), Long(Child), Bytes{TextLength}});
        Item.resize(size_t(KL + 9), 'X');
        B.insert(B.end(), Item.begin(), Item.end());
    }
    return Cat({B, Long(Page), Long(LeftChild)});
}
Bytes LinkRecord(uint16_t KeyNr, int32_t Entry, int32_t Old) { return Cat({Word(1001), Word(KeyNr), Long(Entry), Long(Old)}); }

class StorageJournal : public ::testing::Test {
protected:
    void SetUp() override {
        platform::dos::ClearFaults();
        Stem = Dir.Path + "/J";
        ASSERT_TRUE(CreateFiles(Stem, 24, {{10, true}}));
    }
    void TearDown() override { platform::dos::ClearFaults(); }

    // Builds a state outside save mode and closes it.
    void Build(const std::function<void(Db&)>& Setup) {
        Db B(Stem, {});
        ASSERT_TRUE(B.Open()) << EngineErrorCode;
        Setup(B);
        ASSERT_TRUE(B.Close()) << EngineErrorCode;
    }

    Bytes Dialog() { return ReadWhole(Stem + ".DIA"); }

    TempDir Dir;
    std::string Stem;
    Pool P;
};

}  // namespace

TEST_F(StorageJournal, RecordsAreWrittenAsLaidOut) {
    Build([](Db& B) {
        for (int I = 1; I <= 5; ++I) ASSERT_EQ(B.Insert(1, I, Name(I)), 0);
    });
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    ClearEngineStatus();
    uint8_t Image[HeaderImageSize];
    HeaderImage(B.F, 1, Image);
    ASSERT_TRUE(JournalHeader(B.F, 1, Image, -2));
    ASSERT_TRUE(JournalLink(B.F, 0, 7, -1));
    PageBuffer* Page = nullptr;
    ASSERT_TRUE(GetPage(B.F, B.D(1).Root, 1, Page));
    ASSERT_TRUE(JournalPage(Page));
    EXPECT_TRUE(PageNodeOf(Page)->Journalled);
    EXPECT_EQ(PageCount(Page), 5);  // the buffer stays unpacked and usable
    EXPECT_EQ(ItemRef(Page, 5), 5);

    // The records reach the file in one write, the word 2000 behind them.
    EXPECT_EQ(Dialog().size(), 1u);
    ASSERT_TRUE(WriteJournal(B.F));
    Bytes D = Dialog();
    ASSERT_EQ(D.size(), 1 + 36 + 12 + 109u + 2);
    EXPECT_EQ(GetWord(D.data() + 1 + 36 + 12 + 109), 2000);
    EXPECT_EQ(Bytes(D.begin() + 1, D.begin() + 37), HeaderRecord(1, Bytes(Image, Image + 28), -2));
    EXPECT_EQ(Bytes(D.begin() + 37, D.begin() + 49), LinkRecord(0, 7, -1));
    const uint8_t* R = D.data() + 49;
    EXPECT_EQ(GetWord(R), 5);
    EXPECT_EQ(GetWord(R + 2), 1);
    for (int I = 1; I <= 5; ++I) {
        const uint8_t* Item = R + 6 + (I - 1) * 19;
        EXPECT_EQ(GetLong(Item), I);
        EXPECT_EQ(GetLong(Item + 4), 0);
        EXPECT_EQ(Item[8], 5);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Item + 9), 5), Name(I));
    }
    EXPECT_EQ(GetLong(R + 6 + 95), B.D(1).Root);
    EXPECT_EQ(GetLong(R + 6 + 99), 0);

    // Nothing is appended once the status tells of a failure.
    SetEngineError(ErrFileWrite);
    EXPECT_FALSE(JournalLink(B.F, 0, 7, -1));
    ClearEngineStatus();
    ASSERT_TRUE(WriteJournal(B.F));
    EXPECT_EQ(Dialog().size(), D.size());

    ClearEngineStatus();
    ASSERT_TRUE(TruncateJournal(B.F));
    EXPECT_EQ(Dialog().size(), 1u);
}

TEST_F(StorageJournal, AJournalBeginsAtByteOneAfterAStationArea) {
    // Left by a shared session: the word 2000 and one slot, clean for an
    // unshared open, which leaves the file as it is and stands at 0.
    WriteWhole(Stem + ".DIA", Bytes{0, 0xD0, 0x07, 0});
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    EXPECT_EQ(Dialog().size(), 4u);
    int32_t Ref = 0;
    ClearEngineStatus();
    uint8_t Image[HeaderImageSize];
    HeaderImage(B.F, 0, Image);
    ASSERT_TRUE(JournalHeader(B.F, 0, Image, -2));
    ASSERT_TRUE(WriteJournal(B.F));
    Bytes D = Dialog();
    ASSERT_EQ(D.size(), 37u + 2);
    EXPECT_EQ(GetWord(D.data() + 1), 1000);
    ClearEngineStatus();
    ASSERT_TRUE(TruncateJournal(B.F));
    ASSERT_EQ(B.Store(Ref, B.Record(3)), 0);
    EXPECT_EQ(Dialog().size(), 1u);
}

TEST_F(StorageJournal, JournalSetHoldsEachPageOnce) {
    ClearEngineStatus();
    ClearJournalSet();
    EXPECT_FALSE(JournalSetAdd(1, -2));
    EXPECT_TRUE(JournalSetAdd(1, -2));
    for (int I = 1; I < JournalSetCapacity; ++I) EXPECT_FALSE(JournalSetAdd(1, I));
    EXPECT_TRUE(JournalSetAdd(1, 7));
    EXPECT_TRUE(EngineStatus);
    // Full: the operation fails rather than journal a page twice.
    EXPECT_FALSE(JournalSetAdd(1, 1000));
    EXPECT_EQ(EngineErrorCode, 10170);
    ClearEngineStatus();
    ClearJournalSet();
    EXPECT_FALSE(JournalSetAdd(1, 7));
}

TEST_F(StorageJournal, AnInsertWithoutSplitJournalsOnePageAndTheHeader) {
    Build([](Db& B) {
        for (int I = 1; I <= 5; ++I) ASSERT_EQ(B.Insert(1, I, Name(I * 2)), 0);
    });
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    ClearEngineStatus();
    KeyText K(Name(3));
    ASSERT_TRUE(InsertKeyEntry(B.F, 1, 6, K.B));
    Bytes D = Dialog();
    ASSERT_EQ(D.size(), 1 + JournalPageRecordSize(5, 10) + 36 + 2);
    EXPECT_EQ(GetWord(D.data() + 1), 5);
    const uint8_t* H = D.data() + 1 + 109;
    EXPECT_EQ(GetWord(H), 1000);
    EXPECT_EQ(GetWord(H + 2), 1);
    EXPECT_EQ(GetLong(H + 4 + 22), 5);  // EntryCount before the insert
    EXPECT_EQ(GetLong(H + 32), -2);
    ASSERT_EQ(B.EndChange(true, 10003), 0);
    EXPECT_EQ(Dialog().size(), 1u);
}

TEST_F(StorageJournal, EveryPageTakenFromAFreeListIsJournalled) {
    // 63 ascending entries split the root; removing one merges the leaves and
    // frees the root: the free list is then old root -> right leaf.
    Build([](Db& B) {
        for (int I = 1; I <= 63; ++I) ASSERT_EQ(B.Insert(1, I, Name(I)), 0);
        ASSERT_EQ(B.Remove(1, 1, Name(1)), 0);
        ASSERT_EQ(B.D(1).FreeCount, 2);
    });
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    int32_t First = B.D(1).FreeHead;
    Bytes Index = ReadWhole(B.IndexPath());
    int32_t Second = GetLong(Index.data() + size_t(First) * size_t(B.F->PageSetSize));
    ASSERT_GE(Second, 1);
    // The next split takes both: one for the new leaf, one for the new root.
    ClearEngineStatus();
    KeyText K(Name(1));
    ASSERT_TRUE(InsertKeyEntry(B.F, 1, 1, K.B));
    EXPECT_EQ(B.D(1).FreeCount, 0);
    Bytes D = Dialog();
    std::vector<std::pair<int32_t, int32_t>> Links;
    int32_t Reused = 0;
    for (size_t At = 1; At + 2 <= D.size();) {
        uint16_t Kind = GetWord(D.data() + At);
        if (Kind == 2000) break;
        if (Kind == 1000) {
            Reused = GetLong(D.data() + At + 32);
            At += 36;
        } else if (Kind == 1001) {
            Links.push_back({GetLong(D.data() + At + 4), GetLong(D.data() + At + 8)});
            At += 12;
        } else {
            ASSERT_TRUE(Kind >= 1 && Kind <= 62) << Kind;
            At += size_t(JournalPageRecordSize(Kind, 10));
        }
    }
    EXPECT_EQ(Reused, Second);  // the header record names the first page's link
    ASSERT_EQ(Links.size(), 2u);
    EXPECT_EQ(Links[0], std::make_pair(First, Second));
    EXPECT_EQ(Links[1], std::make_pair(Second, -1));
    ASSERT_EQ(B.EndChange(true, 10003), 0);
}

TEST_F(StorageJournal, ReplayStopsAtACutRecordAndKeepsWhatCameBefore) {
    Build([](Db& B) {
        for (int I = 1; I <= 5; ++I) ASSERT_EQ(B.Insert(1, I, Name(I)), 0);
    });
    Snapshot Before = TakeSnapshot(Stem);
    Bytes Image;
    {
        Db B(Stem, {});
        ASSERT_TRUE(B.Open());
        uint8_t I[HeaderImageSize];
        HeaderImage(B.F, 1, I);
        Image.assign(I, I + HeaderImageSize);
        // The header as a change left it.
        B.D(1).EntryCount = 999;
        ASSERT_TRUE(WriteHeader(B.F, 1, 0));
        B.Abandon();
    }
    Bytes Cut = PageRecord(3, 1, 10, 1, 0);
    Cut.resize(Cut.size() - 5);
    WriteWhole(Stem + ".DIA", Cat({Bytes{0}, HeaderRecord(1, Image, -2), Cut}));
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open()) << EngineErrorCode;
    EXPECT_EQ(B.D(1).EntryCount, 5);
    EXPECT_EQ(Dialog().size(), 1u);
    B.Abandon();
    EXPECT_EQ(TakeSnapshot(Stem), Before);
}

TEST_F(StorageJournal, TheFirstImageOfAHeaderIsTheOnePutBack) {
    Build([](Db& B) {
        for (int I = 1; I <= 3; ++I) {
            int32_t Ref = 0;
            ASSERT_EQ(B.Store(Ref, B.Record(uint8_t(I))), 0);
        }
    });
    Snapshot Before = TakeSnapshot(Stem);
    // Two frees left in one journal: both are undone.
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    ClearEngineStatus();
    ASSERT_TRUE(FreeRecordEntry(B.F, 2));
    ASSERT_TRUE(FreeRecordEntry(B.F, 3));
    B.Abandon();
    ASSERT_GT(Dialog().size(), 1u);
    Db Again(Stem, {true});
    ASSERT_TRUE(Again.Open()) << EngineErrorCode;
    EXPECT_EQ(Again.D(0).FreeCount, 0);
    // A record freed and taken again: its first link image is the one kept.
    ClearEngineStatus();
    ASSERT_TRUE(FreeRecordEntry(Again.F, 2));
    int32_t Ref = 0;
    Bytes Other = Again.Record(0x5A);
    ASSERT_TRUE(StoreRecordEntry(Again.F, Ref, Other.data()));
    ASSERT_EQ(Ref, 2);
    ASSERT_TRUE(FreeRecordEntry(Again.F, 3));
    Again.Abandon();
    Db Third(Stem, {true});
    ASSERT_TRUE(Third.Open()) << EngineErrorCode;
    Third.Abandon();
    Snapshot Now = TakeSnapshot(Stem);
    EXPECT_EQ(Now.DataHeaderBytes, Before.DataHeaderBytes);
    ASSERT_EQ(Now.Records.size(), 3u);
    EXPECT_EQ(GetLong(Now.Records[2].data()), 0);  // in use again (its contents are the second store's)
    EXPECT_EQ(Now.Records[3], Before.Records.at(3));
}

TEST_F(StorageJournal, ReplayChecksEveryRecord) {
    Build([](Db& B) {
        for (int I = 1; I <= 70; ++I) ASSERT_EQ(B.Insert(1, I, Name(I)), 0);
        int32_t Ref = 0;
        ASSERT_EQ(B.Store(Ref, B.Record(1)), 0);
    });
    Bytes Data0, Key1;
    int32_t Highest = 0;
    {
        Db B(Stem, {});
        ASSERT_TRUE(B.Open());
        uint8_t I[HeaderImageSize];
        HeaderImage(B.F, 0, I);
        Data0.assign(I, I + HeaderImageSize);
        HeaderImage(B.F, 1, I);
        Key1.assign(I, I + HeaderImageSize);
        Highest = B.D(1).Highest;
        ASSERT_GE(Highest, 3);
    }
    auto With = [](Bytes Image, size_t At, int32_t V) {
        PutLong(Image.data() + At, V);
        return Image;
    };
    struct Case {
        const char* What;
        Bytes Record;
    };
    const Case Cases[] = {
        {"kind 3000", Cat({Word(3000), Bytes(40, 0)})},
        {"kind 0", Cat({Word(0), Bytes(40, 0)})},
        {"header of key 2 of 1", HeaderRecord(2, Key1, -2)},
        {"data header with another record length", HeaderRecord(0, With(Data0, 12, 48), -2)},
        {"data header with another key count", HeaderRecord(0, With(Data0, 16, 2), -2)},
        {"data header with a free head beyond", HeaderRecord(0, With(Data0, 0, 9), -2)},
        {"key header with another page size", HeaderRecord(1, With(Key1, 12, 2424), -2)},
        {"key header with a root beyond", HeaderRecord(1, With(Key1, 16, Highest + 1), -2)},
        {"key header beyond the page sets", HeaderRecord(1, With(With(Key1, 8, 1000), 16, 1), -2)},
        {"reused link beyond", HeaderRecord(1, With(Key1, 0, 2), Highest + 1)},
        {"reused link without a taken page", HeaderRecord(1, With(Key1, 0, -1), 2)},
        {"page of key 0", PageRecord(3, 0, 10, 1, 0)},
        {"page of key 2", PageRecord(3, 2, 10, 1, 0)},
        {"page 0", PageRecord(3, 1, 10, 0, 0)},
        {"page beyond the key", PageRecord(3, 1, 10, Highest + 1, 0)},
        {"a text longer than the key", PageRecord(3, 1, 10, 1, 0, 0, 11)},
        {"a child beyond the key", PageRecord(3, 1, 10, 1, 2, Highest + 1)},
        {"a leaf item with a child", PageRecord(3, 1, 10, 1, 0, 2)},
        {"link of entry 0", LinkRecord(1, 0, -1)},
        {"link to page 0", LinkRecord(1, 2, 0)},
        {"link of a record beyond", LinkRecord(0, 5, -1)},
    };
    Bytes Data = ReadWhole(Stem + ".DAT"), Index = ReadWhole(Stem + ".IX");
    for (const Case& C : Cases) {
        Bytes Journal = Cat({Bytes{0}, C.Record});
        WriteWhole(Stem + ".DIA", Journal);
        Db B(Stem, {true});
        EXPECT_FALSE(B.Open()) << C.What;
        EXPECT_EQ(EngineErrorCode, 10180) << C.What;
        B.Abandon();
        EXPECT_EQ(Dialog(), Journal) << C.What << ": the journal is kept";
        EXPECT_EQ(ReadWhole(Stem + ".DAT"), Data) << C.What;
        EXPECT_EQ(ReadWhole(Stem + ".IX"), Index) << C.What;
    }
}

TEST_F(StorageJournal, AReadOnlyFileblockIsNotRepaired) {
    Bytes Journal = Cat({Bytes{0}, LinkRecord(0, 1, -1)});
    WriteWhole(Stem + ".DIA", Journal);
    Db B(Stem, {true, true});
    EXPECT_FALSE(B.Open());
    EXPECT_EQ(EngineErrorCode, 10430);
    B.Abandon();
    EXPECT_EQ(Dialog(), Journal);
}

TEST_F(StorageJournal, AStationAreaEndsTheReplay) {
    Build([](Db& B) {
        int32_t Ref = 0;
        ASSERT_EQ(B.Store(Ref, B.Record(1)), 0);
        ASSERT_EQ(B.Store(Ref, B.Record(2)), 0);
    });
    Snapshot Before = TakeSnapshot(Stem);
    // A record's free undone by the records before the station area; what
    // follows the word 2000 is not a journal.
    Bytes Data = ReadWhole(Stem + ".DAT");
    PutLong(Data.data() + 2 * 24, -1);
    WriteWhole(Stem + ".DAT", Data);
    WriteWhole(Stem + ".DIA", Cat({Bytes{0}, LinkRecord(0, 2, 0), Word(2000), Bytes{0, 0, 1000 & 0xFF}}));
    uint32_t Commits = platform::dos::OperationCount(Op::Commit);
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open()) << EngineErrorCode;
    // Data and dialog; the index was not written.
    EXPECT_EQ(platform::dos::OperationCount(Op::Commit), Commits + 2);
    EXPECT_EQ(Dialog().size(), 1u);
    B.Abandon();
    EXPECT_EQ(TakeSnapshot(Stem), Before);
}

TEST_F(StorageJournal, TheRestoredFilesAreCommittedBeforeTheJournalGoes) {
    Bytes KeyImage;
    Build([&](Db& B) {
        int32_t Ref = 0;
        ASSERT_EQ(B.Store(Ref, B.Record(1)), 0);
        uint8_t Image[HeaderImageSize];
        HeaderImage(B.F, 1, Image);
        KeyImage.assign(Image, Image + HeaderImageSize);
    });
    // A data record and a key header to put back: both files are written.
    Bytes Journal = Cat({Bytes{0}, LinkRecord(0, 1, 0), HeaderRecord(1, KeyImage, -2)});
    for (uint32_t N : {1u, 2u}) {
        WriteWhole(Stem + ".DIA", Journal);
        Db B(Stem, {true});
        platform::dos::InjectFault({Op::Commit, N, platform::dos::kWriteFault});
        EXPECT_FALSE(B.Open()) << N;
        EXPECT_EQ(EngineErrorCode, 10180);
        B.Abandon();
        platform::dos::ClearFaults();
        EXPECT_EQ(Dialog(), Journal) << "commit " << N;
    }
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    EXPECT_EQ(Dialog().size(), 1u);
}

// ---- sweeps -------------------------------------------------------------------

namespace {

struct Change {
    const char* Name;
    std::function<void(Db&)> Setup;  // outside save mode
    std::function<int16_t(Db&)> Run;  // in save mode, through the entry points' ending
};

class StorageSweep : public StorageJournal {
protected:
    // The change runs once cleanly, then again with its n-th write stopped by a
    // crash, with its n-th write failing and with its n-th commit failing, for
    // every n. A change undone by the replay (ErrSaveStore to ErrSaveRemove) leaves the files
    // as before it, at once and after the next open, as does a failed replay
    // (ErrRepairFailed) after the next open; one reported as done leaves them as the
    // clean run did; a crash, or a failure while the journal was emptied after
    // the change, leaves either one or the other. The journal is always empty
    // after the next open.
    void Check(const Change& C) {
        SCOPED_TRACE(C.Name);
        Build(C.Setup);
        const FileSet Start = FileSet::Take(Stem);
        const Snapshot Before = TakeSnapshot(Stem);

        uint32_t Writes = 0, Commits = 0;
        Snapshot After;
        {
            Db B(Stem, {true});
            ASSERT_TRUE(B.Open());
            uint32_t W0 = platform::dos::OperationCount(Op::Write), C0 = platform::dos::OperationCount(Op::Commit);
            ASSERT_EQ(C.Run(B), 0);
            Writes = platform::dos::OperationCount(Op::Write) - W0;
            Commits = platform::dos::OperationCount(Op::Commit) - C0;
            B.Abandon();
            After = TakeSnapshot(Stem);
            ASSERT_FALSE(After == Before) << "the change changes nothing";
            ASSERT_EQ(Dialog().size(), 1u);
        }

        for (uint32_t N = 1; N <= Writes; ++N) {
            RunOnce(C, Start, Before, After, [N] { platform::dos::CrashAtWrite(N); }, true, "crash at write " + std::to_string(N));
            RunOnce(C, Start, Before, After, [N] { platform::dos::InjectFault({Op::Write, N}); }, false,
                    "write " + std::to_string(N) + " fails");
        }
        for (uint32_t N = 1; N <= Commits; ++N)
            RunOnce(C, Start, Before, After, [N] { platform::dos::InjectFault({Op::Commit, N, platform::dos::kWriteFault}); },
                    false, "commit " + std::to_string(N) + " fails");
    }

    void RunOnce(const Change& C, const FileSet& Start, const Snapshot& Before, const Snapshot& After,
                 const std::function<void()>& Arm, bool Crash, const std::string& What) {
        SCOPED_TRACE(What);
        platform::dos::ClearFaults();
        Start.Put(Stem);
        int16_t Code = 0;
        {
            Db B(Stem, {true});
            ASSERT_TRUE(B.Open());
            Arm();
            Code = C.Run(B);
            if (!Crash && Code != 0) {
                if (Code >= 10001 && Code <= 10004) {
                    ASSERT_EQ(Dialog().size(), 1u);
                    EXPECT_TRUE(TakeSnapshot(Stem) == Before) << "undone at once, code " << Code;
                }
            }
            B.Abandon();
        }
        platform::dos::ClearFaults();
        Db B(Stem, {true});
        ASSERT_TRUE(B.Open()) << "reopen: " << EngineErrorCode;
        ASSERT_EQ(Dialog().size(), 1u);
        B.Abandon();
        Snapshot Now = TakeSnapshot(Stem);
        bool Undone = (Code >= 10001 && Code <= 10004) || Code == 10180;
        if (Crash || (Code != 0 && !Undone))
            // A crash, or a failure while emptying the journal after the change
            // was complete: one state or the other, never a mix.
            EXPECT_TRUE(Now == Before || Now == After) << "code " << Code;
        else if (Code == 0)
            EXPECT_TRUE(Now == After);
        else
            EXPECT_TRUE(Now == Before) << "code " << Code;
    }
};

void Ascending(Db& B, int From, int To) {
    for (int I = From; I <= To; ++I) ASSERT_EQ(B.Insert(1, I, Name(I)), 0) << I;
}

void Records(Db& B, int Count) {
    for (int I = 1; I <= Count; ++I) {
        int32_t Ref = 0;
        ASSERT_EQ(B.Store(Ref, B.Record(uint8_t(I))), 0);
    }
}

}  // namespace

TEST_F(StorageSweep, StoreAppending) {
    Check({"store appending", [](Db& B) { Records(B, 3); },
           [](Db& B) {
               int32_t Ref = 0;
               return B.Store(Ref, B.Record(0x44));
           }});
}

TEST_F(StorageSweep, StoreReusingAFreeRecord) {
    Check({"store reusing", [](Db& B) {
               Records(B, 5);
               ASSERT_EQ(B.Free(2), 0);
               ASSERT_EQ(B.Free(4), 0);
           },
           [](Db& B) {
               int32_t Ref = 0;
               return B.Store(Ref, B.Record(0x44));
           }});
}

TEST_F(StorageSweep, FreeRecord) {
    Check({"free", [](Db& B) {
               Records(B, 5);
               ASSERT_EQ(B.Free(4), 0);
           },
           [](Db& B) { return B.Free(2); }});
}

TEST_F(StorageSweep, InsertWithoutSplit) {
    Check({"insert without split", [](Db& B) { Ascending(B, 1, 10); },
           [](Db& B) { return B.Insert(1, 99, Name(5) + "A"); }});
}

TEST_F(StorageSweep, InsertIntoAnEmptyKey) {
    Check({"first insert", [](Db&) {}, [](Db& B) { return B.Insert(1, 1, Name(1)); }});
}

TEST_F(StorageSweep, InsertSplittingTheRoot) {
    Check({"root split", [](Db& B) { Ascending(B, 1, 62); }, [](Db& B) { return B.Insert(1, 63, Name(63)); }});
}

TEST_F(StorageSweep, InsertRotatingIntoANeighbour) {
    Check({"rotation", [](Db& B) { Ascending(B, 1, 94); }, [](Db& B) { return B.Insert(1, 95, Name(95)); }});
}

TEST_F(StorageSweep, InsertTakingTwoFreePages) {
    Check({"split reusing two free pages",
           [](Db& B) {
               Ascending(B, 1, 63);
               ASSERT_EQ(B.Remove(1, 1, Name(1)), 0);
           },
           [](Db& B) { return B.Insert(1, 1, Name(1)); }});
}

TEST_F(StorageSweep, RemoveFromALeaf) {
    Check({"remove", [](Db& B) { Ascending(B, 1, 10); }, [](Db& B) { return B.Remove(1, 4, Name(4)); }});
}

TEST_F(StorageSweep, RemoveMergingAndFreeingTheRoot) {
    Check({"merge and root free", [](Db& B) { Ascending(B, 1, 63); }, [](Db& B) { return B.Remove(1, 1, Name(1)); }});
}

TEST_F(StorageSweep, RemoveFromAnInnerPageOfADeeperTree) {
    Check({"inner remove with merges",
           [](Db& B) {
               Ascending(B, 1, 2100);
               for (int I = 2; I <= 2100; I += 3) ASSERT_EQ(B.Remove(1, I, Name(I)), 0) << I;
           },
           [](Db& B) {
               // The root's first separator: an entry of an inner page.
               PageBuffer* Root = nullptr;
               ClearEngineStatus();
               if (!GetPage(B.F, B.D(1).Root, 1, Root)) return int16_t(-1);
               int32_t Ref = ItemRef(Root, 1);
               return B.Remove(1, Ref, Name(Ref));
           }});
}

// ---- a long run with crashes ------------------------------------------------------------

namespace {

using Entries = std::set<std::pair<std::string, int32_t>>;

// Key K as stored: ordered, balanced, every page but the root at least half
// full, every page reachable once or free once, the free list as long as
// FreeCount, EntryCount exact. Empty when sound; the entries go to Out.
std::string CheckKeyFiles(const std::string& Stem, Entries& Out) {
    Bytes Index = ReadWhole(Stem + ".IX");
    if (Index.size() < KeyHeaderSize) return "no index";
    KeyHeader H = DecodeKeyHeader(Index.data());
    const int32_t S = H.PageBytes;  // one key: the page set is its page
    const int KL = CheckKeyGeometry(H.PageBytes, H.ItemsPerPage).KeyLength;
    std::vector<int> Seen(size_t(H.HighestPage) + 1, 0);
    int LeafDepth = -1;
    std::string Fault;
    std::pair<std::string, int32_t> Last{"", -1};
    bool Any = false;
    std::function<void(int32_t, int)> Walk = [&](int32_t Page, int Depth) {
        if (!Fault.empty()) return;
        if (Depth > MaxHeight || Page < 1 || Page > H.HighestPage || Seen[size_t(Page)]) {
            Fault = "bad or repeated page " + std::to_string(Page);
            return;
        }
        Seen[size_t(Page)] = 1;
        if (size_t(Page + 1) * size_t(S) > Index.size()) {
            Fault = "page beyond the file";
            return;
        }
        const uint8_t* P = Index.data() + size_t(Page) * size_t(S);
        int Count = GetWord(P);
        int32_t Left = GetLong(P + 2);
        if (Count < (Depth == 1 ? 1 : 31) || Count > 62) {
            Fault = "page " + std::to_string(Page) + " holds " + std::to_string(Count);
            return;
        }
        if (Left == 0) {
            if (LeafDepth < 0) LeafDepth = Depth;
            if (LeafDepth != Depth) Fault = "leaves at different depths";
        }
        // LeftChild, then each item followed by its Child.
        for (int I = 0; I <= Count && Fault.empty(); ++I) {
            int32_t Child = Left;
            if (I > 0) {
                const uint8_t* Item = P + PageHeadSize + size_t(I - 1) * size_t(KL + 9);
                std::pair<std::string, int32_t> E{std::string(reinterpret_cast<const char*>(Item + 9), Item[8]),
                                                  GetLong(Item)};
                if (Any && !(Last < E)) Fault = "out of order";
                Last = E;
                Any = true;
                Out.insert(E);
                Child = GetLong(Item + 4);
            }
            if ((Left == 0) != (Child == 0)) {
                Fault = "children mixed";
                return;
            }
            if (Child != 0) Walk(Child, Depth + 1);
        }
    };
    if (H.Root != 0) Walk(H.Root, 1);
    if (!Fault.empty()) return Fault;
    int32_t Free = 0;
    for (int32_t P = H.FreeHead; P != -1; ++Free) {
        if (P < 1 || P > H.HighestPage || Seen[size_t(P)]) return "bad free link " + std::to_string(P);
        Seen[size_t(P)] = 2;
        P = GetLong(Index.data() + size_t(P) * size_t(S));
    }
    if (Free != H.FreeCount) return "free list length";
    for (int32_t P = 1; P <= H.HighestPage; ++P)
        if (!Seen[size_t(P)]) return "page " + std::to_string(P) + " lost";
    if (H.EntryCount != int32_t(Out.size())) return "EntryCount";
    return "";
}

// The data file: the free list exact, every other record in use with the
// contents it was stored with (its number's low byte).
std::string CheckDataFiles(const std::string& Stem, const std::set<int32_t>& Used) {
    Bytes Data = ReadWhole(Stem + ".DAT");
    DataHeader H = DecodeDataHeader(Data.data());
    std::set<int32_t> Free;
    for (int32_t R = H.FreeHead; R != -1;) {
        if (R < 1 || R > H.HighestRecord || !Free.insert(R).second) return "bad free record link";
        R = GetLong(Data.data() + size_t(R) * size_t(H.RecordLength));
    }
    if (int32_t(Free.size()) != H.FreeCount) return "free record count";
    for (int32_t R = 1; R <= H.HighestRecord; ++R) {
        const uint8_t* Rec = Data.data() + size_t(R) * size_t(H.RecordLength);
        bool InUse = Used.count(R) != 0;
        if (InUse == (Free.count(R) != 0)) return "record " + std::to_string(R) + " in use and free, or neither";
        if (InUse && (GetLong(Rec) != 0 || Rec[4] != uint8_t(R))) return "record " + std::to_string(R) + " contents";
    }
    return "";
}

}  // namespace

TEST_F(StorageJournal, CrashesAtRandomLeaveEveryChangeWholeOrUndone) {
    std::mt19937 Random(20261226);
    Entries Keys;
    std::set<int32_t> Used;
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open());
    int Crashes = 0, Undone = 0;
    size_t Largest = 0;
    for (int Step = 0; Step < 6000; ++Step) {
        int Kind = int(Random() % 10);
        bool Crash = Random() % 3 == 0;
        if (Crash) platform::dos::CrashAtWrite(1 + Random() % 24);
        // The change, and how to tell afterwards whether it took place.
        std::function<bool()> Done;
        std::function<void()> Apply;
        if (Kind < 8) {
            // The tree grows and shrinks in turns, so pages are freed and
            // taken again by splits on several levels.
            bool Growing = Step % 2000 < 1400;
            std::pair<std::string, int32_t> E{Name(int(Random() % 1500)), int32_t(1 + Random() % 5)};
            if (int(Random() % 10) < (Growing ? 1 : 8) && !Keys.empty()) {
                auto It = Keys.lower_bound(E);
                E = It == Keys.end() ? *Keys.begin() : *It;
            }
            bool Insert = Keys.count(E) == 0;
            if (Insert)
                B.Insert(1, E.second, E.first);
            else
                B.Remove(1, E.second, E.first);
            Done = [&B, E, Insert] {
                KeyText K(E.first);
                int32_t Ref = E.second;
                ClearEngineStatus();
                return SearchKey(B.F, 1, Ref, K.B) == Insert;
            };
            Apply = [&Keys, E, Insert] { Insert ? (void)Keys.insert(E) : (void)Keys.erase(E); };
        } else if (Kind < 9 || Used.empty()) {
            int32_t Ref = 0;
            int32_t Next = B.D(0).FreeHead != -1 ? B.D(0).FreeHead : B.D(0).Highest + 1;
            B.Store(Ref, B.Record(uint8_t(Next)));
            Done = [&B, Next] {
                int32_t V = 1;
                ClearEngineStatus();
                return Next <= B.D(0).Highest && ReadLeadingLong(B.F, Next, V) && V == 0 &&
                       B.D(0).FreeHead != Next;
            };
            Apply = [&Used, Next] { Used.insert(Next); };
        } else {
            auto It = Used.begin();
            std::advance(It, Random() % Used.size());
            int32_t Ref = *It;
            B.Free(Ref);
            Done = [&B, Ref] {
                int32_t V = 0;
                ClearEngineStatus();
                return ReadLeadingLong(B.F, Ref, V) && V != 0;
            };
            Apply = [&Used, Ref] { Used.erase(Ref); };
        }
        if (Crash && platform::dos::Crashed()) {
            // The machine stopped: what is on disk is all there is.
            ++Crashes;
            B.Abandon();
            platform::dos::ClearFaults();
            ASSERT_TRUE(B.Open()) << "step " << Step << ": " << EngineErrorCode;
            ASSERT_EQ(Dialog().size(), 1u);
        }
        platform::dos::ClearFaults();
        if (Done())
            Apply();
        else
            ++Undone;
        Largest = std::max(Largest, Keys.size());
        if (Step % 100 == 99) {
            B.Abandon();
            Entries Stored;
            ASSERT_EQ(CheckKeyFiles(Stem, Stored), "") << "step " << Step;
            ASSERT_EQ(Stored, Keys) << "step " << Step;
            ASSERT_EQ(CheckDataFiles(Stem, Used), "") << "step " << Step;
            ASSERT_TRUE(B.Open());
        }
    }
    EXPECT_GT(Crashes, 100);
    EXPECT_GT(Undone, 50);
    EXPECT_GT(Largest, 700u);
}

// A record-image record puts the record's old bytes back; one cut short by
// the interruption is not applied, and what came before it is.
TEST_F(StorageJournal, ARecordImageIsPutBackWholeOrNotAtAll) {
    Build([](Db& B) {
        int32_t Ref = 0;
        ASSERT_EQ(B.Store(Ref, B.Record(1)), 0);
        ASSERT_EQ(B.Store(Ref, B.Record(2)), 0);
    });
    const Bytes Before = ReadWhole(Stem + ".DAT");
    const size_t RL = 24;
    Bytes Changed = Before;
    for (size_t I = 4; I < RL; ++I) Changed[RL + I] = 0x77;
    for (size_t I = 4; I < RL; ++I) Changed[2 * RL + I] = 0x66;
    const Bytes Old1(Before.begin() + RL, Before.begin() + 2 * RL), Old2(Before.begin() + 2 * RL, Before.begin() + 3 * RL);
    const Bytes Journal = Cat({Bytes{0}, Word(1002), Word(0), Long(1), Old1, Word(1002), Word(0), Long(2), Old2});
    for (size_t Cut : {size_t(0), size_t(1), RL}) {
        SCOPED_TRACE(Cut);
        WriteWhole(Stem + ".DAT", Changed);
        WriteWhole(Stem + ".DIA", Bytes(Journal.begin(), Journal.end() - std::ptrdiff_t(Cut)));
        {
            Db B(Stem, {true});
            ASSERT_TRUE(B.Open()) << EngineErrorCode;
            EXPECT_EQ(Dialog().size(), 1u);
        }
        Bytes Expected = Before;
        if (Cut != 0) std::copy(Changed.begin() + 2 * RL, Changed.begin() + 3 * RL, Expected.begin() + 2 * RL);
        EXPECT_EQ(ReadWhole(Stem + ".DAT"), Expected);
    }
}

// A store put back by the replay leaves no record behind the restored last
// one, which a rebuild (it goes by the file's length) would bring back.
TEST_F(StorageJournal, AnUndoneStoreLeavesNothingBehindTheLastRecord) {
    Bytes Image;
    Build([&](Db& B) {
        int32_t Ref = 0;
        ASSERT_EQ(B.Store(Ref, B.Record(1)), 0);
        uint8_t H[HeaderImageSize];
        HeaderImage(B.F, 0, H);
        Image.assign(H, H + HeaderImageSize);
        ASSERT_EQ(B.Store(Ref, B.Record(2)), 0);
    });
    ASSERT_EQ(ReadWhole(Stem + ".DAT").size(), 3 * 24u);
    WriteWhole(Stem + ".DIA", Cat({Bytes{0}, HeaderRecord(0, Image, -2)}));
    Db B(Stem, {true});
    ASSERT_TRUE(B.Open()) << EngineErrorCode;
    EXPECT_EQ(B.D(0).Highest, 1);
    B.Abandon();
    EXPECT_EQ(ReadWhole(Stem + ".DAT").size(), 2 * 24u);
}
