// The text side of the delimited import and export: the value grammar, the
// scan of the lines, one line into a record and one record into a line. No
// screen and no database here.
#include "app/delimited.h"

#include <algorithm>
#include <new>

#include "app/status.h"
#include "app/textfiles.h"
#include "app/values.h"
#include "platform/core/textutil.h"

namespace app {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A plain value that reads whole as a number.
bool ReadsAsNumber(const std::string& s) {
  if (s.empty()) return false;
  Real48 r;
  int pos = 0;
  return TextToReal48(s, r, pos);
}

// The engine keeps no record shorter than 21 bytes: narrow files get a
// wider first text field (or, with numbers only, their last number kept
// as text), so that any file can be imported.
constexpr std::size_t MinImportRecordLength = 21;

std::size_t FieldSizeOf(const ImportColumn& col) {
  return col.kind == NumberKind ? 6 : std::size_t(col.width == 0 ? 1 : col.width) + 1;
}

void FitRecordLength(ImportPlan& plan) {
  std::size_t total = 4;
  for (const ImportColumn& col : plan.columns) total += FieldSizeOf(col);
  if (total >= MinImportRecordLength || plan.columns.empty()) return;
  ImportColumn* text = nullptr;
  for (ImportColumn& col : plan.columns)
    if (col.kind != NumberKind) {
      text = &col;
      break;
    }
  if (text == nullptr) {
    text = &plan.columns.back();
    total -= FieldSizeOf(*text);
    text->kind = CharKind;
    total += FieldSizeOf(*text);
    if (total >= MinImportRecordLength) return;
  }
  if (text->width == 0) text->width = 1;
  text->width = static_cast<uint16_t>(text->width + (MinImportRecordLength - total));
}

}  // namespace

// ---- the grammar -------------------------------------------------------------

namespace {

// A TD closes a text when an FD, a line end (CRs and an LF) or the end of
// the bytes follows it.
bool ClosesText(std::string_view s, std::size_t j, char fd) {
  std::size_t k = j + 1;
  if (k < s.size() && s[k] == fd) return true;
  while (k < s.size() && s[k] == '\r') ++k;
  return k == s.size() || s[k] == '\n';
}

// The record that starts at pos: its values into out (when given), the
// position after its line end as the result. A text runs over line ends
// when span is set; unclosedAtEnd tells that a text was still open at the
// end of the bytes.
std::size_t ParseRecord(std::string_view s, std::size_t pos, char td, char fd, bool span, std::vector<ImportValue>* out,
                        bool& unclosedAtEnd) {
  unclosedAtEnd = false;
  const std::size_t n = s.size();
  std::size_t i = pos;
  std::string text;
  while (i < n) {
    const char c = s[i];
    if (c == '\n') return i + 1;
    if (c == td) {
      text.clear();
      std::size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        const char d = s[j];
        if (d == td) {
          if (j + 1 < n && s[j + 1] == td) {  // a doubled TD is one
            if (out != nullptr) text += td;
            j += 2;
            continue;
          }
          if (ClosesText(s, j, fd)) {
            closed = true;
            break;
          }
        } else if (d == '\n' && !span) {
          break;
        }
        if (out != nullptr) text += d;
        ++j;
      }
      // A text that never closes is not counted, nor anything after it.
      if (!closed) {
        if (j >= n) {
          unclosedAtEnd = true;
          return n;
        }
        return j + 1;
      }
      if (out != nullptr) out->push_back({ImportValue::Text, text});
      i = j + 1;
      if (i < n && s[i] == fd) ++i;  // its FD
      continue;
    }
    if (c == fd) {
      if (out != nullptr) out->push_back({ImportValue::Empty, ""});
      ++i;
      continue;
    }
    if (IsBlank(c) || c == '\r') {
      ++i;
      continue;
    }
    // A plain value to the next FD or the line end.
    std::size_t j = i;
    while (j < n && s[j] != fd && s[j] != '\n') ++j;
    if (out != nullptr) {
      std::string chars(s.substr(i, j - i));
      while (!chars.empty() && (IsBlank(chars.back()) || chars.back() == '\r')) chars.pop_back();
      const bool number = ReadsAsNumber(chars);
      out->push_back({number ? ImportValue::Number : ImportValue::Text, std::move(chars)});
    }
    i = j < n && s[j] == fd ? j + 1 : j;
  }
  return n;
}

}  // namespace

