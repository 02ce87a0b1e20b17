/*
 * Sends printer output byte by byte to a port path, a DOS file or a set of callbacks. The Create
 * functions allocate a device and call Start, which opens it, and on failure they save the error
 * before deleting it. Operations pass their raw result to SetResult, where the virtual MapError
 * turns it into Error. BIOS devices are callback devices whose procedures share one table of port
 * handles, while the standard printer opens a handle of its own; both write through WriteByte,
 * which bounds the wait.
 */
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
  static constexpr std::string_view names[] = {"LPT1", "LPT2", "LPT3", "PRN", "Disk File", "User Defined"};
  return type < 6 ? names[type] : std::string_view();
}

platform::Text<255> PortPath(uint8_t port) {
  platform::Text<255> path;
  if (port > 2) return path;
  char var[] = "VESMARA_LPT1";
  // The variables count from 1 and the devices from 0: port 2 is VESMARA_LPT3 or /dev/lp2.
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

uint32_t PortTimeoutMs = DefaultPortTimeoutMs;
PortWaitProc PortWaitHook = nullptr;

// Opens a port's path for writing: never created, never truncated, and without
// waiting for a reader, so that every write can be bounded.
dos::Handle OpenPortPath(uint8_t port) {
  const platform::Text<255> path = PortPath(port);
  if (path.size() == 0) return dos::NoHandle;
  const dos::Result r = dos::OpenDevice(path.View());
  return r.Ok() ? r.handle : dos::NoHandle;
}

// TimedOut also covers a wait given up for a termination signal or by the hook.
enum class PortWrite { Done, Failed, TimedOut };

// One byte, waiting at most the port's time-out while the port takes nothing.
PortWrite WriteByte(dos::Handle port, uint8_t b) {
  using Clock = std::chrono::steady_clock;
  // Started anew for each byte, so a long text may take longer than the time-out in all. A steady
  // clock ignores changes to the system time.
  const Clock::time_point start = Clock::now();
  for (;;) {
    const dos::Result r = dos::WriteDevice(port, &b, 1);
    if (r.Ok() && r.count == 1) return PortWrite::Done;
    if (!r.wouldWait) return PortWrite::Failed;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    // Tested after a write attempt, so a time-out of 0 still tries once.
    if (waited >= static_cast<long long>(PortTimeoutMs)) return PortWrite::TimedOut;
    if (platform::PendingTermination() != 0 || (PortWaitHook != nullptr && PortWaitHook())) return PortWrite::TimedOut;
    // Short slices let the signal and the hook be asked again. With a time-out of 120 ms and 100
    // gone, the slice is 20 ms.
    dos::WaitWritable(port,
                      static_cast<uint32_t>(std::min<long long>(50, static_cast<long long>(PortTimeoutMs) - waited)));
  }
}

void ClosePort(dos::Handle& port) {
  if (port != dos::NoHandle) dos::CloseDevice(port);
  port = dos::NoHandle;
}

}  // namespace

// --- PrinterDevice ---------------------------------------------------------------------

PrinterDevice::PrinterDevice(std::string_view name, uint8_t type) : Type(type) {
  // Identity table: bytes pass unchanged until an entry is altered.
  for (int i = 0; i < 256; ++i) TranslationTable[i] = static_cast<uint8_t>(i);
  Name.Assign(name);
}

// Cannot close the device, because the derived part is already gone here; each derived destructor
// calls its own Close.
PrinterDevice::~PrinterDevice() = default;

void PrinterDevice::Destroy(PrinterDevice* device) { platform::heap::Delete(device); }

// Kept out of the constructor, where the virtual Open would not yet reach the derived class.
bool PrinterDevice::Start() { return Open(); }

// An error left from before does not stop the text, since WriteChar sets Error afresh. If the
// third character fails, CharsWritten is 2.
void PrinterDevice::WriteText(const uint8_t* data, uint16_t len) {
  CharsWritten = 0;
  for (uint16_t i = 0; i < len; ++i) {
    WriteChar(data[i]);
    if (Error != 0) return;
    ++CharsWritten;
  }
}

void PrinterDevice::WriteText(std::string_view text) {
  // Without the limit the cast would wrap, and 70000 characters would become 4464.
  WriteText(reinterpret_cast<const uint8_t*>(text.data()),
            static_cast<uint16_t>(text.size() > 0xFFFF ? 0xFFFF : text.size()));
}

