/*
 * Wraps the DOS file layer and the kit's file tests, turning their failures into plain answers
 * such as an empty string, a zero size or an EraseResult. The program directory is settled by a
 * chain of fallbacks, from the environment variable to the program file's directory to the current
 * one, so these helpers call one another.
 */
#include "app/paths.h"

#include <cstdlib>

#include "app/messages.h"
#include "app/status.h"
#include "kit/fileutil.h"
#include "platform/core/path.h"
#include "platform/dos/dos.h"

namespace app {

std::string CurrentDirectory() {
  const std::string dir = platform::dos::CurrentDirectory();
  return dir.empty() ? "/" : platform::WithTrailingSlash(dir);
}

void NormalizeFileName(std::string& name) { name = kit::FullPath(name); }

std::string HostPath(const std::string& path) { return platform::dos::HostPath(path); }

std::string FindExistingPath(const std::string& path) {
  return !path.empty() && platform::dos::Exists(path) ? HostPath(path) : std::string();
}

bool DirectoryExists(const std::string& path) { return !path.empty() && kit::IsDirectory(path); }

// An empty file and a size that cannot be read both give 0, so a caller that must tell them apart
// has to test for the file separately.
uint32_t FileSizeOf(const std::string& path) {
  const platform::dos::Result size = platform::dos::FileSizeByName(path);
  return size.Ok() ? size.count : 0;
}

std::string ProgramFileDirectory() {
  const std::string self = platform::dos::ProgramFile();
  if (self.empty()) return CurrentDirectory();
  std::string dir = platform::DirectoryWithSlashOf(self);
  return dir.empty() ? CurrentDirectory() : dir;
}

std::string ChooseProgramDirectory(const char* envValue, const std::string& programDir) {
  std::string d = (envValue != nullptr && envValue[0] != '\0') ? std::string(envValue) : programDir;
  // The test follows the choice, so a variable that names a missing directory leads to the current
  // directory and not back to programDir.
  if (!DirectoryExists(d)) d = CurrentDirectory();
  return platform::WithTrailingSlash(kit::FullPath(d));
}

std::string HomeDirectory(const char* varName) {
  return ChooseProgramDirectory(std::getenv(varName), ProgramFileDirectory());
}

EraseResult EraseFile(const std::string& name) {
  namespace dos = platform::dos;
  if (name.empty()) return EraseResult::NotThere;
  // Through the DOS file layer, which refuses to erase a file that is open
  // anywhere: a database in use is never erased under another station.
  dos::Result attr = dos::GetAttributes(name);
  if (!attr.Ok() || (attr.count & dos::AttrDirectory) != 0) return EraseResult::NotThere;
  // The attribute is lifted first because DOS refuses to delete a read-only file.
  if ((attr.count & dos::AttrReadOnly) != 0) dos::SetAttributes(name, 0);
  if (!dos::Erase(name).Ok()) {
    Say(" Error! ", "Could not erase the file " + name + ".");
    return EraseResult::Failed;
  }
  return EraseResult::Erased;
}

}  // namespace app
