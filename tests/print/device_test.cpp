#include "print/device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "print_fixture.h"

namespace {

using namespace print;
using printtest::PrintTest;

class PrintDeviceTest : public PrintTest {};

// A callback device whose status the test sets.
uint16_t Status = 0x90;
int Writes = 0;
uint16_t TestWrite(uint8_t, uint16_t) {
  ++Writes;
  return 0x90;
}
uint16_t TestOpen(std::string_view, uint8_t, uint16_t&) { return 0x90; }
uint16_t TestStatus(uint16_t) { return Status; }
uint16_t Zero(uint16_t) { return 0; }

CallbackPrinterDevice* MakeTestDevice() {
  CallbackPrinterDevice::Procs procs;
  procs.WriteProc = TestWrite;
  procs.OpenProc = TestOpen;
  procs.CloseProc = Zero;
  procs.StatusProc = TestStatus;
  procs.InitProc = Zero;
  procs.FlushProc = Zero;
  return CallbackPrinterDevice::Create("LPT1", PtLpt1, procs, 0, 2);
}

TEST_F(PrintDeviceTest, BiosStatusRuleMasksTimeOutIoErrorAndPaper) {
  struct Case {
    uint16_t raw;
    uint16_t error;
  } cases[] = {{0x90, 0},   {0x10, 0},   {0x00, 0},   {0xD6, 0},  {0x30, 152},
               {0x01, 152}, {0x08, 152}, {0x20, 152}, {0x98, 152}};
  CallbackPrinterDevice* d = MakeTestDevice();
  ASSERT_NE(d, nullptr);
  for (const Case& c : cases) {
    Status = c.raw;
    Writes = 0;
    EXPECT_EQ(d->CheckStatus(), c.error) << std::hex << c.raw;
    EXPECT_EQ(d->RawStatus, c.raw);
    EXPECT_EQ(d->LastOp, OpStatus);
    d->TakeError();
    d->WriteText("ab");
    // A printer that is not ready makes the write fail before anything is sent.
    EXPECT_EQ(Writes, c.error ? 0 : 2) << std::hex << c.raw;
    EXPECT_EQ(d->CharsWritten, c.error ? 0 : 2);
    EXPECT_EQ(d->TakeError(), c.error);
    EXPECT_EQ(d->Error, 0);
  }
  Status = 0x90;
  PrinterDevice::Destroy(d);
}

TEST_F(PrintDeviceTest, EmptyWriteSendsNothing) {
  CallbackPrinterDevice* d = MakeTestDevice();
  ASSERT_NE(d, nullptr);
  Writes = 0;
  d->CharsWritten = 7;
  d->WriteText("");
  EXPECT_EQ(Writes, 0);
  EXPECT_EQ(d->CharsWritten, 0);
  PrinterDevice::Destroy(d);
}

TEST_F(PrintDeviceTest, BiosPortWritesToItsPathAndIsNotReadyWhenItCannotBeOpened) {
  std::string lpt2 = MakePort(1);
  MissingPort(2);
  CallbackPrinterDevice* ready = CreateBiosPrinterDevice(1);
  CallbackPrinterDevice* missing = CreateBiosPrinterDevice(2);
  // The port opens at creation whatever its state, as the BIOS printer does.
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(ready->Name.View(), "LPT2");
  EXPECT_EQ(missing->Name.View(), "LPT3");
  EXPECT_EQ(missing->Handle, 2);
  EXPECT_EQ(ready->CheckStatus(), 0);
  ready->WriteText("hello\r\n");
  EXPECT_EQ(ready->TakeError(), 0);
  EXPECT_EQ(missing->CheckStatus(), err::NotReady);
  missing->WriteText("x");
  EXPECT_EQ(missing->TakeError(), err::NotReady);
  EXPECT_EQ(missing->CharsWritten, 0);
  PrinterDevice::Destroy(ready);
  PrinterDevice::Destroy(missing);
  EXPECT_EQ(Read(lpt2), "hello\r\n");
}

TEST_F(PrintDeviceTest, PortPathsComeFromTheEnvironmentWithDevDefaults) {
  unsetenv("VESMARA_LPT1");
  setenv("VESMARA_LPT2", "", 1);
  setenv("VESMARA_LPT3", "/tmp/x", 1);
  EXPECT_EQ(PortPath(0).View(), "/dev/lp0");
  EXPECT_EQ(PortPath(1).View(), "/dev/lp1");
  EXPECT_EQ(PortPath(2).View(), "/tmp/x");
}

TEST_F(PrintDeviceTest, DiskFileIsCreatedOverAnOldOneAndWritten) {
  std::string path = Path("OUT.TXT");
  { std::ofstream(path) << "old contents that must go"; }
  DosPrinterDevice* d = DosPrinterDevice::Create(path, PtDiskFile);
  ASSERT_NE(d, nullptr);
  d->WriteText("abc");
  EXPECT_EQ(d->TakeError(), 0);
  EXPECT_EQ(d->CharsWritten, 3);
  EXPECT_EQ(d->CheckStatus(), 0);
  d->Flush();
  EXPECT_EQ(d->TakeError(), 0);
  PrinterDevice::Destroy(d);
  EXPECT_EQ(Read(path), "abc");
  EXPECT_EQ(platform::dos::OpenHandleCount(), 0u);
}

TEST_F(PrintDeviceTest, FileThatCannotBeCreatedGivesNullAndTheDosError) {
  EXPECT_EQ(DosPrinterDevice::Create(Path("missing/OUT.TXT"), PtDiskFile), nullptr);
  EXPECT_EQ(kit::LastCreateError(), platform::dos::PathNotFound);
  // A name too long to hold is refused, never cut to another file's name.
  std::string longName = Path(std::string(260, 'A'));
  EXPECT_EQ(DosPrinterDevice::Create(longName, PtDiskFile), nullptr);
  EXPECT_NE(kit::LastCreateError(), 0);
}

TEST_F(PrintDeviceTest, WriteErrorStopsWithTheCountSent) {
  std::string path = Path("OUT.TXT");
  DosPrinterDevice* d = DosPrinterDevice::Create(path, PtDiskFile);
  ASSERT_NE(d, nullptr);
  platform::dos::InjectFault({platform::dos::Op::Write, 4, platform::dos::WriteFault});
  d->WriteText("abcdef");
  EXPECT_EQ(d->CharsWritten, 3);
  EXPECT_EQ(d->TakeError(), platform::dos::WriteFault);
  // A full disk takes fewer bytes without a DOS error: still an error here.
  platform::dos::Fault shortWrite{platform::dos::Op::Write, 1, 0};
  shortWrite.short_transfer = true;
  shortWrite.short_count = 0;
  platform::dos::InjectFault(shortWrite);
  d->WriteText("gh");
  EXPECT_EQ(d->CharsWritten, 0);
  EXPECT_EQ(d->TakeError(), platform::dos::DiskFull);
  PrinterDevice::Destroy(d);
  EXPECT_EQ(Read(path), "abc");
}

TEST_F(PrintDeviceTest, DosPrinterWritesToLpt1sPathThroughHandle4) {
  std::string lpt1 = MakePort(0);
  DosPrinterDevice* d = DosPrinterDevice::Create("PRN", PtPrn);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Handle, 4);
  EXPECT_EQ(platform::dos::OperationCount(platform::dos::Op::Create), 0u);
  d->WriteText("to prn");
  EXPECT_EQ(d->TakeError(), 0);
  PrinterDevice::Destroy(d);
  EXPECT_EQ(platform::dos::OperationCount(platform::dos::Op::Close), 0u);
  EXPECT_EQ(Read(lpt1), "to prn");

