// The Print Records dialog driven through the record form's Print command
// on a small database with a layout of its own: the current record and all
// records printed to a file and compared byte for byte, Escape in the
// progress window, a port that is not ready, and the dialog's refusals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <tuple>

#include "app/printdialog.h"
#include "app/program.h"
#include "app/programparts.h"
#include "app/session.h"
#include "form_support.h"
#include "kit/keys.h"
#include "platform/core/heap.h"
#include "platform/core/textutil.h"
#include "platform/dos/dos.h"
#include "print/device.h"
#include "print/form.h"

using namespace engine;
using namespace app;

using namespace form_test;

namespace {

// The people's fields (a memo of 400 here), placed so that one prompt runs
// into its value and the layout's prompts differ from the field names.
void PrintWriteFiles(const std::string& stem) {
  {
    HeaderFile hf;
    ASSERT_TRUE(CreateHeaderFile(hf, stem + ".DBH").Ok());
    hf.AddField("Del", LongField, 4);
    hf.AddField("Name", CharField, 21);
    hf.AddField("Amount", RealField, 6);
    hf.AddField("Count", LongField, 4);
    hf.AddField("Notes", MemoField, 401);
    ASSERT_TRUE(hf.FinishCreate().Ok());
    ASSERT_TRUE(hf.Close().Ok());
  }
  auto entry = [](const char* prompt, uint8_t kind, uint16_t length, uint8_t display, uint8_t decimals, uint8_t prow,
                  uint8_t pcol, uint8_t frow, uint8_t fcol, uint8_t order) {
    FieldLayout e;
    e.FPrompt = platform::Text<15>::Cut(prompt);
    e.FType = kind;
    e.FLength = length;
    e.DisplayLen = display;
    e.DecimalPlaces = decimals;
    e.PRow = prow;
    e.PCol = pcol;
    e.FRow = frow;
    e.FCol = fcol;
    e.TabOrder = order;
    e.BrowserOrder = order;
    e.Deleted = false;
    return e;
  };
  FieldLayoutList list;
  list.Append(entry("Who", CharKind, 20, 10, 0, 2, 3, 2, 10, 1));
  list.Append(entry("Sum", NumberKind, 10, 10, 2, 4, 3, 4, 10, 2));
  list.Append(entry("How many", NumberKind, 5, 5, 0, 4, 25, 4, 28, 3));
  list.Append(entry("Remarks", MemoKind, 400, 12, 0, 6, 3, 6, 10, 4));
  WindowCornerArray corners{};
  ASSERT_TRUE(WriteInfFile(stem + ".INF", "2.18", "People", corners, list).Ok());
}

std::vector<Person> PrintThree() {
  return {{"smith", 9.5, 100, "likes tea"}, {"Adams", 10.25, -3, "Zebra\r\nkeeper"}, {"jones", 1234.5, 7, ""}};
}

// The pages of the three people, in the order of key 1.
const std::string PrintAdamsPage =
    "\r\n  Name   Adams     "
    "\r\n\r\n  Amount      10.25     Count\b\b   -3"
    "\r\n\r\n  Notes  Zebra  keepe"
    "\f";
const std::string PrintJonesPage =
    "\r\n  Name   jones     "
    "\r\n\r\n  Amount    1234.50     Count\b\b    7"
    "\r\n\r\n  Notes              "
    "\f";
const std::string PrintSmithPage =
    "\r\n  Name   smith     "
    "\r\n\r\n  Amount       9.50     Count\b\b  100"
    "\r\n\r\n  Notes  likes tea   "
    "\f";

// Returns Escape to the first poll for a key once the file has something in
// it: the progress window then stops after the first record.
class PrintEscapeBackend : public frame_test::LoggingBackend {
 public:
  // A zero timeout marks a poll, as opposed to a wait for the user, so the dialog's scripted keys
  // still arrive through the base class. The Escape is given out once, and later polls pass
  // straight through.
  bool WaitInput(int timeoutMs, kit::InputEvent& event) override {
    std::error_code ec;
    // For a file that does not exist yet, file_size returns the largest value, which is above 0,
    // and sets the error code. The test of ec after the call is what keeps Escape from firing too
    // early.
    if (timeoutMs == 0 && !fired && !watch.empty() && std::filesystem::file_size(watch, ec) > 0 && !ec) {
      fired = true;
      event = kit::InputEvent::Key(kit::key::Esc);
      return true;
    }
    return LoggingBackend::WaitInput(timeoutMs, event);
  }
  // While this is empty no file is looked at. A test sets it before the dialog runs.
  std::string watch;
  // Besides limiting Escape to one, this lets the test prove that the run was really interrupted.
  bool fired = false;
};

// Answers Escape to a poll for a key once the progress window counts the first record:
// a poll then comes only from a port that waits to take a byte.
class PrintEscapeWhileWaiting : public frame_test::LoggingBackend {
 public:
  bool WaitInput(int timeoutMs, kit::InputEvent& event) override {
    if (timeoutMs == 0 && !fired && Dump().find("Printing record 1 of 3") != std::string::npos) {
      fired = true;
      event = kit::InputEvent::Key(kit::key::Esc);
      return true;
    }
    return LoggingBackend::WaitInput(timeoutMs, event);
  }
  bool fired = false;
};

class PrintDialog : public FormTest {
 public:
  void SetUp() override {
    FormTest::SetUp();
    out = dir / "OUT.TXT";
    for (int p = 1; p <= 3; ++p) {
      const std::string var = "VESMARA_LPT" + std::to_string(p);
      const char* old = std::getenv(var.c_str());
      // The text is copied at once, because a later setenv may invalidate getenv's pointer. An
      // empty optional records that the variable was unset, which differs from being set to an
      // empty string.
      savedPorts.emplace_back(var, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [var, value] : savedPorts) {
      if (value)
        ::setenv(var.c_str(), value->c_str(), 1);
      else
        ::unsetenv(var.c_str());
    }
    // Repeated here because a failed assertion can leave a test before its own clearing, and an
    // injected fault would then reach the tests that follow.
    platform::dos::ClearFaults();
    FormTest::TearDown();
  }

  void PrintMakeDatabase(const std::vector<Person>& people) {
    ASSERT_TRUE(CreateThroughSession(
        path, [this] { PrintWriteFiles(stem); }, people))
        << messages.All();
    messages.boxes.clear();
  }

  // The keys that choose a file in the dialog and type its name; the
  // dialog starts on the range group.
  static void PrintChooseFile(kit::HeadlessBackend& in, const std::string& name) {
    in.PushText("f");
    in.PushKey(kit::key::Tab);
    in.PushText(name);
  }

  // Opens the form, runs the body in its place; the form is on the first
  // record by key 1 (Adams).
  bool PrintOpen(const std::function<void(DatabaseFile&, RecordForm&)>& body) {
    return OpenWithForm([&](DatabaseFile& db, RecordForm& form) { body(db, form); });
  }

  // The Print command on the form, the scripted dialog, then the form's
  // Escape and Yes to close.
  void PrintRunForm(const std::function<void(kit::HeadlessBackend&)>& dialogKeys,
                    kit::HeadlessBackend* backend = nullptr) {
    kit::HeadlessBackend& in = backend != nullptr ? *backend : screen.Backend();
    in.PushText("p");
    dialogKeys(in);
    in.PushKey(kit::key::Esc);
    messages.answers.push_back(true);
    ASSERT_TRUE(PrintOpen([](DatabaseFile&, RecordForm& form) { RunRecordForm(form); }));
  }

  std::string out;
  std::vector<std::pair<std::string, std::optional<std::string>>> savedPorts;
};

}  // namespace

TEST_F(PrintDialog, TheCurrentRecordToAFile) {
  PrintMakeDatabase(PrintThree());
  std::string shownAfter;
  long countAfter = 0;
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    ASSERT_TRUE(StepNextWrap(db, 1, false));  // jones
    ASSERT_TRUE(StepNextWrap(db, 1, false));  // smith
    PrintChooseFile(screen.Backend(), out);
    screen->PushKey(kit::key::Enter);
    PrintRecordsDialog::Create(db, *form.Dialog);
    shownAfter = Name(db);
    countAfter = db.FormValues->SlotOf(3)->LongValue;
    EXPECT_TRUE(form.Dialog->IsShown());
  }));
  EXPECT_EQ(ReadFileBytes(out), PrintSmithPage);
  EXPECT_EQ(shownAfter, "smith") << "the form stays on the record";
  EXPECT_EQ(countAfter, 100) << "the form's values are the record's again";
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
}