// Replaces the previous Error, even with 0, so a caller must read it before the next operation.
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
  if (name.size() > platform::Text<255>::MaxLength) {
    platform::SetLastCreateError(dos::PathNotFound);
    return nullptr;
  }
  auto* device = platform::heap::New<DosPrinterDevice>(name, type);
  if (!device) {
    platform::SetLastCreateError(platform::CreateNoMemory);
    return nullptr;
  }
  if (!device->Start()) {
    // Read before Delete, which destroys the device. Its destructor finds open_ false and closes
    // nothing.
    platform::SetLastCreateError(device->Error);
    platform::heap::Delete(device);
    return nullptr;
  }
  return device;
}

DosPrinterDevice::~DosPrinterDevice() { Close(); }

bool DosPrinterDevice::Open() {
  if (Type == PtPrn) {
    // The standard printer's handle; here it reaches LPT1's path. A path that
    // cannot be opened makes every write fail.
    Handle = 4;
    portHandle_ = OpenPortPath(0);
    // Open even without a port handle; WriteChar and CheckStatus test portHandle_ themselves.
    // Error is not set here, so a new device starts successfully.
    open_ = true;
    return Error == 0;
  }
  dos::Result r = dos::Create(Name.View());
  Handle = r.Ok() ? static_cast<uint16_t>(r.handle) : 0;
  open_ = r.Ok();
  SetResult(r.error, OpOpen);
  return Error == 0;
}

void DosPrinterDevice::Close() {
  // Makes a second Close harmless, as when the destructor follows an explicit one.
  if (!open_) return;
  open_ = false;
  if (Type == PtPrn) {
    ClosePort(portHandle_);
    SetResult(0, OpClose);
    return;
  }
  dos::Result r = dos::Close(static_cast<dos::Handle>(Handle));
  SetResult(r.error, OpClose);
  Handle = 0xFFFF;
}

void DosPrinterDevice::WriteChar(uint8_t ch) {
  uint8_t b = TranslateChar(ch);
  uint16_t error = 0;
  if (!open_) {
    error = dos::InvalidHandle;
  } else if (Type == PtPrn) {
    // A time-out and a failed write both become WriteFault.
    if (portHandle_ == dos::NoHandle || WriteByte(portHandle_, b) != PortWrite::Done) error = dos::WriteFault;
  } else {
    dos::Result r = dos::Write(static_cast<dos::Handle>(Handle), &b, 1);
    if (!r.Ok()) {
      error = r.error;
    } else if (r.count != 1) {
      error = dos::DiskFull;  // a short write lost the byte: the disk is full
    }
  }
  SetResult(error, OpWrite);
}

// Looks at the device's own state and does not contact the printer.
uint16_t DosPrinterDevice::CheckStatus() {
  bool ready = open_ && (Type != PtPrn || portHandle_ != dos::NoHandle);
  SetResult(ready ? 0 : 1, OpStatus);
  return Error;
}

// The standard printer has nothing to commit, as its bytes went out one by one; a closed device
// gives 4.
void DosPrinterDevice::Flush() {
  bool ok = true;
  if (!open_) {
    ok = false;
  } else if (Type != PtPrn) {
    ok = dos::Commit(static_cast<dos::Handle>(Handle)).Ok();
  }
  SetResult(ok ? 0 : 4, OpFlush);
}

// --- CallbackPrinterDevice -------------------------------------------------------------

CallbackPrinterDevice* CallbackPrinterDevice::Create(std::string_view name, uint8_t type, const Procs& procs,
                                                     uint16_t handle, uint8_t statusMode) {
  if (name.size() > platform::Text<255>::MaxLength) {
    platform::SetLastCreateError(dos::PathNotFound);
    return nullptr;
  }
  auto* device = platform::heap::New<CallbackPrinterDevice>(name, type, procs);
  if (!device) {
    platform::SetLastCreateError(platform::CreateNoMemory);
    return nullptr;
  }
  // Set before Start, because OpenProc receives Handle by reference and may replace it, and
  // MapError reads StatusMode.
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
  // The status is asked before each byte. If it is bad the byte is not sent, and LastOp stays
  // OpStatus.
  if (CheckStatus() != 0) return;
  uint16_t raw = Callbacks.WriteProc ? Callbacks.WriteProc(TranslateChar(ch), Handle) : 0;
  SetResult(raw, OpWrite);
}