std::vector<ImportValue> SplitImportLine(const std::string& line, char td, char fd) {
  std::vector<ImportValue> out;
  bool unclosed = false;
  ParseRecord(line, 0, td, fd, true, &out, unclosed);
  return out;
}

std::vector<std::string> SplitImportRecords(std::string_view bytes, char td, char fd) {
  std::vector<std::string> records;
  std::size_t pos = 0;
  // Once a text has run open to the end of the file, no later text runs
  // over a line end: a stray TD costs its own line, not the rest of the file.
  bool span = true;
  while (pos < bytes.size()) {
    bool unclosed = false;
    std::size_t end = ParseRecord(bytes, pos, td, fd, span, nullptr, unclosed);
    if (unclosed && span) {
      span = false;
      end = ParseRecord(bytes, pos, td, fd, span, nullptr, unclosed);
    }
    std::size_t len = end - pos;
    if (len > 0 && bytes[pos + len - 1] == '\n') --len;
    while (len > 0 && bytes[pos + len - 1] == '\r') --len;
    records.emplace_back(bytes.substr(pos, std::min(len, MaxImportRecordLength)));
    pos = end;
  }
  return records;
}

AppStatus ScanImportLines(const std::vector<std::string>& lines, char td, char fd, ImportPlan& plan) {
  plan = ImportPlan{};
  plan.td = td;
  plan.fd = fd;
  std::vector<ImportColumn> cols(MaxImportFields);
  std::size_t fieldCount = 0;
  // The line of the file each starts on (a text may hold line ends).
  uint32_t lineNr = 0, nextLineNr = 1;
  for (const std::string& line : lines) {
    lineNr = nextLineNr;
    nextLineNr += 1 + static_cast<uint32_t>(std::count(line.begin(), line.end(), '\n'));
    if (platform::TrimBlanks(line).empty()) continue;
    const std::vector<ImportValue> values = SplitImportLine(line, td, fd);
    if (values.size() > MaxImportFields) {
      return AppStatus::Fail(AppError::BadFormat, 0,
                             "Line " + platform::IntegerText(lineNr) + " holds more than " +
                                 platform::IntegerText(MaxImportFields) + " fields; nothing has been imported.");
    }
    ++plan.lines;
    fieldCount = std::max(fieldCount, values.size());
    for (std::size_t k = 0; k < values.size(); ++k) {
      ImportColumn& col = cols[k];
      const ImportValue& v = values[k];
      if (v.kind == ImportValue::Empty) continue;
      col.width =
          static_cast<uint16_t>(std::min<std::size_t>(std::max<std::size_t>(col.width, v.chars.size()), 0xFFFF));
      if (v.kind == ImportValue::Number)
        col.anyNumber = true;
      else
        col.anyText = true;
    }
  }
  if (fieldCount == 0) return AppStatus::Fail(AppError::BadFormat, 0, "No fields were found in the file.");
  cols.resize(fieldCount);
  for (ImportColumn& col : cols) {
    if (col.width > MaxImportTextWidth)
      col.kind = MemoKind;
    else if (col.anyNumber && !col.anyText)
      col.kind = NumberKind;
    else
      col.kind = CharKind;
  }
  plan.columns = std::move(cols);
  FitRecordLength(plan);
  // Known now, while the old database is still there.
  std::size_t length = 4;
  for (const ImportColumn& col : plan.columns) length += FieldSizeOf(col);
  if (length > MaxRecordLength)
    return AppStatus::Fail(AppError::BadFormat, 0,
                           "The values of a line would need " + platform::IntegerText(static_cast<uint32_t>(length)) +
                               " bytes, more than the " + platform::IntegerText(MaxRecordLength) +
                               " a record can hold; nothing has been imported.");
  return AppStatus::Success();
}