TEST_F(PrintDialog, AnEditAfterPrintingTheCurrentRecordKeepsItsValues) {
  PrintMakeDatabase(PrintThree());
  PrintRunForm([&](kit::HeadlessBackend& in) {
    PrintChooseFile(in, out);
    in.PushKey(kit::key::Enter);
    in.PushText("e");
    in.PushKey(kit::key::F10);
  });
  EXPECT_EQ(ReadFileBytes(out), PrintAdamsPage);
  const std::vector<Person> stored = Stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].name, "Adams");
  EXPECT_EQ(stored[0].amount, 10.25);
  EXPECT_EQ(stored[0].count, -3);
  EXPECT_EQ(stored[0].notes, "Zebra\r\nkeeper");
}

TEST_F(PrintDialog, AllRecordsInKeyOrderFromTheFormsPrintCommand) {
  PrintMakeDatabase(PrintThree());
  std::string shownAfter;
  PrintRunForm([&](kit::HeadlessBackend& in) {
    in.PushText("a");
    PrintChooseFile(in, out);
    in.PushKey(kit::key::Enter);
  });
  EXPECT_EQ(ReadFileBytes(out), PrintAdamsPage + PrintJonesPage + PrintSmithPage);
  EXPECT_EQ(messages.Count("Close database file now?"), 1) << messages.All();
}

