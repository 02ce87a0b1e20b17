#include "app/layoutfile.h"
#include "app/status.h"
#include "app/textfiles.h"
#include "kit/fileutil.h"
#include "platform/core/textutil.h"

#include <algorithm>
#include <new>

namespace app {

uint8_t LayoutFieldCount = 0;
std::string DatabaseDescription;
WindowCornerArray WindowCorners{};

const char* const CornerKeys[8] = {
    "NotesX1=", "NotesY1=", "NotesX2=", "NotesY2=", "BrowserX1=", "BrowserY1=", "BrowserX2=", "BrowserY2="};

namespace {

constexpr std::size_t MaxLine = 255;
// A list never holds more entries than the 8-bit field count can number.
constexpr std::size_t MaxEntries = 255;
constexpr uint8_t MaxDisplayLen = 58;

const char* const TemplateNames[14] = {"BBS_001", "BBS_002", "BUSI001", "BUSI002", "GENE001", "GENE002", "GENE003",
                                       "INSU001", "LIBR001", "PERS001", "PERS002", "RECI001", "SOFT001", "TRAD001"};

// A number of the layout file; one that does not convert leaves the target
// as it was (the entry's default), never a stray value such as the position
// of its bad character.
void NumberValue(const std::string& value, uint16_t& target) {
  uint16_t v = 0;
  int pos = 0;
  if (platform::TextToSixteenBits(value, v, pos)) target = v;
}

void ByteValue(const std::string& value, uint8_t& target) {
  uint16_t v = target;
  NumberValue(value, v);
  target = static_cast<uint8_t>(v & 0xFF);
}

// True when line starts with key; value receives the rest.
bool Match(const std::string& line, const char* key, std::string& value) {
  std::size_t n = std::char_traits<char>::length(key);
  // The comparison is limited to the length of line, so a line shorter than the key just does not
  // match. Case counts, and value is left alone on a mismatch.
  if (line.compare(0, n, key) != 0) return false;
  value = line.substr(n);
  return true;
}

AppStatus NotFound(const std::string& path) {
  return AppStatus::Fail(AppError::NotFound, 2, "The file " + path + " could not be found!");
}

// The range test relies on the numeric types lying next to each other from ByteField to RealField.
// A type outside the known ones is treated as text.
uint8_t KindForType(uint8_t type) {
  if (type >= ByteField && type <= RealField) return NumberKind;
  if (type == MemoField) return MemoKind;
  return CharKind;
}

}  // namespace

// Each entry has its own allocation, so pointers handed out by Append and At survive the growth of
// the vector. When memory runs out the list is left as it was.
FieldLayout* FieldLayoutList::Append(const FieldLayout& entry) {
  try {
    items_.push_back(std::make_unique<FieldLayout>(entry));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return items_.back().get();
}

void FieldLayoutList::Truncate(std::size_t k) {
  // The test is needed because resize with a larger k would add null entries.
  if (k < items_.size()) items_.resize(k);
}

uint8_t TemplateNumberForName(const std::string& name) {
  for (uint8_t i = 0; i < 14; ++i) {
    if (name == TemplateNames[i]) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

AppStatus ReadInfHeader(const std::string& layoutPath, bool headerFileExists, InfHeader& out) {
  out = InfHeader{};
  if (!kit::FileExists(layoutPath)) return NotFound(layoutPath);
  std::vector<std::string> lines;
  AppStatus st = ReadTextLines(layoutPath, lines, MaxLine);
  if (!st.Ok()) return st;
  std::array<uint16_t, 8> corners{};
  bool templateSeen = headerFileExists;
  for (const std::string& raw : lines) {
    std::string line = platform::TrimBlanks(raw);
    std::string value;
    if (Match(line, "Template=", value)) {
      // Once a template has been taken its header exists, so later lines are
      // ignored as they would be for a database that has one.
      if (templateSeen) continue;
      uint8_t t = TemplateNumberForName(value);
      if (t == 0) {
        out = InfHeader{};
        return AppStatus::Fail(AppError::BadFormat, 0,
                               "Unrecognized Template Type located in file " + layoutPath + ".");
      }
      out.TemplateNumber = t;
      templateSeen = true;
    } else if (Match(line, "DatabaseDescription=", value)) {
      out.Description = value;
    } else {
      for (int k = 0; k < 8; ++k) {
        if (Match(line, CornerKeys[k], value)) {
          NumberValue(value, corners[k]);
          break;
        }
      }
    }
  }
  for (int k = 0; k < 8; ++k) out.Corners[k] = static_cast<uint8_t>(corners[k] & 0xFF);
  return AppStatus::Success();
}

AppStatus ReadInfFields(const std::string& layoutPath, const HeaderFile* header, FieldLayoutList& list,
                        uint8_t& layoutFieldCount) {
  list.Clear();
  layoutFieldCount = 0;
  if (!kit::FileExists(layoutPath)) return NotFound(layoutPath);
  std::vector<std::string> lines;
  AppStatus st = ReadTextLines(layoutPath, lines, MaxLine);
  if (!st.Ok()) return st;
  FieldLayout current;
  for (const std::string& raw : lines) {
    std::string line = platform::TrimBlanks(raw);
    std::string v;
    if (Match(line, "CurrentField=", v)) {
      // The number only names the group; the list's order decides.
    } else if (Match(line, "BrowserDisplay=", v)) {
      current.BrowserDisplay = v != "False";
    } else if (Match(line, "BrowserOrder=", v)) {
      ByteValue(v, current.BrowserOrder);
    } else if (Match(line, "DecimalPlaces=", v)) {
      ByteValue(v, current.DecimalPlaces);
    } else if (Match(line, "DisplayLen=", v)) {
      ByteValue(v, current.DisplayLen);
    } else if (Match(line, "FCol=", v)) {
      ByteValue(v, current.FCol);
    } else if (Match(line, "FRow=", v)) {
      ByteValue(v, current.FRow);
    } else if (Match(line, "PCol=", v)) {
      ByteValue(v, current.PCol);
    } else if (Match(line, "PRow=", v)) {
      ByteValue(v, current.PRow);
    } else if (Match(line, "FLength=", v)) {
      NumberValue(v, current.FLength);
    } else if (Match(line, "FPrompt=", v)) {
      current.FPrompt.AssignCut(v);
    } else if (Match(line, "FType=", v)) {
      current.FType = v == "Memo" ? MemoKind : v == "Number" ? NumberKind : CharKind;
    } else if (Match(line, "TabOrder=", v)) {
      ByteValue(v, current.TabOrder);
      current.Deleted = false;
      if (list.Count() < MaxEntries && list.Append(current) == nullptr) {
        list.Clear();
        return AppStatus::Fail(AppError::NoMemory, 8, "Out of memory while reading " + layoutPath + ".");
      }
      current = FieldLayout{};
    }
  }
  // A file without groups stays empty, so that the caller makes the default
  // layout and writes it.
  if (header != nullptr && !list.Empty()) FitLayoutToHeader(list, *header);
  layoutFieldCount = static_cast<uint8_t>(list.Count());
  return AppStatus::Success();
}

void FitLayoutToHeader(FieldLayoutList& list, const HeaderFile& header) {
  std::size_t n = header.FieldCount() > 0 ? header.FieldCount() - 1u : 0u;
  list.Truncate(n);
  unsigned columns = static_cast<unsigned>(n / 18 + (n % 18 != 0 ? 1 : 0));
  for (std::size_t k = list.Count(); k < n; ++k) {
    if (list.Append(DefaultFieldLayout(header, static_cast<uint16_t>(k + 1), columns)) == nullptr) break;
  }
  for (std::size_t k = 0; k < list.Count(); ++k) {
    FieldLayout& e = *list.At(k);
    uint16_t field = static_cast<uint16_t>(k + 1);
    uint8_t type = header.FieldTypeOf(field);
    e.FType = KindForType(type);
    if (type == CharField || type == MemoField) {
      // The header's field is what is stored: a shorter length would cut the
      // value at the next save, a longer one reach past it.
      e.FLength = static_cast<uint16_t>(header.FieldSize(field) - 1);
      if (e.DisplayLen > e.FLength && e.FLength > 0)
        e.DisplayLen = static_cast<uint8_t>(std::min<uint16_t>(e.FLength, 255));
    }
    if (e.DisplayLen > MaxDisplayLen) e.DisplayLen = MaxDisplayLen;
    if (e.DisplayLen == 0) e.DisplayLen = 1;
    FitPlaces(e);
  }
}

void FitPlaces(FieldLayout& e) {
  // Places outside the layout area are brought to its nearest edge, so that
  // every field can be shown and reached.
  auto fit = [](uint8_t& place, int length, int last) {
    const int highest = std::max(last - length + 1, 1);
    place = static_cast<uint8_t>(std::clamp<int>(place, 1, highest));
  };
  fit(e.FRow, 1, LayoutBottomRow);
  fit(e.PRow, 1, LayoutBottomRow);
  fit(e.FCol, e.DisplayLen, LayoutRightColumn);
  fit(e.PCol, static_cast<int>(platform::TrimBlanks(e.FPrompt.Str()).size()), LayoutRightColumn);
}

std::vector<std::string> LayoutFileLines(const std::string& version, const std::string& description,
                                         const WindowCornerArray& corners, const FieldLayoutList& list) {
  std::vector<std::string> out;
  out.push_back("Version=" + version);
  out.push_back("DatabaseDescription=" + platform::OneLine(description));
  for (int k = 0; k < 8; ++k) out.push_back(std::string(CornerKeys[k]) + platform::IntegerText(corners[k]));
  for (std::size_t k = 0; k < list.Count(); ++k) {
    const FieldLayout& e = *list.At(k);
    if (e.Deleted) continue;
    out.push_back("CurrentField=" + platform::IntegerText(static_cast<uint32_t>(k)));
    out.push_back(std::string("BrowserDisplay=") + (e.BrowserDisplay ? "True" : "False"));
    out.push_back("BrowserOrder=" + platform::IntegerText(e.BrowserOrder));
    out.push_back("DecimalPlaces=" + platform::IntegerText(e.DecimalPlaces));
    out.push_back("DisplayLen=" + platform::IntegerText(e.DisplayLen));
    out.push_back("FCol=" + platform::IntegerText(e.FCol));
    out.push_back("FLength=" + platform::IntegerText(e.FLength));
    out.push_back("FPrompt=" + platform::OneLine(e.FPrompt.Str()));
    out.push_back("FRow=" + platform::IntegerText(e.FRow));
    if (e.FType == CharKind)
      out.push_back("FType=Char");
    else if (e.FType == NumberKind)
      out.push_back("FType=Number");
    else if (e.FType == MemoKind)
      out.push_back("FType=Memo");
    out.push_back("PCol=" + platform::IntegerText(e.PCol));
    out.push_back("PRow=" + platform::IntegerText(e.PRow));
    out.push_back("TabOrder=" + platform::IntegerText(e.TabOrder));
  }
  return out;
}

AppStatus WriteInfFile(const std::string& layoutPath, const std::string& version, const std::string& description,
                       const WindowCornerArray& corners, const FieldLayoutList& list) {
  return WriteTextFileReplacing(layoutPath, LayoutFileLines(version, description, corners, list));
}

FieldLayout DefaultFieldLayout(const HeaderFile& header, uint16_t i, unsigned columns, bool* unknownType) {
  FieldLayout e;
  uint8_t type = header.FieldTypeOf(i);
  uint16_t size = header.FieldSize(i);
  uint16_t len = size > 0 ? static_cast<uint16_t>(size - 1) : 0;
  e.FPrompt.AssignCut(header.FieldName(i));
  e.FLength = len;
  e.FType = KindForType(type);
  unsigned w;
  switch (type) {
    case ByteField:
      w = 3;
      break;
    case WordField:
      w = 5;
      break;
    case LongField:
      w = 11;
      break;
    case RealField:
      w = 15;
      break;
    case CharField:
    case MemoField:
      w = columns > 1 ? len : (len + 18u > 59u ? 41u : len);
      break;
    default:
      if (columns > 1 && unknownType != nullptr) *unknownType = true;
      w = len + 18u > 59u ? 41u : len;
      break;
  }
  unsigned shown;
  if (columns > 1)
    shown = std::min(w, 12u);
  else if (e.FType == NumberKind)
    shown = w;
  else
    shown = std::min<unsigned>(len, w);
  e.DisplayLen = static_cast<uint8_t>(std::min(shown, 255u));
  if (i <= 18) {
    e.PCol = 2;
    e.FCol = 18;
    e.PRow = e.FRow = static_cast<uint8_t>(i + 1);
  } else {
    e.PCol = 32;
    e.FCol = 48;
    e.PRow = e.FRow = static_cast<uint8_t>(i - 17);
  }
  e.Deleted = false;
  return e;
}

// The two flags only report; having too many fields does not stop the list from being built.
DefaultLayoutResult BuildDefaultLayout(const HeaderFile& header, FieldLayoutList& list) {
  DefaultLayoutResult r;
  list.Clear();
  uint16_t n = header.FieldCount() > 0 ? static_cast<uint16_t>(header.FieldCount() - 1) : 0;
  r.tooManyFields = n > 36;
  unsigned columns = n / 18u + (n % 18u != 0 ? 1u : 0u);
  for (uint16_t i = 1; i <= n; ++i) {
    if (list.Append(DefaultFieldLayout(header, i, columns, &r.unknownType)) == nullptr) break;
  }
  return r;
}

AppStatus LoadFieldLayouts(const std::string& layoutPath, const HeaderFile& header, const std::string& version,
                           const std::string& description, const WindowCornerArray& corners, FieldLayoutList& list,
                           uint8_t& layoutFieldCount, DefaultLayoutResult* made) {
  auto makeDefault = [&]() {
    DefaultLayoutResult r = BuildDefaultLayout(header, list);
    if (made != nullptr) {
      made->tooManyFields = made->tooManyFields || r.tooManyFields;
      made->unknownType = made->unknownType || r.unknownType;
    }
    return WriteInfFile(layoutPath, version, description, corners, list);
  };
  layoutFieldCount = 0;
  if (!kit::FileExists(layoutPath)) {
    AppStatus st = makeDefault();
    if (!st.Ok()) return st;
  }
  AppStatus st = ReadInfFields(layoutPath, &header, list, layoutFieldCount);
  if (!st.Ok()) return st;
  if (list.Empty()) {
    st = makeDefault();
    if (!st.Ok()) return st;
    st = ReadInfFields(layoutPath, &header, list, layoutFieldCount);
    if (!st.Ok()) return st;
  }
  if (list.Empty()) return AppStatus::Fail(AppError::BadFormat, 0, "No template fields found!");
  return AppStatus::Success();
}

}  // namespace app
