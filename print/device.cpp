#include "print/device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/core/createerror.h"
#include "platform/core/exit.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

namespace print {

namespace dos = platform::dos;

std::string_view PrinterTypeName(uint8_t type) {
  static constexpr std::string_view kNames[] = {"LPT1", "LPT2", "LPT3", "PRN", "Disk File", "User Defined"};
  return type < 6 ? kNames[type] : std::string_view();
}

platform::Text<255> PortPath(uint8_t port) {
  platform::Text<255> path;
  if (port > 2) return path;
  char var[] = "VESMARA_LPT1";
  var[11] = static_cast<char>('1' + port);
  const char* value = std::getenv(var);
  if (value && *value) {
    path.Assign(value);  // a path too long to hold stays empty: no port there
  } else {
    char dev[] = "/dev/lp0";
    dev[7] = static_cast<char>('0' + port);
    path.Assign(dev);
  }
  return path;
}

namespace {

uint32_t gPortTimeoutMs = kDefaultPortTimeoutMs;
PortWaitProc gPortWaitHook = nullptr;

// Opens a port's path for writing: never created, never truncated, and without
// waiting for a reader, so that every write can be bounded.
dos::Handle OpenPortPath(uint8_t port) {
  const platform::Text<255> path = PortPath(port);
  if (path.size() == 0) return dos::kNoHandle;
  const dos::Result r = dos::OpenDevice(path.View());
  return r.Ok() ? r.handle : dos::kNoHandle;
}

enum class PortWrite { Done, Failed, TimedOut };

// One byte, waiting at most the port's time-out while the port takes nothing.
PortWrite WriteByte(dos::Handle port, uint8_t b) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  for (;;) {
    const dos::Result r = dos::WriteDevice(port, &b, 1);
    if (r.Ok() && r.count == 1) return PortWrite::Done;
    if (!r.wouldWait) return PortWrite::Failed;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (waited >= static_cast<long long>(gPortTimeoutMs)) return PortWrite::TimedOut;
    if (platform::PendingTermination() != 0 || (gPortWaitHook != nullptr && gPortWaitHook()))
      return PortWrite::TimedOut;
    dos::WaitWritable(port,
                      static_cast<uint32_t>(std::min<long long>(50, static_cast<long long>(gPortTimeoutMs) - waited)));
  }
}

void ClosePort(dos::Handle& port) {
  if (port != dos::kNoHandle) dos::CloseDevice(port);
  port = dos::kNoHandle;
}

}  // namespace

// --- PrinterDevice ---------------------------------------------------------------------

PrinterDevice::PrinterDevice(std::string_view name, uint8_t type) : Type(type) {
  for (int i = 0; i < 256; ++i) TranslationTable[i] = static_cast<uint8_t>(i);
  Name.Assign(name);
}

PrinterDevice::~PrinterDevice() = default;

void PrinterDevice::Destroy(PrinterDevice* device) { platform::heap::Delete(device); }

bool PrinterDevice::Start() { return Open(); }

void PrinterDevice::WriteText(const uint8_t* data, uint16_t len) {
  CharsWritten = 0;
  for (uint16_t i = 0; i < len; ++i) {
    WriteChar(data[i]);
    if (Error != 0) return;
    ++CharsWritten;
  }
}

void PrinterDevice::WriteText(std::string_view text) {
  WriteText(reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size()));
}

void PrinterDevice::SetResult(uint16_t raw, uint8_t op) {
  RawStatus = raw;
  LastOp = op;
  Error = MapError(op, raw);
}

uint16_t PrinterDevice::TakeError() {
  uint16_t e = Error;
  Error = 0;
  return e;
}

// --- DosPrinterDevice ------------------------------------------------------------------

DosPrinterDevice* DosPrinterDevice::Create(std::string_view name, uint8_t type) {
  if (name.size() > platform::Text<255>::kCapacity) {
    platform::SetLastCreateError(dos::kPathNotFound);
    return nullptr;
  }
  auto* device = platform::heap::New<DosPrinterDevice>(name, type);
  if (!device) {
    platform::SetLastCreateError(platform::kCreateNoMemory);
    return nullptr;
  }
  if (!device->Start()) {
    platform::SetLastCreateError(device->Error);
    platform::heap::Delete(device);
    return nullptr;
  }
  return device;
}

