// The " Print Records " dialog: the current record or all records (in the
// order of key 1, behind a progress window that Escape stops) to LPT1, LPT2,
// LPT3 or a file. Each record goes on paper as the record form shows it:
// every field's name and value at the form's rows and columns, one page per
// record. One printer serves a whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/dialogs/framework.h"
#include "print/form.h"
#include "print/printer.h"

namespace app {

class DatabaseFile;

// Where the records print: the three ports have the printer types' numbers.
enum class PrintDestination : uint8_t { Lpt1 = 0, Lpt2 = 1, Lpt3 = 2, File = 3 };
enum class PrintRange : uint8_t { CurrentRecord = 0, AllRecords = 1 };

// Printer attributes of the prompts and of the values (no printer here
// defines them, so they print plain).
constexpr uint8_t PromptPrintAttr = 252;
constexpr uint8_t ValuePrintAttr = 251;

class PrintRecordsDialog : public StandardDialog {
 public:
  // Builds the dialog over the record form's window, runs it to its end,
  // prints when asked and hides its window; the caller then disposes of the
  // object. Null only when the dialog could not be made (after the box).
  static std::unique_ptr<PrintRecordsDialog> Create(DatabaseFile& owner, kit::DialogBox& formWindow);

  // Fills an empty print form with the record in WorkRecord: one page, one
  // group, for each field of the layout its header name as a prompt and its
  // value. The values go through the owner's FormValueBuffer, which the
  // form's fields read when it prints.
  virtual void FillRecordForm(print::PrintForm& form);
  // The cluster arrow keys; the file name line only while a file is chosen.
  void FieldExitHook() override;
  // Printer for the chosen destination; false after the box.
  bool OpenRecordPrinter();

  DatabaseFile* Owner = nullptr;
  uint8_t FileNameControl = 0;
  print::Printer* Printer = nullptr;  // this run's printer; null when none
  PrintDestination PrintTo = PrintDestination::Lpt1;
  std::string PrintFileName;  // edited up to 255 characters

 private:
  // One record: a form filled, printed and destroyed. false when printing
  // must stop (after the box that says why).
  bool PrintOneRecord();
  void PrintAllRecords();
  void PrintRecords(bool all);

  PrintRange range_ = PrintRange::CurrentRecord;
};

// The picture of a number printed with `decimals` places in `displayLen`
// columns: "#" places, ".", "#" decimals; "9" places without decimals.
std::string NumberPrintPicture(uint8_t displayLen, uint8_t decimals);
// The size of a file as the progress window shows it: "###,###,###,###".
std::string FileSizeText(uint32_t bytes);
// The message for a print that stopped with this error code.
std::string PrintErrorText(uint16_t code);

}  // namespace app