bool CallbackPrinterDevice::Open() {
  uint16_t raw = Callbacks.OpenProc ? Callbacks.OpenProc(Name.View(), Type, Handle) : 0;
  SetResult(raw, OpOpen);
  return Error == 0;
}

void CallbackPrinterDevice::Close() {
  // CloseProc must not run twice on one handle, and the destructor calls Close again.
  if (closed_) return;
  closed_ = true;
  SetResult(Callbacks.CloseProc ? Callbacks.CloseProc(Handle) : 0, OpClose);
}

uint16_t CallbackPrinterDevice::CheckStatus() {
  SetResult(Callbacks.StatusProc ? Callbacks.StatusProc(Handle) : 0, OpStatus);
  return Error;
}

void CallbackPrinterDevice::Reset() { SetResult(Callbacks.InitProc ? Callbacks.InitProc(Handle) : 0, OpReset); }

void CallbackPrinterDevice::Flush() { SetResult(Callbacks.FlushProc ? Callbacks.FlushProc(Handle) : 0, OpFlush); }

uint16_t CallbackPrinterDevice::MapError(uint8_t op, uint16_t raw) {
  // A MapProc replaces the whole rule below. Without one, only a status check in mode 2 can yield
  // an error; raw results of writes and other operations are kept in RawStatus but count as
  // success.
  if (Callbacks.MapProc) return Callbacks.MapProc(op, raw);
  if (op != OpStatus) return 0;
  if (StatusMode == 2) return (raw & 0x29) == 0 ? 0 : err::NotReady;
  return 0;
}

// --- The BIOS printer ------------------------------------------------------------------

namespace {

constexpr uint16_t BiosReady = 0x90;  // not busy, selected
constexpr uint16_t BiosIoError = 0x08;
constexpr uint16_t BiosTimeOut = 0x01;

// Shared by all devices on a port: closing one closes the path for the others, and their next
// status check or write opens it again.
dos::Handle PortHandle[3] = {dos::NoHandle, dos::NoHandle, dos::NoHandle};

// A failed open is not remembered, so each call tries the path again.
bool EnsurePort(uint16_t port) {
  if (port > 2) return false;
  if (PortHandle[port] == dos::NoHandle) PortHandle[port] = OpenPortPath(static_cast<uint8_t>(port));
  return PortHandle[port] != dos::NoHandle;
}

// Does not touch the port, so a device can be created while its path is missing; the first status
// check shows that.
uint16_t BiosOpen(std::string_view, uint8_t, uint16_t&) { return BiosReady; }
uint16_t BiosClose(uint16_t port) {
  BiosClosePort(port);
  return 0;
}
uint16_t BiosFlush(uint16_t) { return 0; }

// The status rule, applied to writes too: a byte the port did not take is
// an error, not lost output.
uint16_t BiosMap(uint8_t op, uint16_t raw) {
  if (op != OpStatus && op != OpWrite) return 0;
  // 90h & 29h is 0, so ready passes; 08h and 01h both leave a bit set and give 152.
  return (raw & 0x29) == 0 ? 0 : err::NotReady;
}

}  // namespace

uint16_t BiosWrite(uint8_t ch, uint16_t port) {
  if (!EnsurePort(port)) return BiosIoError;
  const PortWrite w = WriteByte(PortHandle[port], ch);
  if (w == PortWrite::Done) return BiosReady;
  BiosClosePort(port);  // the next status check tries the path again
  return w == PortWrite::TimedOut ? BiosTimeOut : BiosIoError;
}

// Read on every pass of the wait, so it also applies to ports already open.
void SetPortTimeout(uint32_t ms) { PortTimeoutMs = ms; }
uint32_t PortTimeout() { return PortTimeoutMs; }
void SetPortWaitHook(PortWaitProc proc) { PortWaitHook = proc; }

// Sends nothing to the printer: it opens the path if needed and reports the status.
uint16_t BiosInitialise(uint16_t port) { return BiosStatus(port); }

uint16_t BiosStatus(uint16_t port) { return EnsurePort(port) ? BiosReady : BiosIoError; }

void BiosClosePort(uint16_t port) {
  if (port <= 2) ClosePort(PortHandle[port]);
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
  // Port numbers equal the type codes of LPT1 to LPT3, so one value picks the name, the type and
  // the handle.
  auto* device = platform::heap::New<BiosPrinterDevice>(PrinterTypeName(port), port, procs);
  if (!device) {
    platform::SetLastCreateError(platform::CreateNoMemory);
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