  MissingPort(0);
  d = DosPrinterDevice::Create("PRN", PtPrn);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->CheckStatus(), 0);
  d->TakeError();
  d->WriteText("x");
  EXPECT_EQ(d->TakeError(), platform::dos::WriteFault);
  EXPECT_EQ(d->CharsWritten, 0);
  PrinterDevice::Destroy(d);
}

// The ports go through the DOS layer: a failing open or write of a port's path gives the
// device errors of a port that is not there or does not take the byte.
TEST_F(PrintDeviceTest, InjectedPortFaultsGiveTheDeviceErrors) {
  namespace dos = platform::dos;
  struct Case {
    const char* name;
    bool bios;  // LPT1 as the BIOS printer, else the DOS standard printer
    dos::Op op;
    uint16_t error;
  };
  const Case cases[] = {
      {"BIOS write", true, dos::Op::Write, err::NotReady},
      {"BIOS open", true, dos::Op::Open, err::NotReady},
      {"PRN write", false, dos::Op::Write, dos::WriteFault},
      {"PRN open", false, dos::Op::Open, dos::WriteFault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string lpt1 = MakePort(0);
    dos::ClearFaults();
    dos::InjectFault({c.op, c.op == dos::Op::Write ? 3u : 1u, dos::GeneralFailure});
    PrinterDevice* d =
        c.bios ? static_cast<PrinterDevice*>(CreateBiosPrinterDevice(0)) : DosPrinterDevice::Create("PRN", PtPrn);
    ASSERT_NE(d, nullptr);
    d->WriteText("abcd");
    EXPECT_EQ(d->TakeError(), c.error);
    EXPECT_EQ(d->CharsWritten, c.op == dos::Op::Write ? 2 : 0);
    PrinterDevice::Destroy(d);
    BiosClosePort(0);
    EXPECT_EQ(Read(lpt1), c.op == dos::Op::Write ? "ab" : "");
    EXPECT_EQ(dos::OpenHandleCount(), 0u);
  }
}

TEST_F(PrintDeviceTest, TranslationTableStartsAsTheIdentity) {
  DosPrinterDevice* d = DosPrinterDevice::Create(Path("T"), PtDiskFile);
  ASSERT_NE(d, nullptr);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(d->TranslateChar(static_cast<uint8_t>(i)), i);
  PrinterDevice::Destroy(d);
  EXPECT_EQ(PrinterTypeName(4), "Disk File");
  EXPECT_EQ(PrinterTypeName(5), "User Defined");
  EXPECT_EQ(PrinterTypeName(6), "");
}

int WaitAsked = 0;
bool GiveUpWaiting() { return ++WaitAsked >= 2; }

// A port that takes no byte never holds the program: a FIFO nobody reads is not ready at
// once; one whose reader stops reading times out after the port's time-out, or as soon as
// the wait hook gives up; either way the write ends with 152 and the count of bytes sent.
TEST_F(PrintDeviceTest, APortThatTakesNoByteNeverHangs) {
  const std::string fifo = Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  setenv(VarName(0).c_str(), fifo.c_str(), 1);
  const std::string text(60000, 'x');
  struct Case {
    const char* name;
    bool reader;       // a reader holds the FIFO open but never reads
    uint32_t timeout;  // ms
    bool hook;
    double most;  // seconds the write may take
  };
  const Case cases[] = {
      {"no reader", false, 60000, false, 2.0},
      {"a reader that stops reading", true, 300, false, 5.0},
      {"the wait given up", true, 60000, true, 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int reader = c.reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    ASSERT_EQ(reader >= 0, c.reader);
    if (c.reader) {
      ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);  // full after a page
    }
    SetPortTimeout(c.timeout);
    WaitAsked = 0;
    SetPortWaitHook(c.hook ? GiveUpWaiting : nullptr);
    CallbackPrinterDevice* d = CreateBiosPrinterDevice(0);
    ASSERT_NE(d, nullptr);
    const auto start = std::chrono::steady_clock::now();
    d->WriteText(text);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(d->TakeError(), err::NotReady);
    EXPECT_LT(took, c.most);
    if (c.reader) {
      EXPECT_GT(d->CharsWritten, 0);
      EXPECT_LT(d->CharsWritten, text.size());
      if (c.hook) {
        EXPECT_EQ(WaitAsked, 2);
      } else {
        EXPECT_GE(took, c.timeout / 1000.0);
      }
      std::string got(text.size(), '\0');
      const ssize_t n = ::read(reader, got.data(), got.size());
      EXPECT_EQ(n, d->CharsWritten) << "every byte counted as sent reached the reader";
      ::close(reader);
    } else {
      EXPECT_EQ(d->CharsWritten, 0);
    }
    PrinterDevice::Destroy(d);
  }
  SetPortWaitHook(nullptr);
  SetPortTimeout(DefaultPortTimeoutMs);
}

}  // namespace
