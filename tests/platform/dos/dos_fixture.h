// A temporary directory for each test, and a clean file layer before and after.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

class DosTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Writes bytes straight to the host file.
  void MakeFile(const std::string& name, const std::string& bytes) const;
  std::string Contents(const std::string& name) const;
  std::uintmax_t HostSize(const std::string& name) const;

  std::string dir_;
};

namespace dostest {
constexpr std::uint8_t Shared = platform::dos::ReadWrite | platform::dos::DenyNone | platform::dos::NoInherit;
constexpr std::uint8_t Exclusive = platform::dos::ReadWrite | platform::dos::DenyAll | platform::dos::NoInherit;
constexpr std::uint8_t SharedRead = platform::dos::ReadOnly | platform::dos::DenyNone | platform::dos::NoInherit;
constexpr std::uint8_t ExclusiveRead = platform::dos::ReadOnly | platform::dos::DenyAll | platform::dos::NoInherit;

// Opens and expects success.
platform::dos::Handle MustOpen(const std::string& path, std::uint8_t mode);
platform::dos::Handle MustCreate(const std::string& path);
}  // namespace dostest