TEST_F(PrintDialog, EscapeInTheProgressWindowStopsAfterTheRecordAndGoesToTheFirst) {
  PrintMakeDatabase(PrintThree());
  PrintEscapeBackend b;
  b.Resize(80, 25);
  b.watch = out;
  kit::SetBackend(&b);
  std::string shownAfter;
  b.PushText("a");
  PrintChooseFile(b, out);
  b.PushKey(kit::key::Enter);
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    ASSERT_TRUE(StepNextWrap(db, 1, false));  // jones
    PrintRecordsDialog::Create(db, *form.Dialog);
    shownAfter = Name(db);
  }));
  kit::SetBackend(&screen.Backend());
  EXPECT_TRUE(b.fired);
  EXPECT_EQ(ReadFileBytes(out), PrintAdamsPage);
  EXPECT_EQ(shownAfter, "Adams");
}

TEST_F(PrintDialog, AFailureStopsTheRunWithItsBox) {
  PrintMakeDatabase(PrintThree());
  std::string shownAfter;
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    screen->PushText("a");
    PrintChooseFile(screen.Backend(), out);
    screen->PushKey(kit::key::Enter);
    // Each character is one write: the disk fails ten characters into the
    // second page.
    platform::dos::Fault f;
    f.op = platform::dos::Op::Write;
    f.nth = static_cast<uint32_t>(PrintAdamsPage.size() + 10);
    f.error = platform::dos::WriteFault;
    f.every = true;
    platform::dos::InjectFault(f);
    PrintRecordsDialog::Create(db, *form.Dialog);
    platform::dos::ClearFaults();
    shownAfter = Name(db);
  }));
  EXPECT_EQ(ReadFileBytes(out), PrintAdamsPage + PrintJonesPage.substr(0, 9));
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title, " Error! ");
  EXPECT_EQ(messages.boxes[0].text, "Error = 29");
  EXPECT_EQ(shownAfter, "Adams");
}

TEST_F(PrintDialog, PortsAreTheirPathsAndOneThatCannotBeOpenedIsNotReady) {
  PrintMakeDatabase(PrintThree());
  const std::string port3 = dir / "lpt3";
  WriteFileBytes(port3, "");
  ::setenv("VESMARA_LPT2", (dir / "no such dir/lp1").c_str(), 1);
  ::setenv("VESMARA_LPT3", port3.c_str(), 1);
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    screen->PushText("2\r");
    PrintRecordsDialog::Create(db, *form.Dialog);
    screen->PushText("3\r");
    PrintRecordsDialog::Create(db, *form.Dialog);
  }));
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title, " Error! ");
  EXPECT_EQ(messages.boxes[0].text, "The printer is not ready.");
  EXPECT_EQ(ReadFileBytes(port3), PrintAdamsPage);
}

