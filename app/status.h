// The status of an operation on one of the application's own files and the
// run-time library's error numbers for a host failure. No screen code: messages
// go through Say (app/messages.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace app {

enum class AppError : uint8_t {
  None = 0,
  NotFound,      // the file or its directory does not exist
  Exists,        // a file that must be new already exists
  AccessDenied,  // the host refused the access
  ReadError,     // a read failed or the file ended too soon
  WriteError,    // a write, flush or rename failed
  BadFormat,     // the file's contents are not valid
  PathTooLong,   // a path longer than the program's text allows
  NoMemory,
  BadArgument,
};

struct AppStatus {
  AppError error = AppError::None;
  // The run-time library's I/O error number for the failure (2 file not found,
  // 3 path not found, 5 access denied, 100 read, 101 write, ...); 0 on success.
  int ioCode = 0;
  std::string message;  // a sentence that can be shown to the user

  bool Ok() const { return error == AppError::None; }
  static AppStatus Success() { return {}; }
  static AppStatus Fail(AppError e, int code, std::string text) { return AppStatus{e, code, std::move(text)}; }
};

// The run-time I/O error number for a DOS error number; `fallback` when none fits.
int IoCodeFromDos(std::uint16_t error, int fallback);
// What the host says about a failure with that DOS error number, for a message.
std::string DosErrorText(std::uint16_t error);

}  // namespace app
