#include "realmode/overlays.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/core/exit.h"
#include "platform/core/path.h"
#include "platform/dos/dos.h"
#include "platform/ems/ems.h"

namespace dos = platform::dos;
namespace ems = platform::ems;

namespace {

dos::Handle OverlayHandle = dos::NoHandle;
uint16_t EmsHandle = 0;
uint16_t EmsPagesHeld = 0;
bool ExitInstalled = false;

void ManagerExit(void*) {
  ExitInstalled = false;
  OverlayManagerStop();
}

void CloseFile() {
  if (OverlayHandle != dos::NoHandle) dos::Close(OverlayHandle);
  OverlayHandle = dos::NoHandle;
}

bool ReadHeader(uint8_t (&bytes)[OverlayFileBytes], bool& ioFailed) {
  ioFailed = false;
  const dos::Result size = dos::FileSize(OverlayHandle);
  if (!size.Ok() || !dos::Seek(OverlayHandle, 0).Ok()) {
    ioFailed = true;
    return false;
  }
  const dos::Result read = dos::Read(OverlayHandle, bytes, OverlayFileBytes);
  if (!read.Ok()) {
    ioFailed = true;
    return false;
  }
  return size.count == OverlayFileBytes && read.count == OverlayFileBytes &&
         std::memcmp(bytes, OverlayFileImage().data(), OverlayFileBytes) == 0;
}

// On a terminal only: a redirected output keeps just the text.
void ClearTextArea() {
  if (isatty(STDOUT_FILENO)) std::fputs("\x1b[0m\x1b[2J\x1b[H", stdout);
}
void SetNormalCursor() {
  if (isatty(STDOUT_FILENO)) std::fputs("\x1b[?25h", stdout);
}

}  // namespace

int16_t OverlayManagerStart(std::string_view path) {
  OverlayManagerStop();
  const dos::Result open = dos::Open(path, dos::ReadOnly | dos::DenyWrite);
  if (!open.Ok()) return open.error == dos::FileNotFound || open.error == dos::PathNotFound ? OvrNotFound : OvrError;
  OverlayHandle = open.handle;
  uint8_t bytes[OverlayFileBytes];
  bool ioFailed = false;
  if (!ReadHeader(bytes, ioFailed)) {
    CloseFile();
    return ioFailed ? OvrIoError : OvrError;
  }
  if (!ExitInstalled) ExitInstalled = platform::InstallExitProc(ManagerExit);
  return OvrOk;
}

int16_t OverlayManagerUseEms() {
  if (OverlayHandle == dos::NoHandle) return OvrError;
  if (EmsPagesHeld != 0) return OvrOk;
  uint8_t version = 0;
  uint16_t free = 0, total = 0;
  if (!ems::Present() || ems::Version(version) != ems::NoError || version < 0x32) return OvrNoEmsDriver;
  const uint16_t pages = uint16_t((OverlaidCodeBytes + ems::PageBytes - 1) / ems::PageBytes);
  if (ems::PageCounts(free, total) != ems::NoError || free < pages) return OvrNoEmsMemory;
  if (ems::Allocate(pages, EmsHandle) != ems::NoError) return OvrNoEmsMemory;
  // The code is read once more as it goes over; then the file is no longer needed.
  uint8_t bytes[OverlayFileBytes];
  bool ioFailed = false;
  if (!ReadHeader(bytes, ioFailed)) {
    ems::Deallocate(EmsHandle);
    EmsHandle = 0;
    return OvrIoError;
  }
  EmsPagesHeld = pages;
  CloseFile();
  return OvrOk;
}

void OverlayManagerStop() {
  CloseFile();
  if (EmsHandle != 0 && ems::Present()) ems::Deallocate(EmsHandle);
  EmsHandle = 0;
  EmsPagesHeld = 0;
}

uint16_t OverlayEmsPages() { return EmsPagesHeld; }

std::string OverlayFilePathFor(std::string_view programPath) {
  std::string path = platform::DirectoryOf(programPath);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + OverlayFileName;
}

OverlayStartResult CheckOverlayStart(std::string_view programPath) {
  const std::string path = OverlayFilePathFor(programPath);
  const int16_t started = OverlayManagerStart(path);
  if (started == OvrNotFound) return {1, " Fatal Error!   Overlay file not found: " + path};
  if (started != OvrOk) return {1, " Error!  Overlay manager error!"};
  if (OverlayManagerUseEms() == OvrIoError) return {1, " Error!  Overlay file I/O error!"};
  return {};
}

void StartOverlays(std::string_view programPath) {
  ClearTextArea();
  std::fflush(stdout);
  const OverlayStartResult result = CheckOverlayStart(programPath);
  if (result.ExitCode == 0) return;
  ClearTextArea();
  std::printf("%s\n", result.Message.c_str());
  SetNormalCursor();
  std::fflush(stdout);
  platform::ExitProgram(result.ExitCode);
}
