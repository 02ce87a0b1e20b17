// Save mode survives the end of the process at any moment: a driver changing
// records is killed with SIGKILL at random moments, or its writes stop at the
// n-th write as if the machine had stopped, or the machine loses power and
// with it any of the writes not yet committed. The next open replays the
// journal, never asks for a rebuild, and check passes. Every change answered
// "ok" is there and the one in flight is either whole or absent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <memory>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "enginedriver_process.h"

namespace {

using driver_test::DriverProcess;
using driver_test::RefOf;
using driver_test::TempDir;

// Key 1 (unique) is the record's serial word; keys 2 and 3 repeat often.
constexpr const char* CreateArgs = " 48 10u 6 6";

struct Op {
    enum Kind { Add, Modify, Delete } What = Add;
    long Ref = 0;
    std::string Text;
    std::string Command() const {
        switch (What) {
        case Add: return "add " + Text;
        case Modify: return "modify " + std::to_string(Ref) + " " + Text;
        default: return "delete " + std::to_string(Ref);
        }
    }
};

using Model = std::map<long, std::string>;

class Ops {
public:
    explicit Ops(unsigned Seed) : Rng_(Seed) {}
    std::string Text() {
        static const char* Words[] = {"red", "green", "blue", "amber", "grey"};
        return "s" + std::to_string(++Serial_) + " " + Words[Rng_() % 5] + " " + Words[Rng_() % 5] + std::to_string(Rng_() % 3);
    }
    // A batch whose modifies and deletes each touch a different record of M.
    std::vector<Op> Batch(const Model& M, size_t N) {
        std::vector<long> Refs;
        for (const auto& [Ref, T] : M) Refs.push_back(Ref);
        std::shuffle(Refs.begin(), Refs.end(), Rng_);
        std::vector<Op> B;
        for (size_t I = 0; I < N; ++I) {
            const unsigned R = Rng_() % 10;
            if (Refs.empty() || R < 5) {
                B.push_back({Op::Add, 0, Text()});
            } else {
                const long Ref = Refs.back();
                Refs.pop_back();
                if (R < 8)
                    B.push_back({Op::Modify, Ref, Text()});
                else
                    B.push_back({Op::Delete, Ref, ""});
            }
        }
        return B;
    }
    std::mt19937& Rng() { return Rng_; }

private:
    std::mt19937 Rng_;
    int Serial_ = 0;
};

// The answered operations change the model.
void Apply(Model& M, const std::vector<Op>& B, const std::vector<std::string>& Answers) {
    for (size_t I = 0; I < Answers.size() && I < B.size(); ++I) {
        const Op& O = B[I];
        ASSERT_EQ(Answers[I].rfind("ok", 0), 0u) << O.Command() << " -> " << Answers[I];
        if (O.What == Op::Add)
            M[RefOf(Answers[I])] = O.Text;
        else if (O.What == Op::Modify)
            M[O.Ref] = O.Text;
        else
            M.erase(O.Ref);
    }
}

std::string Upper(std::string S) {
    for (char& C : S) C = char(std::toupper(static_cast<unsigned char>(C)));
    return S;
}

std::string SerialOf(const std::string& Text) { return Text.substr(0, Text.find(' ')); }

// Opens Stem with replay in V, checks it against M and the operation that may
// have been in flight, and leaves M as the database now is.
void Verify(DriverProcess& V, const std::string& Stem, Model& M, const std::optional<Op>& InFlight,
            const std::string& Context, const std::string& OpenShared = "") {
    SCOPED_TRACE(Context);
    // The journal of the change in flight puts it back: no rebuild is asked.
    ASSERT_EQ(V.Run("open " + Stem + " save" + OpenShared), "ok");
    ASSERT_EQ(V.Run("check"), "ok");
    // Everything there is, in the order of key 1 (the serial word).
    Model Actual;
    std::map<std::string, long> BySerial;
    for (std::string A = V.Run("first 1"); A.rfind("ok ", 0) == 0; A = V.Run("next 1")) {
        const long Ref = RefOf(A);
        const std::string R = V.Run("read " + std::to_string(Ref));
        ASSERT_EQ(R.rfind("ok ", 0), 0u) << R;
        Actual[Ref] = R.substr(3);
        BySerial[Upper(SerialOf(R.substr(3)))] = Ref;
    }
    const std::string N = std::to_string(Actual.size());
    EXPECT_EQ(V.Run("count"), "ok " + N + " " + N + " " + N + " " + N);
    size_t Expected = 0;
    for (const auto& [Ref, Text] : M) {
        auto It = BySerial.find(Upper(SerialOf(Text)));
        const bool Target = InFlight && InFlight->What != Op::Add && InFlight->Ref == Ref;
        if (Target) {
            if (InFlight->What == Op::Modify) {
                auto New = BySerial.find(Upper(SerialOf(InFlight->Text)));
                const bool Old = It != BySerial.end() && Actual[It->second] == Text;
                const bool Changed = New != BySerial.end() && Actual[New->second] == InFlight->Text;
                EXPECT_TRUE(Old != Changed) << "record " << Ref << " neither before nor after " << InFlight->Command();
                EXPECT_EQ(Old ? It->second : (Changed ? New->second : Ref), Ref);
                ++Expected;
            } else if (It != BySerial.end()) {
                EXPECT_EQ(Actual[It->second], Text);
                ++Expected;
            }
            continue;
        }
        ++Expected;
        if (It == BySerial.end()) {
            ADD_FAILURE() << "record " << Ref << " \"" << Text << "\" answered ok is lost";
            continue;
        }
        EXPECT_EQ(Actual[It->second], Text);
        EXPECT_EQ(It->second, Ref);
    }
    if (InFlight && InFlight->What == Op::Add) {
        auto It = BySerial.find(Upper(SerialOf(InFlight->Text)));
        if (It != BySerial.end()) {
            EXPECT_EQ(Actual[It->second], InFlight->Text);
            ++Expected;
        }
    }
    EXPECT_EQ(Actual.size(), Expected) << "records that nobody added";
    M = Actual;
    EXPECT_EQ(V.Run("close"), "ok");
}

TEST(EngineCrash, KilledAtRandomMomentsInSaveMode) {
    TempDir Dir;
    const std::string Db = Dir / "crash";
    {
        DriverProcess D;
        ASSERT_EQ(D.Run("start none"), "ok");
        ASSERT_EQ(D.Run("create " + Db + CreateArgs), "ok");
    }
    Ops Gen(20261226);
    Model M;
    int Killed = 0;
    unsigned BatchMicros = 1000;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    // Past the deadline only while too few runs were cut off (a loaded machine).
    for (int Round = 0; Round < 16 && (Killed < 3 || std::chrono::steady_clock::now() < Deadline); ++Round) {
        std::vector<Op> B = Gen.Batch(M, 60);
        std::vector<std::string> Answers;
        {
            DriverProcess D;
            ASSERT_EQ(D.Run("start none"), "ok");
            ASSERT_EQ(D.Run("open " + Db + " save"), "ok");
            std::string All;
            for (const Op& O : B) All += O.Command() + "\n";
            const auto Sent = std::chrono::steady_clock::now();
            ASSERT_TRUE(D.Send(All.substr(0, All.size() - 1)));
            // The first round runs whole and times a batch; the others are
            // killed at a random moment within that time.
            if (Round > 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(Gen.Rng()() % BatchMicros));
                D.Kill();
            }
            D.CloseInput();
            Answers = D.Rest(5000);
            if (Round == 0) {
                ASSERT_EQ(Answers.size(), B.size());
                BatchMicros = std::max<unsigned>(1000, unsigned(std::chrono::duration_cast<std::chrono::microseconds>(
                                                                   std::chrono::steady_clock::now() - Sent)
                                                                   .count()));
            }
            if (D.Wait() == 128 + SIGKILL && Answers.size() < B.size()) ++Killed;
        }
        Apply(M, B, Answers);
        std::optional<Op> InFlight;
        if (Answers.size() < B.size()) InFlight = B[Answers.size()];
        DriverProcess V;
        ASSERT_EQ(V.Run("start none"), "ok");
        Verify(V, Db, M, InFlight, "round " + std::to_string(Round) + " after " + std::to_string(Answers.size()));
        if (HasFatalFailure() || HasFailure()) break;
    }
    EXPECT_GE(Killed, 3);
    std::cout << "[ killed    ] " << Killed << " times" << std::endl;
}

