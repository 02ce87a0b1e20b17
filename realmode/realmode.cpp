#include "realmode/realmode.h"

#include <cerrno>
#include <cstdlib>

#include "platform/core/exit.h"
#include "platform/dos/dos.h"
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
  std::string path = platform::dos::ProgramFile();
  if (!path.empty()) return path;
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