TEST_F(PrintDialog, WhatTheDialogRefusesOrAsks) {
  PrintMakeDatabase(PrintThree());
  const std::string old = "old contents";
  struct Case {
    const char* what;
    std::function<void(kit::HeadlessBackend&, const std::string& file)> keys;
    std::deque<bool> answers;  // to the overwrite question
    bool fileThere;            // the file exists before
    std::string box;           // the box shown (the question included)
    bool printed;              // the file holds the page afterwards
    bool stays;                // the dialog runs on after the box
  };
  const std::vector<Case> cases = {
      {"a blank name",
       [](kit::HeadlessBackend& in, const std::string&) {
         PrintChooseFile(in, "   ");
         in.PushKey(kit::key::Enter);
       },
       {},
       false,
       "Filename field cannot be blank!",
       false,
       true},
      {"an existing file kept",
       [](kit::HeadlessBackend& in, const std::string& file) {
         PrintChooseFile(in, file);
         in.PushKey(kit::key::Enter);
       },
       {false},
       true,
       "The file @ already exists.  Overwrite?",
       false,
       true},
      {"an existing file replaced",
       [](kit::HeadlessBackend& in, const std::string& file) {
         PrintChooseFile(in, file);
         in.PushKey(kit::key::Enter);
       },
       {true},
       true,
       "The file @ already exists.  Overwrite?",
       true,
       false},
      {"LPT1 with an existing file on the name line",
       [](kit::HeadlessBackend& in, const std::string& file) {
         PrintChooseFile(in, file);
         in.PushKey(kit::key::ShiftTab);
         in.PushText("1\r");
       },
       {false},
       true,
       "The file @ already exists.  Overwrite?",
       false,
       true},
      {"a file that cannot be made",
       [](kit::HeadlessBackend& in, const std::string& file) {
         PrintChooseFile(in, file + "/X");
         in.PushKey(kit::key::Enter);
       },
       {},
       false,
       "Could not initialize printer.",
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(out);
    if (c.fileThere) WriteFileBytes(out, old);
    messages.boxes.clear();
    messages.answers = c.answers;
    screen->ClearInput();
    ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
      c.keys(screen.Backend(), out);
      screen->PushKey(kit::key::Esc);  // ends a dialog that stays
      PrintRecordsDialog::Create(db, *form.Dialog);
      EXPECT_EQ(screen->Pending(), c.stays ? 0u : 1u) << "the dialog ran to the Escape only when it stayed";
    }));
    std::string box = c.box;
    if (const size_t at = box.find('@'); at != std::string::npos) box.replace(at, 1, platform::UpperText(out));
    ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
    EXPECT_EQ(messages.boxes[0].text, box);
    if (c.printed)
      EXPECT_EQ(ReadFileBytes(out), PrintAdamsPage);
    else if (c.fileThere)
      EXPECT_EQ(ReadFileBytes(out), old);
    else
      EXPECT_FALSE(PathExists(out));
  }
}

TEST_F(PrintDialog, TheNameLineTakesTypingOnlyForAFile) {
  PrintMakeDatabase(PrintThree());
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    // LPT1: Tab from the range goes past the name line to the buttons.
    screen->PushText("\t\txyz");
    screen->PushKey(kit::key::Esc);
    std::unique_ptr<PrintRecordsDialog> d = PrintRecordsDialog::Create(db, *form.Dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->PrintFileName, "");
    EXPECT_EQ(screen->Pending(), 0u);
    EXPECT_FALSE(d->IsShown());
    d.reset();
    // A file with a blank name sends the user back to the destination group.
    screen->PushText("f\t\r");
    screen->PushKey(kit::key::Esc);
    d = PrintRecordsDialog::Create(db, *form.Dialog);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->PrintTo, PrintDestination::File);
    EXPECT_EQ(d->PrintFileName, "");
    EXPECT_EQ(d->CurrentField(), 1) << "the P&rint To: group";
    d.reset();
  }));
  EXPECT_EQ(messages.All(), "[ Error! |Filename field cannot be blank!]");
}

TEST_F(PrintDialog, TheOpenDataFileIsNeverPrintedOver) {
  PrintMakeDatabase(PrintThree());
  const std::string before = ReadFileBytes(path);
  messages.answers = {true};
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    PrintChooseFile(screen.Backend(), path);
    screen->PushKey(kit::key::Enter);
    PrintRecordsDialog::Create(db, *form.Dialog);
  }));
  EXPECT_EQ(messages.Count("Could not initialize printer."), 1) << messages.All();
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(StoredNames().size(), 3u);
}

