// Shared by the print tests: a temporary directory, file contents, and the
// port variables put back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "kit/errors.h"
#include "platform/dos/dos.h"
#include "print/device.h"

namespace printtest {

class PrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vesmara-print-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(VarName(i).c_str());
      saved_[i] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    platform::dos::ClearFaults();
  }
  void TearDown() override {
    platform::dos::ClearFaults();
    for (int i = 0; i < 3; ++i) {
      if (saved_[i]) {
        setenv(VarName(i).c_str(), saved_[i]->c_str(), 1);
      } else {
        unsetenv(VarName(i).c_str());
      }
      print::BiosClosePort(static_cast<uint16_t>(i));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static std::string VarName(int port) { return "VESMARA_LPT" + std::to_string(port + 1); }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string& path) { return std::filesystem::exists(path); }
  // An empty file standing in for a port, named by its variable.
  std::string MakePort(int port) {
    std::string p = Path("lpt" + std::to_string(port + 1));
    std::ofstream(p, std::ios::binary).flush();
    setenv(VarName(port).c_str(), p.c_str(), 1);
    return p;
  }
  // A port variable naming a path that cannot be opened.
  void MissingPort(int port) { setenv(VarName(port).c_str(), Path("no-such-dir/lpt").c_str(), 1); }

  std::string dir_;
  std::optional<std::string> saved_[3];
};

inline std::string Blanks(size_t n) { return std::string(n, ' '); }

}  // namespace printtest
