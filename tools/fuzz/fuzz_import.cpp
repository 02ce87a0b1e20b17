// libFuzzer targets for the delimited import's reader: the file split into
// lines, the scan of the fields, the header made from it and every line read
// into a record. A damaged file must be refused or read into sound values,
// never crash, hang or trip a sanitizer. Each record read is written back as
// an export line, which must read back to the same texts.
//
// FUZZ_CONVERTED 0: the first two bytes are the text and the field delimiter,
// the rest is the file. 1: the input is the first-generation converter's
// output, read with a double quote and a comma as the import does.
//
// VESMARA_FUZZ_SEEDS=<folder> writes a seed corpus there before fuzzing.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/delimited.h"
#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "app/status.h"
#include "app/values.h"
#include "platform/core/textutil.h"
#include "tools/fuzz/fuzz_support.h"

#ifndef FUZZ_CONVERTED
#define FUZZ_CONVERTED 0
#endif

using namespace app;

namespace {

std::string Folder;

void WriteSeed(const std::string& folder, const std::string& name, const std::string& bytes) {
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
#if FUZZ_CONVERTED
  out << bytes;
#else
  out << "\"," << bytes;
#endif
}

void WriteSeeds(const std::string& folder) {
  WriteSeed(folder, "people", "\"Adams\",12.50,\"first note\"\r\n\"Brown\",-5.00,\"\"\r\n");
  WriteSeed(folder, "quotes", "\"say \"\"hi\"\"\",1\r\n\"a\"\",b\",2\r\n\"\"\"\",3\r\n");
  WriteSeed(folder, "memo", "\"x\",\"line one\r\nline two\r\n\",7\r\n\"y\",\"\",8\r\n");
  WriteSeed(folder, "ragged", "a,b,c,d,e,f,g,h\nAD,+4230,Andorra\nAQ,-6617,Casey,x\n\"open,1\n,,\n");
  std::string wide = "\"" + std::string(300, 'w') + "\",1\r\n";
  WriteSeed(folder, "wide", wide);
}

// Delimiters for which an export line must read back as it was: none of
// them a line end, a blank or a character of a number.
bool RoundTripHolds(char td, char fd) {
  const char* special = "\r\n \t0123456789.+-eE";
  return std::memchr(special, td, std::strlen(special)) == nullptr &&
         std::memchr(special, fd, std::strlen(special)) == nullptr && td != '\0' && fd != '\0';
}

void CheckRoundTrip(const HeaderFile& header, const uint8_t* rec, char td, char fd) {
  static const FieldLayoutList noLayout;
  const std::string line = ExportLine(header, noLayout, rec, td, fd, false);
  const std::vector<std::string> back = SplitImportRecords(line + "\r\n", td, fd);
  if (back.size() != 1) std::abort();
  const std::vector<ImportValue> values = SplitImportLine(back[0], td, fd);
  for (uint16_t j = 1; j < header.FieldCount(); ++j) {
    const uint8_t type = header.FieldTypeOf(j);
    if (type != CharField && type != MemoField) continue;
    const std::string text = type == CharField ? GetCharText(header, rec, j) : GetMemoText(header, rec, j);
    if (j - 1u >= values.size() || values[j - 1u].kind != ImportValue::Text || values[j - 1u].chars != text)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Folder = fuzz_support::MakeScratchFolder();
  if (const char* seeds = std::getenv("VESMARA_FUZZ_SEEDS")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if FUZZ_CONVERTED
  const char td = '"', fd = ',';
#else
  if (size < 2) return 0;
  const char td = static_cast<char>(data[0]), fd = static_cast<char>(data[1]);
  if (td == fd) return 0;  // the dialog refuses them
  data += 2;
  size -= 2;
#endif
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = SplitImportRecords(bytes, td, fd);
  for (const std::string& line : lines)
    if (line.size() > MaxImportRecordLength) std::abort();
  ImportPlan plan;
  if (!ScanImportLines(lines, td, fd, plan).Ok()) return 0;
  if (plan.columns.empty() || plan.columns.size() > MaxImportFields) std::abort();
  if (plan.columns.size() > MaxImportedFields) return 0;

  // A plan the scan accepted always makes a header.
  const std::string path = Folder + "/IMP.DBH";
  std::remove(path.c_str());
  HeaderFile header;
  if (!header.Create(path).Ok()) std::abort();
  if (!AddImportFields(header, plan)) std::abort();
  if (!header.FinishCreate().Ok() || !header.Close().Ok()) std::abort();
  if (header.FieldCount() != plan.columns.size() + 1) std::abort();

  std::vector<uint8_t> rec(header.RecordLength());
  const bool roundTrip = RoundTripHolds(td, fd);
  for (const std::string& line : lines) {
    if (platform::TrimBlanks(line).empty()) continue;
    ParseImportLine(header, plan, line, rec.data());
    if (roundTrip) CheckRoundTrip(header, rec.data(), td, fd);
  }
  return 0;
}