DosPrinterDevice::~DosPrinterDevice() { Close(); }

bool DosPrinterDevice::Open() {
  if (Type == ptPrn) {
    // The standard printer's handle; here it reaches LPT1's path. A path that
    // cannot be opened makes every write fail.
    Handle = 4;
    portHandle_ = OpenPortPath(0);
    open_ = true;
    return Error == 0;
  }
  dos::Result r = dos::Create(Name.View());
  Handle = r.Ok() ? static_cast<uint16_t>(r.handle) : 0;
  open_ = r.Ok();
  SetResult(r.error, opOpen);
  return Error == 0;
}

void DosPrinterDevice::Close() {
  if (!open_) return;
  open_ = false;
  if (Type == ptPrn) {
    ClosePort(portHandle_);
    SetResult(0, opClose);
    return;
  }
  dos::Result r = dos::Close(static_cast<dos::Handle>(Handle));
  SetResult(r.error, opClose);
  Handle = 0xFFFF;
}

void DosPrinterDevice::WriteChar(uint8_t ch) {
  uint8_t b = TranslateChar(ch);
  uint16_t error = 0;
  if (!open_) {
    error = dos::kInvalidHandle;
  } else if (Type == ptPrn) {
    if (portHandle_ == dos::kNoHandle || WriteByte(portHandle_, b) != PortWrite::Done) error = dos::kWriteFault;
  } else {
    dos::Result r = dos::Write(static_cast<dos::Handle>(Handle), &b, 1);
    if (!r.Ok()) {
      error = r.error;
    } else if (r.count != 1) {
      error = dos::kDiskFull;  // a short write lost the byte: the disk is full
    }
  }
  SetResult(error, opWrite);
}

uint16_t DosPrinterDevice::CheckStatus() {
  bool ready = open_ && (Type != ptPrn || portHandle_ != dos::kNoHandle);
  SetResult(ready ? 0 : 1, opStatus);
  return Error;
}

void DosPrinterDevice::Flush() {
  bool ok = true;
  if (!open_) {
    ok = false;
  } else if (Type != ptPrn) {
    ok = dos::Commit(static_cast<dos::Handle>(Handle)).Ok();
  }
  SetResult(ok ? 0 : 4, opFlush);
}

// --- CallbackPrinterDevice -------------------------------------------------------------

CallbackPrinterDevice* CallbackPrinterDevice::Create(std::string_view name, uint8_t type, const Procs& procs,
                                                     uint16_t handle, uint8_t statusMode) {
  if (name.size() > platform::Text<255>::kCapacity) {
    platform::SetLastCreateError(dos::kPathNotFound);
    return nullptr;
  }
  auto* device = platform::heap::New<CallbackPrinterDevice>(name, type, procs);
  if (!device) {
    platform::SetLastCreateError(platform::kCreateNoMemory);
    return nullptr;
  }
  device->Handle = handle;
  device->StatusMode = statusMode;
  if (!device->Start()) {
    platform::SetLastCreateError(device->Error);
    device->closed_ = true;  // never opened: nothing to close
    platform::heap::Delete(device);
    return nullptr;
  }
  return device;
}

CallbackPrinterDevice::~CallbackPrinterDevice() { Close(); }

void CallbackPrinterDevice::WriteChar(uint8_t ch) {
  if (CheckStatus() != 0) return;
  uint16_t raw = Callbacks.WriteProc ? Callbacks.WriteProc(TranslateChar(ch), Handle) : 0;
  SetResult(raw, opWrite);
}

bool CallbackPrinterDevice::Open() {
  uint16_t raw = Callbacks.OpenProc ? Callbacks.OpenProc(Name.View(), Type, Handle) : 0;
  SetResult(raw, opOpen);
  return Error == 0;
}

void CallbackPrinterDevice::Close() {
  if (closed_) return;
  closed_ = true;
  SetResult(Callbacks.CloseProc ? Callbacks.CloseProc(Handle) : 0, opClose);
}

