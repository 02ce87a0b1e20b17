/*
 * Gives each test its own temporary directory and puts the file layer back to a known state around
 * it. Handles, injected faults and the reported version are shared by the whole process, so they
 * are reset here and not by the tests. The helpers for file contents go straight to the host, past
 * the layer under test.
 */
#include "dos_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

void DosTest::SetUp() {
  platform::dos::ClearFaults();
  platform::dos::CloseAllHandles();
  std::string base = std::filesystem::temp_directory_path().string() + "/dos_test_XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer with a closing zero.
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir_ = buf.data();
}

void DosTest::TearDown() {
  platform::dos::CloseAllHandles();
  platform::dos::ClearFaults();
  // A test may have set another version, and the next one expects 7.10.
  platform::dos::SetVersion(7, 10);
  std::error_code ec;
  // Read-only files and directories must not stop the clean-up.
  for (auto& e : std::filesystem::recursive_directory_iterator(dir_, ec))
    std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(dir_, ec);
}

void DosTest::MakeFile(const std::string& name, const std::string& bytes) const {
  std::ofstream f(Path(name), std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string DosTest::Contents(const std::string& name) const {
  std::ifstream f(Path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::uintmax_t DosTest::HostSize(const std::string& name) const { return std::filesystem::file_size(Path(name)); }

namespace dostest {

// EXPECT is used because ASSERT can only return from a void function. After a failure the test
// goes on with whatever handle the failed result holds.
platform::dos::Handle MustOpen(const std::string& path, std::uint8_t mode) {
  platform::dos::Result r = platform::dos::Open(path, mode);
  EXPECT_TRUE(r.Ok()) << path << " error " << r.error;
  return r.handle;
}

platform::dos::Handle MustCreate(const std::string& path) {
  platform::dos::Result r = platform::dos::Create(path);
  EXPECT_TRUE(r.Ok()) << path << " error " << r.error;
  return r.handle;
}

}  // namespace dostest