TEST_F(PrintDialog, AMemoPrintsItsFirst255CharactersOnOneLine) {
  PrintMakeDatabase(PrintThree());
  std::string memo;
  for (int i = 0; memo.size() < 300; ++i) memo += "line " + std::to_string(i) + "\r\n";
  memo.resize(300);
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm&) {
    PutMemoText(CurrentHeaderFile, db.WorkRecord(), 4, memo);
    print::Printer* printer = print::Printer::Create(out, print::PtDiskFile, 0);
    ASSERT_NE(printer, nullptr);
    PrintRecordsDialog d;
    d.Owner = &db;
    print::PrintForm form(1, printer);
    d.FillRecordForm(form);
    form.Print();
    EXPECT_EQ(form.LastError, 0);
    const std::string value = db.FormValues->SlotOf(4)->CharText.Str();
    std::string expected = memo.substr(0, 255);
    for (char& ch : expected)
      if (ch == '\r' || ch == '\n') ch = ' ';
    EXPECT_EQ(value, expected);
    print::Printer::Destroy(printer);
  }));
  const std::string page = ReadFileBytes(out);
  EXPECT_NE(page.find("  Notes  line 0  line"), std::string::npos) << page;
  EXPECT_EQ(page.find("line 1  line 2"), std::string::npos) << "only the display length is printed";
}

TEST(PrintDialogTexts, NumberPicturesAndFileSizes) {
  // The length includes the point: 10 with 2 decimals leaves 10 - 2 - 1 = 7 places before it, and
  // 4 with 3 leaves none. For 1 with 4 the decimals win and the picture is wider than the length.
  // Without decimals the picture is made of nines.
  const std::vector<std::tuple<uint8_t, uint8_t, std::string>> pictures = {
      {10, 2, "#######.##"}, {5, 0, "99999"}, {1, 0, "9"}, {4, 3, ".###"}, {1, 4, ".####"}, {6, 1, "####.#"}};
  for (const auto& [len, decimals, picture] : pictures)
    EXPECT_EQ(NumberPrintPicture(len, decimals), picture) << int(len) << "," << int(decimals);
  // The text is set right in 15 columns, commas included. The largest 32-bit size takes 13 of
  // them, so two blanks remain.
  EXPECT_EQ(FileSizeText(0), "              0");
  EXPECT_EQ(FileSizeText(999), "            999");
  EXPECT_EQ(FileSizeText(1000), "          1,000");
  EXPECT_EQ(FileSizeText(1234567), "      1,234,567");
  EXPECT_EQ(FileSizeText(4294967295u), "  4,294,967,295");
}

// A port nobody reads, or one that stops taking bytes, never holds the program: no reader
// is "not ready" at once; a run whose port waits is stopped by Escape, as Escape in the
// progress window stops it, without a box, and the form goes to the first record.
TEST_F(PrintDialog, APortThatTakesNoByteNeverHoldsTheRun) {
  PrintMakeDatabase(PrintThree());
  const std::string fifo = dir / "lpt1.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("VESMARA_LPT1", fifo.c_str(), 1);
  print::SetPortTimeout(60000);
  auto started = std::chrono::steady_clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };

  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    screen->PushText("a\r");
    PrintRecordsDialog::Create(db, *form.Dialog);
  }));
  EXPECT_LT(seconds(), 5.0);
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].text, "The printer is not ready.");
  messages.boxes.clear();

  // A reader that holds a full pipe and reads nothing.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(filler, 0);
  while (::write(filler, "-", 1) == 1) {
  }
  PrintEscapeWhileWaiting b;
  b.Resize(80, 25);
  kit::SetBackend(&b);
  b.PushText("a\r");
  std::string shownAfter;
  started = std::chrono::steady_clock::now();
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    ASSERT_TRUE(StepNextWrap(db, 1, false));  // jones
    PrintRecordsDialog::Create(db, *form.Dialog);
    shownAfter = Name(db);
  }));
  kit::SetBackend(&screen.Backend());
  EXPECT_TRUE(b.fired);
  EXPECT_LT(seconds(), 5.0);
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
  EXPECT_EQ(shownAfter, "Adams");
  ::close(filler);
  ::close(reader);
  print::SetPortTimeout(print::DefaultPortTimeoutMs);
}

// The file name line takes a path of up to 255 characters and none is cut.
TEST_F(PrintDialog, ALongFileNameIsTakenWhole) {
  PrintMakeDatabase(PrintThree());
  const std::filesystem::path nested = dir / (std::string(100, 'd') + "/" + std::string(100, 'e'));
  std::filesystem::create_directories(nested);
  const std::string longOut = (nested / "OUT.TXT").string();
  ASSERT_GT(longOut.size(), 200u);
  ASSERT_LE(longOut.size(), 255u);
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    PrintChooseFile(screen.Backend(), longOut);
    screen->PushKey(kit::key::Enter);
    PrintRecordsDialog::Create(db, *form.Dialog);
  }));
  EXPECT_TRUE(messages.boxes.empty()) << messages.All();
  EXPECT_EQ(ReadFileBytes(longOut), PrintAdamsPage);
}

