// What every fuzz target needs around its inputs: a scratch folder of its own (in memory
// where /dev/shm is there, so that the files cost nothing), removed when the run ends,
// and whole files written into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzz_support {

inline std::string& ScratchPath() {
  static std::string path;
  return path;
}

// Makes the scratch folder and returns its path; the process ends when none can be made.
inline std::string MakeScratchFolder() {
  for (const char* base : {"/dev/shm", "/tmp"}) {
    std::string pattern = std::string(base) + "/vesmara_fuzz_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) continue;
    ScratchPath() = pattern;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(ScratchPath(), ec);
    });
    return pattern;
  }
  std::abort();
}

inline void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

}  // namespace fuzz_support