// The same through the file layer's crash hook: for n = 1, 2, 3 ... the n-th
// write after the open and every later one is lost, until a run gets through.
// With PowerLoss the machine loses power there: of the writes not committed
// before it, all are lost (odd n) or any of them (even n), file by file. Net
// is the lock driver; Shared opens the database for sharing.
void StopAtEveryWrite(const std::string& Net, bool Shared, bool PowerLoss) {
    TempDir Dir;
    const std::string Base = Dir / "base";
    const std::string Start = "start " + Net;
    const std::string OpenShared = Shared ? " shared" : "";
    Ops Gen(7);
    Model M0;
    {
        DriverProcess D;
        ASSERT_EQ(D.Run(Start), "ok");
        ASSERT_EQ(D.Run("create " + Base + CreateArgs), "ok");
        ASSERT_EQ(D.Run("open " + Base), "ok");
        for (int I = 0; I < 12; ++I) {
            std::string T = Gen.Text();
            M0[RefOf(D.Run("add " + T))] = T;
        }
        ASSERT_EQ(D.Run("delete 3"), "ok");
        M0.erase(3);
        ASSERT_EQ(D.Run("close"), "ok");
    }
    const std::vector<Op> B = Gen.Batch(M0, 8);
    struct Run {
        std::string Stem;
        std::vector<std::string> Answers;
        int Exit = 0;
    };
    std::vector<Run> Runs;
    bool Through = false;
    const int Parallel = 8;
    for (int First = 1; !Through && First < 2000; First += Parallel) {
        std::vector<std::unique_ptr<DriverProcess>> Ds;
        for (int N = First; N < First + Parallel; ++N) {
            const std::string Stem = Dir / ("run" + std::to_string(N));
            for (const char* Ext : {".DAT", ".IX", ".DIA"})
                if (std::filesystem::exists(Base + Ext)) std::filesystem::copy_file(Base + Ext, Stem + Ext);
            std::string S = Start + "\nopen " + Stem + " save" + OpenShared + "\n";
            for (const Op& O : B) S += O.Command() + "\n";
            std::vector<std::string> Env{"ENGINE_DRIVER_CRASH_AT_WRITE=" + std::to_string(N)};
            if (PowerLoss) Env.push_back("ENGINE_DRIVER_POWER_CUT=" + std::to_string(N % 2 == 1 ? 0 : N));
            Ds.push_back(std::make_unique<DriverProcess>(Env));
            Ds.back()->Send(S.substr(0, S.size() - 1));
            Ds.back()->CloseInput();
            Runs.push_back({Stem, {}, 0});
        }
        for (size_t I = 0; I < Ds.size(); ++I) {
            Run& R = Runs[Runs.size() - Ds.size() + I];
            R.Answers = Ds[I]->Rest(20000);
            R.Exit = Ds[I]->Wait();
            ASSERT_TRUE(R.Exit == 0 || R.Exit == 3) << R.Stem << " ended with " << R.Exit;
            ASSERT_GE(R.Answers.size(), 2u);
            ASSERT_EQ(R.Answers[0], "ok");
            ASSERT_EQ(R.Answers[1], "ok");
            R.Answers.erase(R.Answers.begin(), R.Answers.begin() + 2);
            if (R.Exit == 0) Through = true;
        }
    }
    ASSERT_TRUE(Through);
    EXPECT_GT(Runs.size(), 20u);
    DriverProcess V;
    ASSERT_EQ(V.Run(Start), "ok");
    for (const Run& R : Runs) {
        Model M = M0;
        Apply(M, B, R.Answers);
        std::optional<Op> InFlight;
        if (R.Answers.size() < B.size()) InFlight = B[R.Answers.size()];
        Verify(V, R.Stem, M, InFlight, R.Stem + " after " + std::to_string(R.Answers.size()), OpenShared);
        if (::testing::Test::HasFailure()) break;
    }
    std::cout << "[ runs      ] " << Runs.size() << std::endl;
}

