// Printer devices: where a printer's bytes go. A device reports, after each
// operation, an error code of its own (0 = none).
//
// The BIOS printer ports LPT1 to LPT3 are host device paths named by
// VESMARA_LPT1 to VESMARA_LPT3 (default /dev/lp0 to /dev/lp2); a port whose
// path cannot be opened is not ready (152). The DOS standard printer writes to
// LPT1's path. A disk file is created (an existing one truncated) through the
// DOS file layer.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/core/text.h"
#include "platform/dos/dos.h"

namespace print {

// PrinterType.
constexpr uint8_t PtLpt1 = 0;
constexpr uint8_t PtLpt2 = 1;
constexpr uint8_t PtLpt3 = 2;
constexpr uint8_t PtPrn = 3;
constexpr uint8_t PtDiskFile = 4;
constexpr uint8_t PtUserDefined = 5;
// "LPT1", "LPT2", "LPT3", "PRN", "Disk File", "User Defined"; empty beyond.
std::string_view PrinterTypeName(uint8_t type);

// Error codes of the print engine.
namespace err {
constexpr uint16_t NoMemory = 8;    // also: the device cannot be created or opened
constexpr uint16_t NotReady = 152;  // BIOS printer not ready
constexpr uint16_t TypeNotSupported = 8400;
constexpr uint16_t CannotMoveUp = 18401;      // the head cannot move back up the page
constexpr uint16_t NoPrintableField = 28420;  // a page without a printable field
constexpr uint16_t NoGroup = 28421;           // a field added to a page without a group
}  // namespace err

// LastOp codes.
constexpr uint8_t OpOpen = 0;
constexpr uint8_t OpWrite = 1;
constexpr uint8_t OpClose = 2;
constexpr uint8_t OpFlush = 3;
constexpr uint8_t OpStatus = 4;
constexpr uint8_t OpReset = 5;

// The host path of port 0..2: VESMARA_LPT1..3, or /dev/lp0..2 when unset or empty.
platform::Text<255> PortPath(uint8_t port);

class PrinterDevice {
 public:
  virtual ~PrinterDevice();  // Close
  // Frees a device made by one of the Create functions (null is ignored).
  static void Destroy(PrinterDevice* device);

  virtual void WriteChar(uint8_t ch) = 0;
  // Stops at the first character after which Error is not 0; CharsWritten
  // counts the characters sent before it.
  virtual void WriteText(const uint8_t* data, uint16_t len);
  // At most the first FFFFh characters.
  void WriteText(std::string_view text);
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual uint16_t CheckStatus() = 0;
  virtual void Reset() = 0;
  virtual void Flush() = 0;
  virtual uint16_t MapError(uint8_t op, uint16_t raw) = 0;
  virtual uint8_t TranslateChar(uint8_t ch) const { return TranslationTable[ch]; }

  void SetResult(uint16_t raw, uint8_t op);
  // Error, cleared.
  uint16_t TakeError();

  uint8_t Type = 0;
  uint16_t Handle = 0;
  uint16_t Error = 0;
  uint16_t RawStatus = 0;
  uint16_t CharsWritten = 0;
  uint8_t LastOp = 0;
  std::array<uint8_t, 256> TranslationTable{};
  platform::Text<255> Name;  // a longer name is refused, never cut

 protected:
  PrinterDevice(std::string_view name, uint8_t type);
  // The rest of Create: Open; false leaves Error for LastCreateError.
  bool Start();
};

// Writes through a DOS handle: the standard printer (type 3) or a created file.
class DosPrinterDevice : public PrinterDevice {
 public:
  // Null when the file cannot be created, with the DOS error in platform::LastCreateError().
  static DosPrinterDevice* Create(std::string_view name, uint8_t type);
  ~DosPrinterDevice() override;

  void WriteChar(uint8_t ch) override;
  bool Open() override;
  void Close() override;
  uint16_t CheckStatus() override;
  void Reset() override {}
  void Flush() override;
  uint16_t MapError(uint8_t, uint16_t raw) override { return raw; }

