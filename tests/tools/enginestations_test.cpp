// Several stations change one shared database at the same time, each in its
// own process; afterwards check passes and every change one of them was
// answered "ok" for is there, and nothing else.

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "enginedriver_process.h"

namespace {

using driver_test::DriverProcess;
using driver_test::RefOf;
using driver_test::TempDir;

struct StationResult {
    std::map<long, std::string> Records;  // this station's records as last answered
    int Acknowledged = 0;
    int GaveUp = 0;  // ErrTooManyRetries: the lock stayed with others
    std::vector<std::string> Unexpected;
};

void RunStation(int Nr, const std::string& Net, const std::string& Db, const std::string& Flags, int Ops,
                StationResult& R) {
    DriverProcess D;
    std::mt19937 Rng(unsigned(1000 + Nr));
    auto Expect = [&](const std::string& Cmd, const std::string& Want) {
        const std::string A = D.Run(Cmd);
        if (A != Want) R.Unexpected.push_back(Cmd + " -> " + A);
    };
    Expect("start " + Net, "ok");
    Expect("open " + Db + " shared" + Flags, "ok");
    int Serial = 0;
    for (int I = 0; I < Ops; ++I) {
        const unsigned Pick = Rng() % 10;
        std::string Cmd, Text;
        long Target = 0;
        if (R.Records.empty() || Pick < 5) {
            Text = "st" + std::to_string(Nr) + "n" + std::to_string(++Serial) + " w" + std::to_string(Rng() % 4);
            Cmd = "add " + Text;
        } else {
            auto It = R.Records.begin();
            std::advance(It, long(Rng() % R.Records.size()));
            Target = It->first;
            if (Pick < 8) {
                Text = "st" + std::to_string(Nr) + "n" + std::to_string(++Serial) + " m" + std::to_string(Rng() % 4);
                Cmd = "modify " + std::to_string(Target) + " " + Text;
            } else {
                Cmd = "delete " + std::to_string(Target);
            }
        }
        const std::string A = D.Run(Cmd);
        if (A.rfind("ok", 0) == 0) {
            ++R.Acknowledged;
            if (Cmd.rfind("add ", 0) == 0)
                R.Records[RefOf(A)] = Text;
            else if (Cmd.rfind("modify ", 0) == 0)
                R.Records[Target] = Text;
            else
                R.Records.erase(Target);
        } else if (A.rfind("error 8100 ", 0) == 0) {
            ++R.GaveUp;
        } else {
            R.Unexpected.push_back(Cmd + " -> " + A);
        }
        // Reading what the others did on the way.
        if (I % 7 == 3) {
            const std::string C = D.Run("count");
            if (C.rfind("ok ", 0) != 0 && C.rfind("error 8100 ", 0) != 0) R.Unexpected.push_back("count -> " + C);
            const std::string F = D.Run("find 1 ST");
            if (F.rfind("ok ", 0) != 0 && F.rfind("error 8100 ", 0) != 0) R.Unexpected.push_back("find -> " + F);
        }
    }
    Expect("close", "ok");
}

void RunStations(const std::string& Net, const std::string& Flags) {
    TempDir Dir;
    const std::string Db = Dir / "shared";
    {
        DriverProcess D;
        ASSERT_EQ(D.Run("start " + Net), "ok");
        ASSERT_EQ(D.Run("create " + Db + " 40 12u 4"), "ok");
    }
    constexpr int Stations = 6;
    std::vector<StationResult> Results(Stations);
    std::vector<std::thread> Threads;
    for (int S = 0; S < Stations; ++S)
        Threads.emplace_back([&, S] { RunStation(S + 1, Net, Db, Flags, 80, Results[size_t(S)]); });
    for (std::thread& T : Threads) T.join();

    DriverProcess V;
    ASSERT_EQ(V.Run("start " + Net), "ok");
    ASSERT_EQ(V.Run("open " + Db + " shared"), "ok");
    EXPECT_EQ(V.Run("check"), "ok");
    size_t Total = 0;
    int Acknowledged = 0;
    for (int S = 0; S < Stations; ++S) {
        const StationResult& R = Results[size_t(S)];
        for (const std::string& U : R.Unexpected) ADD_FAILURE() << "station " << S + 1 << ": " << U;
        Acknowledged += R.Acknowledged;
        Total += R.Records.size();
        for (const auto& [Ref, Text] : R.Records)
            EXPECT_EQ(V.Run("read " + std::to_string(Ref)), "ok " + Text) << "station " << S + 1;
    }
    const std::string N = std::to_string(Total);
    EXPECT_EQ(V.Run("count"), "ok " + N + " " + N + " " + N);
    EXPECT_GT(Acknowledged, Stations * 40);
    int GaveUp = 0;
    for (const StationResult& R : Results) GaveUp += R.GaveUp;
    std::cout << "[ stations  ] " << Acknowledged << " changes answered ok, " << GaveUp << " gave up on the lock, "
              << Total << " records" << std::endl;
}

TEST(EngineStations, SixStationsChangeOneDatabaseAtOnce) { RunStations("msnet", ""); }

TEST(EngineStations, SixStationsInSaveMode) { RunStations("msnet", " save"); }

TEST(EngineStations, SixStationsUnderNetWareLocks) { RunStations("novell", ""); }

// A station that dies while it holds the lock: in save mode the others go on
// and its answered changes are there; without save mode the files are marked
// damaged and a rebuild brings back every answered change.
TEST(EngineStations, AStationKilledWhileHoldingTheLock) {
    for (const std::string Save : {" save", ""}) {
        SCOPED_TRACE("open flags: shared" + Save);
        TempDir Dir;
        const std::string Db = Dir / "killed";
        DriverProcess A, B;
        ASSERT_EQ(A.Run("start msnet"), "ok");
        ASSERT_EQ(A.Run("create " + Db + " 30 8 8"), "ok");
        ASSERT_EQ(A.Run("open " + Db + " shared" + Save), "ok");
        ASSERT_EQ(A.Run("add one two"), "ok 1");
        ASSERT_EQ(B.Run("start msnet"), "ok");
        ASSERT_EQ(B.Run("open " + Db + " shared" + Save), "ok");
        ASSERT_EQ(A.Run("lock"), "ok");
        ASSERT_EQ(A.Run("add three four"), "ok 2");
        ASSERT_EQ(A.Run("modify 1 uno dos"), "ok");
        A.Kill();
        A.Wait();
        if (!Save.empty()) {
            EXPECT_EQ(B.Run("add five six"), "ok 3");
            EXPECT_EQ(B.Run("check"), "ok");
            EXPECT_EQ(B.Run("count"), "ok 3 3 3");
            EXPECT_EQ(B.Run("read 1"), "ok uno dos");
            EXPECT_EQ(B.Run("read 2"), "ok three four");
            continue;
        }
        EXPECT_EQ(B.Run("add five six"), "error 10010 File defect, that can be corrected by reindexing");
        EXPECT_EQ(B.Run("close"), "ok");
        DriverProcess C;
        ASSERT_EQ(C.Run("start msnet"), "ok");
        EXPECT_EQ(C.Run("open " + Db + " shared"), "error 10010 File defect, that can be corrected by reindexing");
        EXPECT_EQ(C.Run("rebuild"), "ok");
        EXPECT_EQ(C.Run("check"), "ok");
        EXPECT_EQ(C.Run("count"), "ok 2 2 2");
        EXPECT_EQ(C.Run("read 1"), "ok uno dos");
        EXPECT_EQ(C.Run("read 2"), "ok three four");
    }
}

// A station that stops at any write of its unlock (outside save mode): the
// others either hear of its change or find the files marked damaged; never
// does one of them go on from stale pages and break a key unnoticed.
TEST(EngineStations, AStationStoppedAnywhereInItsUnlockNeverGoesUnnoticed) {
    for (const std::string Net : {"novell", "msnet"}) {
        SCOPED_TRACE(Net);
        bool Through = false;
        int Detected = 0;
        for (int N = 1; !Through && N < 200; ++N) {
            SCOPED_TRACE("write " + std::to_string(N));
            TempDir Dir;
            const std::string Db = Dir / "stopped";
            DriverProcess B;
            ASSERT_EQ(B.Run("start " + Net), "ok");
            ASSERT_EQ(B.Run("create " + Db + " 30 8u 8"), "ok");
            ASSERT_EQ(B.Run("open " + Db + " shared"), "ok");
            for (const char* T : {"a one", "b two", "c three", "d four"}) ASSERT_EQ(B.Run(std::string("add ") + T).rfind("ok", 0), 0u);
            ASSERT_EQ(B.Run("check"), "ok");  // B's pool holds the pages now
            {
                DriverProcess A({"ENGINE_DRIVER_CRASH_AT_WRITE=" + std::to_string(N)});
                A.Send("start " + Net + "\nopen " + Db + " shared\nlock\nadd e five\nunlock");
                A.CloseInput();
                const std::vector<std::string> Answers = A.Rest(5000);
                const int Exit = A.Wait();
                ASSERT_TRUE(Exit == 0 || Exit == 3) << Exit;
                Through = Exit == 0 && Answers.size() == 5;
                // Stopped before its unlock: that is a station dying with the lock.
                if (!Through && Answers.size() < 4) continue;
            }
            const std::string Added = B.Run("add f six");
            if (Added.rfind("error 10010", 0) == 0) {
                ++Detected;
                continue;
            }
            ASSERT_EQ(Added.rfind("ok", 0), 0u) << Added;
            EXPECT_EQ(B.Run("check"), "ok");
            if (Through) {
                EXPECT_EQ(B.Run("count"), "ok 6 6 6");
            }
            EXPECT_EQ(B.Run("find 1 E"), "ok 5 E");
        }
        EXPECT_TRUE(Through);
        EXPECT_GT(Detected, 0);
    }
}

// NONET opened for sharing, outside save mode: every change run sets the
// in-use byte on disk again after an unlock cleared it.
TEST(EngineStations, TheInUseByteIsSetForEveryChangeAfterAnUnlock) {
    TempDir Dir;
    const std::string Db = Dir / "marked";
    DriverProcess A;
    ASSERT_EQ(A.Run("start none"), "ok");
    ASSERT_EQ(A.Run("create " + Db + " 30 8 8"), "ok");
    ASSERT_EQ(A.Run("open " + Db + " shared"), "ok");
    auto InUse = [&] {
        std::ifstream In(Db + ".DAT", std::ios::binary);
        std::vector<char> B((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
        return B.size() > 20 ? int(B[20]) : -1;
    };
    for (int Round = 0; Round < 2; ++Round) {
        SCOPED_TRACE(Round);
        ASSERT_EQ(A.Run("lock"), "ok");
        ASSERT_EQ(A.Run("add one two").rfind("ok", 0), 0u);
        EXPECT_EQ(InUse(), 1);
        ASSERT_EQ(A.Run("unlock"), "ok");
        EXPECT_EQ(InUse(), 0);
    }
}

// The in-use byte clear but no notice of a change that another station made
// (it died between the two): the next station to take the lock sees the data
// header moved on and reads everything again instead of going on from its
// stale pages.
TEST(EngineStations, AChangeWithoutItsNoticeIsFoundAtTheNextLock) {
    TempDir Dir;
    const std::string Db = Dir / "unnoticed";
    DriverProcess B;
    ASSERT_EQ(B.Run("start novell"), "ok");
    ASSERT_EQ(B.Run("create " + Db + " 30 8u 8"), "ok");
    ASSERT_EQ(B.Run("open " + Db + " shared"), "ok");
    for (const char* T : {"a one", "b two", "c three", "d four"}) ASSERT_EQ(B.Run(std::string("add ") + T).rfind("ok", 0), 0u);
    ASSERT_EQ(B.Run("check"), "ok");
    auto Read = [](const std::string& Path) {
        std::ifstream In(Path, std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    };
    const std::vector<char> Dialog = Read(Db + ".DIA");
    {
        DriverProcess A;
        ASSERT_EQ(A.Run("start novell"), "ok");
        ASSERT_EQ(A.Run("open " + Db + " shared"), "ok");
        ASSERT_EQ(A.Run("add e five"), "ok 5");
    }
    // The notice is lost: the dialog file as it was before.
    {
        std::fstream Out(Db + ".DIA", std::ios::binary | std::ios::in | std::ios::out);
        Out.write(Dialog.data(), std::streamsize(Dialog.size()));
    }
    ASSERT_EQ(Read(Db + ".DIA"), Dialog);
    EXPECT_EQ(B.Run("add f six"), "ok 6");
    EXPECT_EQ(B.Run("check"), "ok");
    EXPECT_EQ(B.Run("count"), "ok 6 6 6");
    EXPECT_EQ(B.Run("find 1 E"), "ok 5 E");
}

// A station that opens a shared database in save mode while another is in
// the middle of a change (between its lock and its unlock, the journal in
// the dialog file) does not get in; once the change is done it sees it whole.
TEST(EngineStations, AnOpenDuringAChangeSeesItWholeOrNotAtAll) {
    TempDir Dir;
    const std::string Db = Dir / "midway";
    DriverProcess A, B;
    ASSERT_EQ(A.Run("start novell"), "ok");
    ASSERT_EQ(A.Run("create " + Db + " 30 8u 8"), "ok");
    ASSERT_EQ(A.Run("open " + Db + " shared save"), "ok");
    ASSERT_EQ(A.Run("add a one"), "ok 1");
    ASSERT_EQ(A.Run("lock"), "ok");
    ASSERT_EQ(A.Run("add b two"), "ok 2");
    ASSERT_EQ(B.Run("start novell"), "ok");
    // The open waits (or gives up) while the change is under way.
    ASSERT_TRUE(B.Send("open " + Db + " shared save"));
    const std::string Early = B.Answer(500);
    EXPECT_TRUE(Early == "<timeout>" || Early.rfind("error", 0) == 0) << Early;
    ASSERT_EQ(A.Run("unlock"), "ok");
    if (Early == "<timeout>") {
        ASSERT_EQ(B.Answer(), "ok");
    } else {
        ASSERT_EQ(B.Run("open " + Db + " shared save"), "ok");
    }
    EXPECT_EQ(B.Run("count"), "ok 2 2 2");
    EXPECT_EQ(B.Run("check"), "ok");
}

}  // namespace