uint16_t CallbackPrinterDevice::CheckStatus() {
  SetResult(Callbacks.StatusProc ? Callbacks.StatusProc(Handle) : 0, opStatus);
  return Error;
}

void CallbackPrinterDevice::Reset() { SetResult(Callbacks.InitProc ? Callbacks.InitProc(Handle) : 0, opReset); }

void CallbackPrinterDevice::Flush() { SetResult(Callbacks.FlushProc ? Callbacks.FlushProc(Handle) : 0, opFlush); }

uint16_t CallbackPrinterDevice::MapError(uint8_t op, uint16_t raw) {
  if (Callbacks.MapProc) return Callbacks.MapProc(op, raw);
  if (op != opStatus) return 0;
  if (StatusMode == 2) return (raw & 0x29) == 0 ? 0 : err::NotReady;
  return 0;
}

// --- The BIOS printer ------------------------------------------------------------------

namespace {

constexpr uint16_t kBiosReady = 0x90;  // not busy, selected
constexpr uint16_t kBiosIoError = 0x08;
constexpr uint16_t kBiosTimeOut = 0x01;

dos::Handle gPortHandle[3] = {dos::kNoHandle, dos::kNoHandle, dos::kNoHandle};

bool EnsurePort(uint16_t port) {
  if (port > 2) return false;
  if (gPortHandle[port] == dos::kNoHandle) gPortHandle[port] = OpenPortPath(static_cast<uint8_t>(port));
  return gPortHandle[port] != dos::kNoHandle;
}

uint16_t BiosOpen(std::string_view, uint8_t, uint16_t&) { return kBiosReady; }
uint16_t BiosClose(uint16_t port) {
  BiosClosePort(port);
  return 0;
}
uint16_t BiosFlush(uint16_t) { return 0; }

// The status rule, applied to writes too: a byte the port did not take is
// an error, not lost output.
uint16_t BiosMap(uint8_t op, uint16_t raw) {
  if (op != opStatus && op != opWrite) return 0;
  return (raw & 0x29) == 0 ? 0 : err::NotReady;
}

}  // namespace

uint16_t BiosWrite(uint8_t ch, uint16_t port) {
  if (!EnsurePort(port)) return kBiosIoError;
  const PortWrite w = WriteByte(gPortHandle[port], ch);
  if (w == PortWrite::Done) return kBiosReady;
  BiosClosePort(port);  // the next status check tries the path again
  return w == PortWrite::TimedOut ? kBiosTimeOut : kBiosIoError;
}

void SetPortTimeout(uint32_t ms) { gPortTimeoutMs = ms; }
uint32_t PortTimeout() { return gPortTimeoutMs; }
void SetPortWaitHook(PortWaitProc proc) { gPortWaitHook = proc; }

uint16_t BiosInitialise(uint16_t port) { return BiosStatus(port); }

uint16_t BiosStatus(uint16_t port) { return EnsurePort(port) ? kBiosReady : kBiosIoError; }

void BiosClosePort(uint16_t port) {
  if (port <= 2) ClosePort(gPortHandle[port]);
}

BiosPrinterDevice* BiosPrinterDevice::Create(uint8_t port) {
  if (port > 2) {
    platform::SetLastCreateError(err::TypeNotSupported);
    return nullptr;
  }
  Procs procs;
  procs.WriteProc = BiosWrite;
  procs.OpenProc = BiosOpen;
  procs.CloseProc = BiosClose;
  procs.FlushProc = BiosFlush;
  procs.StatusProc = BiosStatus;
  procs.InitProc = BiosInitialise;
  procs.MapProc = BiosMap;
  auto* device = platform::heap::New<BiosPrinterDevice>(PrinterTypeName(port), port, procs);
  if (!device) {
    platform::SetLastCreateError(platform::kCreateNoMemory);
    return nullptr;
  }
  device->StatusMode = 2;
  device->Handle = port;
  if (!device->Start()) {
    platform::SetLastCreateError(device->Error);
    device->closed_ = true;
    platform::heap::Delete(device);
    return nullptr;
  }
  return device;
}

CallbackPrinterDevice* CreateBiosPrinterDevice(uint8_t port) { return BiosPrinterDevice::Create(port); }

}  // namespace print