  DosPrinterDevice(std::string_view name, uint8_t type) : PrinterDevice(name, type) {}

 private:
  platform::dos::Handle portHandle_ = platform::dos::NoHandle;  // the standard printer's stand-in: LPT1's path
  bool open_ = false;
};

// A device whose operations are procedures given at creation; each takes the
// device's Handle and returns a raw result.
class CallbackPrinterDevice : public PrinterDevice {
 public:
  using WriteProcType = uint16_t (*)(uint8_t ch, uint16_t handle);
  using OpenProcType = uint16_t (*)(std::string_view name, uint8_t type, uint16_t& handle);
  using HandleProcType = uint16_t (*)(uint16_t handle);
  using MapProcType = uint16_t (*)(uint8_t op, uint16_t raw);

  struct Procs {
    WriteProcType WriteProc = nullptr;
    OpenProcType OpenProc = nullptr;
    HandleProcType CloseProc = nullptr;
    HandleProcType StatusProc = nullptr;
    HandleProcType InitProc = nullptr;
    HandleProcType FlushProc = nullptr;
    MapProcType MapProc = nullptr;  // may be null
  };

  // Null with the device's error in platform::LastCreateError() when Open fails.
  // statusMode is the status rule (2 for BIOS printers).
  static CallbackPrinterDevice* Create(std::string_view name, uint8_t type, const Procs& procs, uint16_t handle = 0,
                                       uint8_t statusMode = 0);
  ~CallbackPrinterDevice() override;

  void WriteChar(uint8_t ch) override;
  bool Open() override;
  void Close() override;
  uint16_t CheckStatus() override;
  void Reset() override;
  void Flush() override;
  uint16_t MapError(uint8_t op, uint16_t raw) override;

  Procs Callbacks;
  uint8_t StatusMode = 0;

  CallbackPrinterDevice(std::string_view name, uint8_t type, const Procs& procs)
      : PrinterDevice(name, type), Callbacks(procs) {}

 protected:
  bool closed_ = false;
};

// The BIOS printer on port 0..2 ("LPT1".."LPT3"): a callback device whose
// procedures stand in for interrupt 17h. A byte the port does not take fails
// the write with 152, so it is not lost unnoticed.
class BiosPrinterDevice final : public CallbackPrinterDevice {
 public:
  // Null with platform::LastCreateError() 8400 for another port, 8 on no memory.
  static BiosPrinterDevice* Create(uint8_t port);
  BiosPrinterDevice(std::string_view name, uint8_t type, const Procs& procs)
      : CallbackPrinterDevice(name, type, procs) {}
};
CallbackPrinterDevice* CreateBiosPrinterDevice(uint8_t port);  // BiosPrinterDevice::Create

// The BIOS stand-in: functions 0 (write), 1 (initialise) and 2 (status) on
// port 0..2, each answering the printer status byte (90h ready; 08h I/O error
// when the port's path cannot be opened or a write to it fails). The port's
// path is opened on first use and stays open until BiosClosePort.
// A port's path is opened without waiting: a path nobody reads (a FIFO without a reader)
// is not ready. A port that takes no byte for PortTimeout milliseconds answers with the
// time-out status, which the status rule makes 152.
uint16_t BiosWrite(uint8_t ch, uint16_t port);
uint16_t BiosInitialise(uint16_t port);
uint16_t BiosStatus(uint16_t port);
void BiosClosePort(uint16_t port);

// How long a port (or the DOS printer's path) may take no byte before a write fails.
constexpr uint32_t DefaultPortTimeoutMs = 10000;
void SetPortTimeout(uint32_t ms);
uint32_t PortTimeout();
// Asked about every 50 ms while a port waits to take a byte; true gives the wait up (the
// user stopped the run) and the write fails as on a time-out. Null: the wait runs to
// its time-out. A termination signal gives the wait up too.
using PortWaitProc = bool (*)();
void SetPortWaitHook(PortWaitProc proc);

}  // namespace print
