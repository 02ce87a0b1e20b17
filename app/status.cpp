#include "app/status.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos/dos.h"

namespace app {

int IoCodeFromDos(std::uint16_t error, int fallback) {
  namespace dos = platform::dos;
  switch (error) {
    // Both are one host error, which the run-time library reported as 2.
    case dos::kFileNotFound:
    case dos::kPathNotFound:
      return 2;
    case dos::kTooManyOpenFiles:
      return 4;
    case dos::kAccessDenied:
    case dos::kSharingViolation:
    case dos::kLockViolation:
      return 5;
    case dos::kDiskFull:
      return 101;
    default:
      return fallback;
  }
}

std::string DosErrorText(std::uint16_t error) {
  namespace dos = platform::dos;
  switch (error) {
    case dos::kFileNotFound:
    case dos::kPathNotFound:
      return std::strerror(ENOENT);
    case dos::kTooManyOpenFiles:
      return std::strerror(EMFILE);
    case dos::kAccessDenied:
      return std::strerror(EACCES);
    case dos::kSharingViolation:
    case dos::kLockViolation:
      return std::strerror(EBUSY);
    case dos::kNotEnoughMemory:
      return std::strerror(ENOMEM);
    case dos::kDiskFull:
      return std::strerror(ENOSPC);
    case dos::kDriveNotReady:
      return std::strerror(ENOMEDIUM);
    default:
      return std::strerror(EIO);
  }
}

}  // namespace app
