// Helpers of the life-cycle, engine and station tests: a temporary directory,
// the engine started once per process, key and record buffers, byte patches of
// files, and child processes that act as other stations.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/formats.h"
#include "engine/headers.h"
#include "engine/status.h"
#include "platform/dos/dos.h"

namespace life_test {

using Bytes = std::vector<uint8_t>;

class TempDir {
public:
    TempDir() {
        std::string Pattern = (std::filesystem::temp_directory_path() / "life_test_XXXXXX").string();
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
    std::string operator/(const std::string& Name) const { return Path + "/" + Name; }
    std::string Path;
};

inline bool Exists(const std::string& Path) { return std::filesystem::exists(Path); }

inline Bytes ReadWhole(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& Path, const Bytes& B) {
    std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char*>(B.data()), std::streamsize(B.size()));
}

inline void PatchLong(const std::string& Path, size_t Offset, int32_t V) {
    Bytes B = ReadWhole(Path);
    if (B.size() < Offset + 4) B.resize(Offset + 4);
    PutLong(B.data() + Offset, V);
    WriteWhole(Path, B);
}
inline void PatchWord(const std::string& Path, size_t Offset, uint16_t V) {
    Bytes B = ReadWhole(Path);
    if (B.size() < Offset + 2) B.resize(Offset + 2);
    PutWord(B.data() + Offset, V);
    WriteWhole(Path, B);
}
inline void PatchByte(const std::string& Path, size_t Offset, uint8_t V) {
    Bytes B = ReadWhole(Path);
    if (B.size() < Offset + 1) B.resize(Offset + 1);
    B[Offset] = V;
    WriteWhole(Path, B);
}

// Starts the engine once in this process; later calls only check the type.
inline void EnsureEngine(uint8_t NetworkType) {
    if (!EngineStarted) {
        InitEngineUnit();
        const uint32_t Pages = InitEngine(NetworkType, int32_t(MinimumPoolRequest), 0);
        ASSERT_EQ(Pages, 8u) << EngineErrorCode;
    }
    ASSERT_EQ(EngineNetType, NetworkType);
}

inline KeyDefinitions Keys(std::initializer_list<KeyDefinition> List) {
    KeyDefinitions D;
    int i = 0;
    for (const KeyDefinition& K : List) D.Keys[i++] = K;
    return D;
}

// A key text: length byte, then the characters.
struct KeyText {
    uint8_t B[KeyTextBytes] = {0};
    explicit KeyText(const std::string& S = "") {
        B[0] = uint8_t(S.size() > size_t(MaxKeyLength) ? MaxKeyLength : S.size());
        std::memcpy(B + 1, S.data(), B[0]);
    }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(B + 1), B[0]); }
};

// Prefix followed by the number (built by appending: GCC 12 warns wrongly
// about operator+ of a literal and a temporary at -O3).
inline std::string Numbered(const char* Prefix, long N) {
    std::string S(Prefix);
    S += std::to_string(N);
    return S;
}

// A record of Length bytes whose text after the engine's long is Text.
inline Bytes Record(int32_t Length, const std::string& Text) {
    Bytes R(size_t(Length), 0);
    std::memcpy(R.data() + 4, Text.data(), std::min(Text.size(), size_t(Length - 4)));
    return R;
}
inline std::string RecordText(const Bytes& R) {
    return std::string(reinterpret_cast<const char*>(R.data() + 4), strnlen(reinterpret_cast<const char*>(R.data() + 4), R.size() - 4));
}

// Runs Body in a child process, which ends with the exit code Body returns;
// the result is what waitpid reports.
inline int RunChild(const std::function<int()>& Body) {
    fflush(nullptr);
    const pid_t Pid = fork();
    if (Pid == 0) {
        int Code = 99;
        Code = Body();
        _exit(Code);
    }
    int Status = 0;
    waitpid(Pid, &Status, 0);
    return Status;
}
inline int ExitCodeOf(int Status) { return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1; }

// A child that runs Body and then waits to be killed; the parent goes on once
// Body has run.
class Station {
public:
    explicit Station(const std::function<void()>& Body) {
        int Fds[2];
        if (pipe(Fds) != 0) return;
        fflush(nullptr);
        Pid = fork();
        if (Pid == 0) {
            close(Fds[0]);
            Body();
            char C = EngineStatus ? 'y' : 'n';
            if (write(Fds[1], &C, 1) != 1) _exit(3);
            for (;;) pause();
        }
        close(Fds[1]);
        char C = 0;
        if (read(Fds[0], &C, 1) == 1) Ok = C == 'y';
        close(Fds[0]);
    }
    ~Station() { Kill(); }
    void Kill() {
        if (Pid > 0) {
            kill(Pid, SIGKILL);
            int Status = 0;
            waitpid(Pid, &Status, 0);
            Pid = -1;
        }
    }
    bool Ok = false;
    pid_t Pid = -1;
};

}  // namespace life_test
