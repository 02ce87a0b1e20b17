// Kit errors: the codes the kit reports (constructor failures go through
// platform's LastCreateError), a window's pending error, and error-handler
// procedures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/createerror.h"

namespace kit {

// Error codes the kit reports.
namespace err {
constexpr uint16_t None = 0;
constexpr uint16_t NoMemory = platform::CreateNoMemory;
constexpr uint16_t BadCoordinates = 18300;  // a window that does not fit the screen
constexpr uint16_t WindowTooSmall = 18301;
constexpr uint16_t KeySetFull = 18310;  // a key set has no room for another key
constexpr uint16_t NoBackend = 18320;
constexpr uint16_t ControlDoesNotFit = 18330;
constexpr uint16_t TooManyFiles = 22200;   // a directory list's buffer is full
constexpr uint16_t DirectoryRead = 20000;  // plus the DOS error of the read
constexpr uint16_t ValueOutOfRange = 18340;
}  // namespace err

// The class of an error: code / 10000. Class 0 errors stay pending after
// the handler has seen them; others are cleared.
constexpr int ErrorClass(uint16_t code) { return code / 10000; }

using platform::LastCreateError;
using platform::SetLastCreateError;

// Frees an object whose Init failed, keeping the error that Init left (its
// destructor may report too); the null a factory then returns.
template <class T>
std::nullptr_t DiscardFailed(std::unique_ptr<T>& object) {
  const uint16_t code = LastCreateError();
  object.reset();
  SetLastCreateError(code);
  return nullptr;
}

// An error procedure: (code, message). It may change the code.
using ErrorHandler = void (*)(uint16_t& code, const std::string& message);

}  // namespace kit
