#include "realmode/realmode.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/core/exit.h"
#include "platform/ems/ems.h"
#include "realmode/criticalerror.h"
#include "realmode/emsheap.h"
#include "realmode/overlays.h"
#include "realmode/realengine.h"

namespace {

void RemoveEmsManager(void*) { platform::ems::Remove(); }
void UnhookCriticalError(void*) { UnhookEngineCriticalError(); }

}  // namespace

uint16_t ConfiguredEmsPages() {
  const char* text = std::getenv("VESMARA_EMS_PAGES");
  if (text == nullptr || *text == 0) return DefaultEmsPages;
  char* end = nullptr;
  errno = 0;
  const long pages = std::strtol(text, &end, 10);
  if (errno != 0 || *end != 0 || pages < 0 || pages > 32768) return DefaultEmsPages;
  return uint16_t(pages);
}

std::string ProgramFilePath(const char* argv0) {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, std::size_t(n));
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

void StartRealMode(const char* argv0) {
  const uint16_t pages = ConfiguredEmsPages();
  // The manager is there before the overlays take their pages, and goes last.
  if (pages > 0 && platform::ems::Install(pages)) platform::InstallExitProc(RemoveEmsManager);
  StartOverlays(ProgramFilePath(argv0));
  EmsHeapInit();
  HookEngineCriticalError();
  platform::InstallExitProc(UnhookCriticalError);
  ConnectCriticalErrors();
  InstallRealModeEngine();
}
