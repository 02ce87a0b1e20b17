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
    const char* Text = std::getenv("VESMARA_EMS_PAGES");
    if (Text == nullptr || *Text == 0) return DefaultEmsPages;
    char* End = nullptr;
    errno = 0;
    const long Pages = std::strtol(Text, &End, 10);
    if (errno != 0 || *End != 0 || Pages < 0 || Pages > 32768) return DefaultEmsPages;
    return uint16_t(Pages);
}

std::string ProgramFilePath(const char* argv0) {
    char Buffer[4096];
    const ssize_t N = readlink("/proc/self/exe", Buffer, sizeof Buffer - 1);
    if (N > 0) return std::string(Buffer, std::size_t(N));
    return argv0 != nullptr ? std::string(argv0) : std::string();
}

void StartRealMode(const char* argv0) {
    const uint16_t Pages = ConfiguredEmsPages();
    // The manager is there before the overlays take their pages, and goes last.
    if (Pages > 0 && platform::ems::Install(Pages)) platform::InstallExitProc(RemoveEmsManager);
    StartOverlays(ProgramFilePath(argv0));
    EmsHeapInit();
    HookEngineCriticalError();
    platform::InstallExitProc(UnhookCriticalError);
    ConnectCriticalErrors();
    InstallRealModeEngine();
}
