#include "realmode/overlays.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/core/exit.h"
#include "platform/dos/dos.h"
#include "platform/ems/ems.h"

namespace dos = platform::dos;
namespace ems = platform::ems;

namespace {

dos::Handle OverlayHandle = dos::kNoHandle;
uint16_t EmsHandle = 0;
uint16_t EmsPagesHeld = 0;
bool ExitInstalled = false;

void ManagerExit(void*) {
    ExitInstalled = false;
    OverlayManagerStop();
}

void CloseFile() {
    if (OverlayHandle != dos::kNoHandle) dos::Close(OverlayHandle);
    OverlayHandle = dos::kNoHandle;
}

bool ReadHeader(uint8_t (&Bytes)[OverlayFileBytes], bool& IoFailed) {
    IoFailed = false;
    const dos::Result Size = dos::FileSize(OverlayHandle);
    if (!Size.ok() || !dos::Seek(OverlayHandle, 0).ok()) {
        IoFailed = true;
        return false;
    }
    const dos::Result Read = dos::Read(OverlayHandle, Bytes, OverlayFileBytes);
    if (!Read.ok()) {
        IoFailed = true;
        return false;
    }
    return Size.count == OverlayFileBytes && Read.count == OverlayFileBytes &&
           std::memcmp(Bytes, OverlayFileImage().data(), OverlayFileBytes) == 0;
}

// On a terminal only: a redirected output keeps just the text.
void ClearTextArea() {
    if (isatty(STDOUT_FILENO)) std::fputs("\x1b[0m\x1b[2J\x1b[H", stdout);
}
void SetNormalCursor() {
    if (isatty(STDOUT_FILENO)) std::fputs("\x1b[?25h", stdout);
}

}  // namespace

int16_t OverlayManagerStart(std::string_view Path) {
    OverlayManagerStop();
    const dos::Result Open = dos::Open(Path, dos::kReadOnly | dos::kDenyWrite);
    if (!Open.ok()) return Open.error == dos::kFileNotFound || Open.error == dos::kPathNotFound ? OvrNotFound : OvrError;
    OverlayHandle = Open.handle;
    uint8_t Bytes[OverlayFileBytes];
    bool IoFailed = false;
    if (!ReadHeader(Bytes, IoFailed)) {
        CloseFile();
        return IoFailed ? OvrIoError : OvrError;
    }
    if (!ExitInstalled) ExitInstalled = platform::InstallExitProc(ManagerExit);
    return OvrOk;
}

int16_t OverlayManagerUseEms() {
    if (OverlayHandle == dos::kNoHandle) return OvrError;
    if (EmsPagesHeld != 0) return OvrOk;
    uint8_t Version = 0;
    uint16_t Free = 0, Total = 0;
    if (!ems::Present() || ems::Version(Version) != ems::kOk || Version < 0x32) return OvrNoEmsDriver;
    const uint16_t Pages = uint16_t((OverlaidCodeBytes + ems::kPageBytes - 1) / ems::kPageBytes);
    if (ems::PageCounts(Free, Total) != ems::kOk || Free < Pages) return OvrNoEmsMemory;
    if (ems::Allocate(Pages, EmsHandle) != ems::kOk) return OvrNoEmsMemory;
    // The code is read once more as it goes over; then the file is no longer needed.
    uint8_t Bytes[OverlayFileBytes];
    bool IoFailed = false;
    if (!ReadHeader(Bytes, IoFailed)) {
        ems::Deallocate(EmsHandle);
        EmsHandle = 0;
        return OvrIoError;
    }
    EmsPagesHeld = Pages;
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

std::string DirectoryOf(std::string_view Path) {
    const std::size_t Slash = Path.rfind('/');
    if (Slash == std::string_view::npos) return std::string();
    if (Slash == 0) return "/";
    return std::string(Path.substr(0, Slash));
}

std::string OverlayFilePathFor(std::string_view ProgramPath) {
    std::string Path = DirectoryOf(ProgramPath);
    if (!Path.empty() && Path.back() != '/') Path += '/';
    return Path + OverlayFileName;
}

OverlayStartResult CheckOverlayStart(std::string_view ProgramPath) {
    const std::string Path = OverlayFilePathFor(ProgramPath);
    const int16_t Started = OverlayManagerStart(Path);
    if (Started == OvrNotFound) return {1, " Fatal Error!   Overlay file not found: " + Path};
    if (Started != OvrOk) return {1, " Error!  Overlay manager error!"};
    if (OverlayManagerUseEms() == OvrIoError) return {1, " Error!  Overlay file I/O error!"};
    return {};
}

void StartOverlays(std::string_view ProgramPath) {
    ClearTextArea();
    std::fflush(stdout);
    const OverlayStartResult Result = CheckOverlayStart(ProgramPath);
    if (Result.ExitCode == 0) return;
    ClearTextArea();
    std::printf("%s\n", Result.Message.c_str());
    SetNormalCursor();
    std::fflush(stdout);
    platform::ExitProgram(Result.ExitCode);
}