TEST(EngineCrash, WritesStopAtEveryWriteOfARun) { StopAtEveryWrite("none", false, false); }

TEST(EngineCrash, PowerLossAtEveryWriteOfARun) {
    for (const auto& [Net, Shared] : std::vector<std::pair<std::string, bool>>{
             {"none", false}, {"none", true}, {"novell", true}, {"msnet", true}}) {
        SCOPED_TRACE(Net + (Shared ? " shared" : ""));
        StopAtEveryWrite(Net, Shared, true);
        if (HasFailure()) break;
    }
}

// The used records' texts of a data file, read from its bytes; false when it
// is missing or its header is unsound.
bool TextsOfDataFile(const std::string& Path, std::multiset<std::string>& Texts) {
    std::ifstream In(Path, std::ios::binary);
    std::vector<uint8_t> B((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    if (B.size() < 21) return false;
    auto Long = [&](size_t At) {
        return int32_t(uint32_t(B[At]) | uint32_t(B[At + 1]) << 8 | uint32_t(B[At + 2]) << 16 | uint32_t(B[At + 3]) << 24);
    };
    const int32_t Highest = Long(8), Len = Long(12);
    if (Len < 21 || Highest < 0 || size_t(Highest + 1) * size_t(Len) > B.size()) return false;
    for (int32_t R = 1; R <= Highest; ++R) {
        const size_t At = size_t(R) * size_t(Len);
        if (Long(At) != 0) continue;
        Texts.insert(std::string(reinterpret_cast<const char*>(&B[At + 5]), std::min<size_t>(B[At + 4], size_t(Len - 5))));
    }
    return true;
}

// A reorganisation renames the data file to the save file before it writes
// the new one: killed at any moment, the records are whole in one of the two.
TEST(EngineCrash, AReorganisationKilledAnywhereKeepsOneWholeCopy) {
    TempDir Dir;
    const std::string Base = Dir / "base";
    std::multiset<std::string> All;
    {
        DriverProcess D;
        ASSERT_EQ(D.Run("start none"), "ok");
        ASSERT_EQ(D.Run("create " + Base + " 40 8u 6"), "ok");
        ASSERT_EQ(D.Run("open " + Base), "ok");
        std::string Script;
        for (int I = 0; I < 2000; ++I) {
            const std::string T = "r" + std::to_string(I) + " c" + std::to_string(I % 9);
            All.insert(T);
            Script += "add " + T + "\n";
        }
        Script += "close";
        ASSERT_TRUE(D.Send(Script));
        D.CloseInput();
        const std::vector<std::string> Answers = D.Rest();
        ASSERT_EQ(Answers.size(), 2001u);
        ASSERT_EQ(Answers.back(), "ok");
    }
    auto Copy = [&](const std::string& To) {
        for (const char* Ext : {".DAT", ".IX", ".DIA"})
            if (std::filesystem::exists(Base + Ext)) std::filesystem::copy_file(Base + Ext, To + Ext);
    };
    // A whole reorganisation, timed.
    unsigned Micros = 0;
    {
        const std::string Stem = Dir / "whole";
        Copy(Stem);
        DriverProcess D;
        ASSERT_EQ(D.Run("start none"), "ok");
        ASSERT_EQ(D.Run("open " + Stem), "ok");
        const auto T = std::chrono::steady_clock::now();
        ASSERT_EQ(D.Run("reorganise 48"), "ok");
        Micros = std::max<unsigned>(
            1000, unsigned(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - T)
                               .count()));
        EXPECT_EQ(D.Run("check"), "ok");
    }
    std::mt19937 Rng(11);
    std::map<std::string, int> States;
    for (int Round = 0; Round < 12; ++Round) {
        const std::string Stem = Dir / ("killed" + std::to_string(Round));
        Copy(Stem);
        {
            DriverProcess D;
            ASSERT_EQ(D.Run("start none"), "ok");
            ASSERT_EQ(D.Run("open " + Stem), "ok");
            ASSERT_TRUE(D.Send("reorganise 48"));
            std::this_thread::sleep_for(std::chrono::microseconds(Rng() % Micros));
            D.Kill();
            D.Wait();
        }
        std::multiset<std::string> Dat, Sav;
        const bool HasDat = TextsOfDataFile(Stem + ".DAT", Dat);
        const bool HasSav = TextsOfDataFile(Stem + ".SAV", Sav);
        EXPECT_TRUE((HasDat && Dat == All) || (HasSav && Sav == All))
            << "round " << Round << ": no whole copy (data file " << Dat.size() << " records, save file " << Sav.size()
            << ")";
        // What a user finds then.
        DriverProcess V;
        ASSERT_EQ(V.Run("start none"), "ok");
        std::string State = std::string(HasDat ? "data" : "") + (HasSav ? "+save" : "") +
                            (std::filesystem::exists(Stem + ".IX") ? "+index" : "") + ": open " + V.Run("open " + Stem);
        if (State.find("open ok") != std::string::npos) State += ", count " + V.Run("count") + ", check " + V.Run("check");
        ++States[State];
    }
    for (const auto& [State, N] : States) std::cout << "[ state     ] " << N << " x " << State << std::endl;
}

}  // namespace
