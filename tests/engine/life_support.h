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
    std::string pattern = (std::filesystem::temp_directory_path() / "life_test_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) Path = buf.data();
  }
  ~TempDir() {
    std::error_code ec;
    if (!Path.empty()) std::filesystem::remove_all(Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return Path + "/" + name; }
  std::string Path;
};

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

inline Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline void PatchLong(const std::string& path, size_t offset, int32_t v) {
  Bytes b = ReadWhole(path);
  if (b.size() < offset + 4) b.resize(offset + 4);
  engine::PutLong(b.data() + offset, v);
  WriteWhole(path, b);
}
inline void PatchWord(const std::string& path, size_t offset, uint16_t v) {
  Bytes b = ReadWhole(path);
  if (b.size() < offset + 2) b.resize(offset + 2);
  engine::PutWord(b.data() + offset, v);
  WriteWhole(path, b);
}
inline void PatchByte(const std::string& path, size_t offset, uint8_t v) {
  Bytes b = ReadWhole(path);
  if (b.size() < offset + 1) b.resize(offset + 1);
  b[offset] = v;
  WriteWhole(path, b);
}

// Starts the engine once in this process; later calls only check the type.
inline void EnsureEngine(uint8_t networkType) {
  if (!engine::EngineStarted) {
    engine::InitEngineUnit();
    const uint32_t pages = engine::InitEngine(networkType, int32_t(engine::MinimumPoolRequest), 0);
    ASSERT_EQ(pages, 8u) << engine::EngineErrorCode;
  }
  ASSERT_EQ(engine::EngineNetType, networkType);
}

inline engine::KeyDefinitions Keys(std::initializer_list<engine::KeyDefinition> list) {
  engine::KeyDefinitions d;
  int i = 0;
  for (const engine::KeyDefinition& k : list) d.Keys[i++] = k;
  return d;
}

// A key text: length byte, then the characters.
struct KeyText {
  uint8_t B[engine::KeyTextBytes] = {0};
  explicit KeyText(const std::string& s = "") {
    B[0] = uint8_t(s.size() > size_t(engine::MaxKeyLength) ? engine::MaxKeyLength : s.size());
    std::memcpy(B + 1, s.data(), B[0]);
  }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(B + 1), B[0]); }
};

// Prefix followed by the number (built by appending: GCC 12 warns wrongly
// about operator+ of a literal and a temporary at -O3).
inline std::string Numbered(const char* prefix, long n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

// A record of Length bytes whose text after the engine's long is Text.
inline Bytes Record(int32_t length, const std::string& text) {
  Bytes r(size_t(length), 0);
  std::memcpy(r.data() + 4, text.data(), std::min(text.size(), size_t(length - 4)));
  return r;
}
inline std::string RecordText(const Bytes& r) {
  return std::string(reinterpret_cast<const char*>(r.data() + 4),
                     strnlen(reinterpret_cast<const char*>(r.data() + 4), r.size() - 4));
}

// Runs Body in a child process, which ends with the exit code Body returns;
// the result is what waitpid reports.
inline int RunChild(const std::function<int()>& body) {
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    int code = 99;
    code = body();
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}
inline int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A child that runs Body and then waits to be killed; the parent goes on once
// Body has run.
class Station {
 public:
  explicit Station(const std::function<void()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return;
    fflush(nullptr);
    Pid = fork();
    if (Pid == 0) {
      close(fds[0]);
      body();
      char c = engine::EngineStatus ? 'y' : 'n';
      if (write(fds[1], &c, 1) != 1) _exit(3);
      for (;;) pause();
    }
    close(fds[1]);
    char c = 0;
    if (read(fds[0], &c, 1) == 1) Ok = c == 'y';
    close(fds[0]);
  }
  ~Station() { Kill(); }
  void Kill() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      int status = 0;
      waitpid(Pid, &status, 0);
      Pid = -1;
    }
  }
  bool Ok = false;
  pid_t Pid = -1;
};

}  // namespace life_test