// A relative name is made full before printing; one that grows past 255
// characters so is refused with its reason, and the dialog stays for another.
TEST_F(PrintDialog, ARelativeNameThatGrowsTooLongSaysSo) {
  PrintMakeDatabase(PrintThree());
  const std::filesystem::path deep = dir / (std::string(100, 'd') + "/" + std::string(100, 'e'));
  std::filesystem::create_directories(deep);
  const std::string typed = std::string(60, 'q') + ".txt";
  const std::string full = deep.string() + "/" + platform::UpperText(typed);
  ASSERT_GT(full.size(), 255u);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(deep);
  ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
    PrintChooseFile(screen.Backend(), typed);
    screen->PushKey(kit::key::Enter);
    screen->PushKey(kit::key::Esc);
    PrintRecordsDialog::Create(db, *form.Dialog);
    EXPECT_EQ(screen->Pending(), 0u) << "the dialog stayed until the Escape";
  }));
  std::filesystem::current_path(before);
  ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
  EXPECT_EQ(messages.boxes[0].title, " Error! ");
  EXPECT_EQ(messages.boxes[0].text, "The name " + full + " is too long.");
  EXPECT_TRUE(std::filesystem::is_empty(deep)) << "nothing was printed";
}

namespace {

// Leaves only `free` bytes of the heap once the dialog's Enter is read.
class BudgetOnEnter : public frame_test::LoggingBackend {
 public:
  bool WaitInput(int timeoutMs, kit::InputEvent& event) override {
    if (!LoggingBackend::WaitInput(timeoutMs, event)) return false;
    if (armed && event.kind == kit::InputEvent::Kind::Key && event.key == kit::key::Enter) {
      platform::heap::SetBudget(platform::heap::InUse() + free);
      armed = false;
    }
    return true;
  }
  bool armed = false;
  std::size_t free = 0;
};

}  // namespace

// A print form whose pages or fields find no room is not printed: the run
// stops with the form's own box, not with an error number, and the form
// goes back to the first record.
TEST_F(PrintDialog, AFormWithoutRoomStopsTheRunWithItsBox) {
  PrintMakeDatabase(PrintThree());
  BudgetOnEnter b;
  b.Resize(80, 25);
  kit::SetBackend(&b);
  bool formRefused = false;
  bool printed = false;
  for (std::size_t free = 0; !printed && free < 64 * 1024; free += 128) {
    SCOPED_TRACE(free);
    std::filesystem::remove(out);
    messages.boxes.clear();
    b.ClearInput();
    b.PushText("a");
    PrintChooseFile(b, out);
    b.PushKey(kit::key::Enter);
    b.armed = true;
    b.free = free;
    std::string shownAfter;
    ASSERT_TRUE(PrintOpen([&](DatabaseFile& db, RecordForm& form) {
      ASSERT_TRUE(StepNextWrap(db, 1, false));  // jones
      PrintRecordsDialog::Create(db, *form.Dialog);
      platform::heap::SetUnlimited();
      shownAfter = Name(db);
    }));
    platform::heap::SetUnlimited();
    if (messages.boxes.empty()) {
      printed = true;
      EXPECT_EQ(ReadFileBytes(out), PrintAdamsPage + PrintJonesPage + PrintSmithPage);
      continue;
    }
    ASSERT_EQ(messages.boxes.size(), 1u) << messages.All();
    const std::string& text = messages.boxes[0].text;
    if (text == "Could not initialize print form.") {
      formRefused = true;
      EXPECT_EQ(shownAfter, "Adams");
      // Only whole pages reach the paper.
      const std::string got = PathExists(out) ? ReadFileBytes(out) : "";
      EXPECT_TRUE(got.empty() || got == PrintAdamsPage || got == PrintAdamsPage + PrintJonesPage) << got;
    } else if (text != "Could not initialize printer.") {
      // Room runs out while a page prints, the form built: a print error.
      EXPECT_EQ(text, "Error = 8");
      EXPECT_EQ(shownAfter, "Adams");
    }
  }
  kit::SetBackend(&screen.Backend());
  EXPECT_TRUE(formRefused);
  EXPECT_TRUE(printed);
}
