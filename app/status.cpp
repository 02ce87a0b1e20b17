/*
 * Translates a DOS error number two ways: into a run-time I/O error number, as AppStatus carries
 * it, and into the host's own words for a message. Both treat the two not-found errors as one, and
 * sharing and lock violations as one.
 */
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
    case dos::FileNotFound:
    case dos::PathNotFound:
      return 2;
    case dos::TooManyOpenFiles:
      return 4;
    case dos::AccessDenied:
    case dos::SharingViolation:
    case dos::LockViolation:
      return 5;
    case dos::DiskFull:
      return 101;
    default:
      return fallback;
  }
}

// The text is strerror's for the nearest errno value, so it follows the host. Numbers without a
// case read as a general input/output error.
std::string DosErrorText(std::uint16_t error) {
  namespace dos = platform::dos;
  switch (error) {
    case dos::FileNotFound:
    case dos::PathNotFound:
      return std::strerror(ENOENT);
    case dos::TooManyOpenFiles:
      return std::strerror(EMFILE);
    case dos::AccessDenied:
      return std::strerror(EACCES);
    case dos::SharingViolation:
    case dos::LockViolation:
      return std::strerror(EBUSY);
    case dos::NotEnoughMemory:
      return std::strerror(ENOMEM);
    case dos::DiskFull:
      return std::strerror(ENOSPC);
    case dos::DriveNotReady:
      return std::strerror(ENOMEDIUM);
    default:
      return std::strerror(EIO);
  }
}

}  // namespace app
