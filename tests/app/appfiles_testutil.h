// Small helpers for the tests of the application's files: a temporary
// directory removed at the end, whole-file reads and writes, and the messages
// the files' routines show.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

#include "app/messages.h"

namespace appfiles_test {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the final name over the X's, so it needs a writable buffer. On failure path_
    // stays empty, which the destructor takes as nothing to remove.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesmara-app-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made != nullptr ? std::string(made) + "/" : std::string();
  }
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // A test may have taken rights away from the directory; the owner needs them back to delete
    // its contents. The error_code forms keep a failure from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same directory a second time, perhaps while the other object still
  // uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory, ending in "/".
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// A file that cannot be opened reads as an empty string, just like an empty file.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool PathExists(const std::string& path) { return std::filesystem::exists(path); }

// The test's hook takes the messages in place of the program's box while it lives.
class MessagesTo {
 public:
  explicit MessagesTo(std::function<void(const std::string& title, const std::string& text)> show)
      : saved_(app::DbMessages) {
    app::DbMessages.Show = std::move(show);
  }
  ~MessagesTo() { app::DbMessages = saved_; }
  MessagesTo(const MessagesTo&) = delete;
  MessagesTo& operator=(const MessagesTo&) = delete;

 private:
  app::DatabaseMessages saved_;
};

}  // namespace appfiles_test