bool AddImportFields(HeaderFile& header, const ImportPlan& plan) {
  bool ok = header.AddField("Del", LongField, 4);
  for (std::size_t k = 0; k < plan.columns.size(); ++k) {
    const ImportColumn& col = plan.columns[k];
    const uint16_t width = col.width == 0 ? 1 : col.width;
    const std::string name = "Field " + platform::IntegerText(static_cast<uint32_t>(k + 1));
    if (col.kind == NumberKind)
      ok = header.AddField(name, RealField, 6) && ok;
    else if (col.kind == MemoKind)
      ok = header.AddField(name, MemoField, static_cast<uint16_t>(width + 1)) && ok;
    else
      ok = header.AddField(name, CharField, static_cast<uint16_t>(width + 1)) && ok;
  }
  return ok;
}

void ParseImportLine(const HeaderFile& header, const ImportPlan& plan, const std::string& line, uint8_t* rec) {
  std::fill(rec, rec + header.RecordLength(), uint8_t{0});
  const std::vector<ImportValue> values = SplitImportLine(line, plan.td, plan.fd);
  for (std::size_t k = 0; k < values.size() && k < plan.columns.size(); ++k) {
    const uint16_t fieldNr = static_cast<uint16_t>(k + 1);
    if (fieldNr >= header.FieldCount()) break;
    const ImportValue& v = values[k];
    switch (header.FieldTypeOf(fieldNr)) {
      case CharField:
        PutCharText(header, rec, fieldNr, v.chars);
        break;
      case MemoField:
        PutMemoText(header, rec, fieldNr, v.chars);
        break;
      case RealField: {
        Real48 r;
        int pos = 0;
        if (v.kind == ImportValue::Number && TextToReal48(v.chars, r, pos)) PutRealValue(header, rec, fieldNr, r);
        break;
      }
      default:
        break;
    }
  }
}

AppStatus ReadImportFile(const std::string& fileName, char td, char fd, std::vector<std::string>& records) {
  records.clear();
  std::string bytes;
  AppStatus st = ReadFileWhole(fileName, bytes);
  if (!st.Ok()) return st;
  // A UTF-8 byte-order mark that an editor put before the first line is no value.
  constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
  const std::size_t skip =
      std::string_view(bytes).substr(0, byteOrderMark.size()) == byteOrderMark ? byteOrderMark.size() : 0;
  try {
    records = SplitImportRecords(std::string_view(bytes).substr(skip), td, fd);
  } catch (const std::bad_alloc&) {
    records.clear();
    return AppStatus::Fail(AppError::NoMemory, 8, "Out of memory while reading " + fileName + ".");
  }
  return AppStatus::Success();
}

// ---- the export ------------------------------------------------------------

std::string ExportLine(const HeaderFile& header, const FieldLayoutList& layout, const uint8_t* rec, char td, char fd,
                       bool eliminate) {
  std::string out;
  const uint16_t count = header.FieldCount();
  for (uint16_t j = 1; j < count; ++j) {
    switch (header.FieldTypeOf(j)) {
      case CharField:
      case MemoField: {
        const std::string text =
            header.FieldTypeOf(j) == CharField ? GetCharText(header, rec, j) : GetMemoText(header, rec, j);
        if (eliminate) {
          out += text;
          break;
        }
        out += td;
        for (const char c : text) {
          if (c == td) out += td;
          out += c;
        }
        out += td;
        break;
      }
      case ByteField:
      case WordField:
      case LongField:
        out += std::to_string(GetIntegerValue(header, rec, j));
        break;
      case RealField: {
        const FieldLayout* e = layout.At(j - 1u);
        const int width = e != nullptr ? e->DisplayLen : 15;
        const int decimals = e != nullptr ? e->DecimalPlaces : 2;
        out += platform::TrimBlanks(RealToText(GetRealValue(header, rec, j), width, decimals));
        break;
      }
      default:
        break;
    }
    if (j + 1 < count) out += fd;
  }
  return out;
}

}  // namespace app
