#include "app/values.h"

#include "app/messages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/status.h"
#include "platform/core/cp437.h"
#include "platform/core/le.h"
#include "platform/core/real48.h"
#include "platform/core/realtext.h"
#include "platform/core/textutil.h"

using namespace engine;

namespace app {

// ---------------------------------------------------------------------------
// 6-byte real

void Real48::Store(uint8_t* out) const { std::memcpy(out, bytes.data(), bytes.size()); }

void Real48::Load(const uint8_t* in) { std::memcpy(bytes.data(), in, bytes.size()); }

bool DoubleToReal48(double v, Real48& out) { return platform::DoubleToRealBytes(v, out.bytes); }

Real48 Real48FromDouble(double v) {
  Real48 r;
  // The result can be ignored here because a refused value leaves r at 0.
  DoubleToReal48(v, r);
  return r;
}

double Real48ToDouble(const Real48& r) { return platform::RealBytesToDouble(r.bytes); }

int CompareReal48(const Real48& a, const Real48& b) {
  // The conversion is exact, so comparing the doubles orders the reals correctly, and zeros with
  // different leftover mantissa bytes come out equal.
  double x = Real48ToDouble(a), y = Real48ToDouble(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool Real48Equal(const Real48& a, const Real48& b) { return CompareReal48(a, b) == 0; }

std::string RealToText(double v, int width, int decimals) { return platform::FormatReal(v, width, decimals); }

std::string RealToText(const Real48& r, int width, int decimals) {
  return RealToText(Real48ToDouble(r), width, decimals);
}

// Scans the text by hand and rebuilds it in `clean` in a form std::from_chars accepts, which for
// one takes no leading plus sign. The double is then rounded to a real, and out is assigned only
// once everything has succeeded.
bool TextToReal48(const std::string& s, Real48& out, int& errorPos) {
  std::size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  std::size_t i = 0;
  while (i < n && s[i] == ' ') ++i;
  // Positions are indexes into s itself, leading blanks included: "  1x" stops at index 3 and
  // reports 4.
  auto fail = [&](std::size_t at) {
    errorPos = static_cast<int>(at) + 1;
    return false;
  };
  auto digit = [&](std::size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
  std::string clean;
  if (i < n && (s[i] == '-' || s[i] == '+')) {
    if (s[i] == '-') clean.push_back('-');
    ++i;
  }
  std::size_t intStart = i;
  while (digit(i)) ++i;
  std::string intPart = s.substr(intStart, i - intStart);
  std::string fracPart;
  if (i < n && s[i] == '.') {
    ++i;
    std::size_t fracStart = i;
    while (digit(i)) ++i;
    fracPart = s.substr(fracStart, i - fracStart);
  }
  // At least one digit is needed on either side of the point; a lone "-" fails at position 2.
  if (intPart.empty() && fracPart.empty()) return fail(i);
  // Fills in the missing side, so ".5" becomes "0.5" and "5." becomes "5.0".
  clean += (intPart.empty() ? "0" : intPart) + "." + (fracPart.empty() ? "0" : fracPart);
  if (i < n && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    clean.push_back('e');
    if (i < n && (s[i] == '-' || s[i] == '+')) {
      if (s[i] == '-') clean.push_back('-');
      ++i;
    }
    std::size_t expStart = i;
    while (digit(i)) ++i;
    // An exponent letter must be followed by digits: "1E" fails at position 3.
    if (i == expStart) return fail(i);
    clean += s.substr(expStart, i - expStart);
  }
  if (i < n) return fail(i);
  double v = 0;
  auto res = std::from_chars(clean.data(), clean.data() + clean.size(), v);
  Real48 r;
  if (res.ec == std::errc::result_out_of_range) {
    // Out of a double's range: too small is 0, too large is refused. The
    // decimal magnitude tells which.
    std::string digits = intPart + fracPart;
    std::size_t lead = digits.find_first_not_of('0');
    long e10 = 0;
    std::size_t e = clean.find('e');
    if (e != std::string::npos) {
      std::string ex = clean.substr(e + 1);
      bool neg = !ex.empty() && ex[0] == '-';
      if (neg) ex.erase(0, 1);
      // The cap keeps an exponent of many digits from overflowing, and it is still far outside a
      // double's range.
      for (char c : ex) e10 = std::min<long>(e10 * 10 + (c - '0'), 100000);
      if (neg) e10 = -e10;
    }
    // The power of ten of the first nonzero digit. "12E400" gives 2 - 0 - 1 + 400 = 401 and is
    // refused; "0.001E-400" gives 1 - 3 - 1 - 400 = -403 and becomes 0. A text of zeros only has
    // no such digit and is 0 whatever its exponent.
    long magnitude = static_cast<long>(intPart.size()) - static_cast<long>(lead) - 1 + e10;
    if (lead != std::string::npos && magnitude > 0) return fail(0);
    v = 0;
  } else if (res.ec != std::errc() || res.ptr != clean.data() + clean.size()) {
    return fail(intStart);
  }
  // Catches values a double can hold but a real can't, such as 1E39. Too small a value, such as
  // 1E-50, passes as 0.
  if (!DoubleToReal48(v, r)) return fail(0);
  out = r;
  errorPos = 0;
  return true;
}

// ---------------------------------------------------------------------------
// Fields

namespace {

// The one bounds check on field numbers for the routines below; null makes them do nothing or
// return an empty value.
const FieldDef* Def(const HeaderFile& h, uint16_t fieldNr) {
  return fieldNr < h.FieldCount() ? &h.FieldDefs()[fieldNr] : nullptr;
}

// Byte 0 of the field is the length and the characters follow it. In a field of Size 11 a stored
// length of 200 is cut to 10. With Size 0 nothing is cut, so GetCharText returns before calling
// this.
std::size_t TextLength(const FieldDef& f, const uint8_t* rec) {
  std::size_t n = rec[f.Offset];
  return f.Size > 0 && n > f.Size - 1u ? f.Size - 1u : n;
}

// Stops at Size - 1 even when no zero is found, so an unterminated memo is not read past its
// field.
std::string ZeroTerminated(const FieldDef& f, const uint8_t* rec) {
  const char* p = reinterpret_cast<const char*>(rec + f.Offset);
  std::size_t max = f.Size > 0 ? f.Size - 1u : 0u;
  std::size_t n = 0;
  while (n < max && p[n] != '\0') ++n;
  return std::string(p, n);
}

}  // namespace

void GetField(const HeaderFile& h, const uint8_t* rec, void* dest, uint16_t fieldNr) {
  // A raw copy without regard to type: dest must have room for the field's whole Size.
  if (const FieldDef* f = Def(h, fieldNr)) std::memcpy(dest, rec + f->Offset, f->Size);
}

void PutField(const HeaderFile& h, uint8_t* rec, const void* src, uint16_t fieldNr) {
  if (const FieldDef* f = Def(h, fieldNr)) std::memcpy(rec + f->Offset, src, f->Size);
}

std::string GetCharText(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr) {
  const FieldDef* f = Def(h, fieldNr);
  if (f == nullptr || f->Size == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(rec + f->Offset + 1), TextLength(*f, rec));
}

void PutCharText(const HeaderFile& h, uint8_t* rec, uint16_t fieldNr, const std::string& text) {
  const FieldDef* f = Def(h, fieldNr);
  if (f == nullptr || f->Size == 0) return;
  // Cut twice: to the room behind the length byte, and to 255, the most that byte can express.
  std::size_t n = std::min<std::size_t>(text.size(), f->Size - 1u);
  n = std::min<std::size_t>(n, 255);
  uint8_t* p = rec + f->Offset;
  // Clears the whole field first, so no tail of a longer earlier text stays in the record.
  std::memset(p, 0, f->Size);
  p[0] = static_cast<uint8_t>(n);
  std::memcpy(p + 1, text.data(), n);
}

std::string GetMemoText(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr) {
  const FieldDef* f = Def(h, fieldNr);
  return f == nullptr ? std::string() : ZeroTerminated(*f, rec);
}

void PutMemoText(const HeaderFile& h, uint8_t* rec, uint16_t fieldNr, const std::string& text) {
  const FieldDef* f = Def(h, fieldNr);
  if (f == nullptr || f->Size == 0) return;
  // The cut leaves at least one byte of the field free, and the zero fill turns it into the
  // terminator.
  std::string t = CutMemoText(text, f->Size);
  uint8_t* p = rec + f->Offset;
  std::memset(p, 0, f->Size);
  std::memcpy(p, t.data(), t.size());
}

void CopyFieldValue(const HeaderFile& toHeader, uint8_t* to, uint16_t toNr, const HeaderFile& fromHeader,
                    const uint8_t* from, uint16_t fromNr) {
  switch (toHeader.FieldTypeOf(toNr)) {
    case CharField:
      PutCharText(toHeader, to, toNr, GetCharText(fromHeader, from, fromNr));
      break;
    case MemoField:
      PutMemoText(toHeader, to, toNr, GetMemoText(fromHeader, from, fromNr));
      break;
    case ByteField:
    case WordField:
    case LongField:
    case RealField:
      std::memcpy(to + toHeader.FieldOffset(toNr), from + fromHeader.FieldOffset(fromNr), toHeader.FieldSize(toNr));
      break;
    default:
      break;  // a loaded header holds no other type
  }
}

Real48 GetRealValue(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr) {
  Real48 r;
  const FieldDef* f = Def(h, fieldNr);
  // A field too small for six bytes reads as 0, and PutRealValue leaves such a field alone, so
  // neighbouring fields are not touched.
  if (f != nullptr && f->Size >= 6) r.Load(rec + f->Offset);
  return r;
}

void PutRealValue(const HeaderFile& h, uint8_t* rec, uint16_t fieldNr, const Real48& r) {
  const FieldDef* f = Def(h, fieldNr);
  if (f != nullptr && f->Size >= 6) r.Store(rec + f->Offset);
}

int64_t GetIntegerValue(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr) {
  const FieldDef* f = Def(h, fieldNr);
  if (f == nullptr) return 0;
  const uint8_t* p = rec + f->Offset;
  switch (f->Type) {
    case ByteField:
      return f->Size >= 1 ? platform::GetU8(p) : 0;
    case WordField:
      return f->Size >= 2 ? platform::GetU16(p) : 0;
    case LongField:
      return f->Size >= 4 ? platform::GetI32(p) : 0;
    default:
      return 0;
  }
}

void RecordToForm(const HeaderFile& h, const uint8_t* rec, FormValueBuffer& form) {
  for (uint16_t i = 1; i < h.FieldCount(); ++i) {
    FormValueSlot* slot = form.SlotOf(i);
    if (slot == nullptr) break;
    const FieldDef& f = h.FieldDefs()[i];
    switch (f.Type) {
      case CharField:
        slot->CharText.AssignCut(GetCharText(h, rec, i));
        break;
      case ByteField:
        slot->ByteValue = static_cast<uint8_t>(GetIntegerValue(h, rec, i));
        break;
      case WordField:
        slot->WordValue = static_cast<uint16_t>(GetIntegerValue(h, rec, i));
        break;
      case LongField:
        slot->LongValue = static_cast<int32_t>(GetIntegerValue(h, rec, i));
        break;
      case RealField:
        slot->RealValue = GetRealValue(h, rec, i);
        break;
      case MemoField: {
        std::string t = GetMemoText(h, rec, i);
        if (t.size() > MemoTextLength) t.resize(MemoTextLength);
        BlankLineBreaks(t);
        slot->MemoText.AssignCut(t);
        break;
      }
      default:
        break;
    }
  }
}

void FormToRecord(const HeaderFile& h, const FormValueBuffer& form, uint8_t* rec) {
  if (h.FieldCount() > 0) platform::PutU32(rec, 0);
  for (uint16_t i = 1; i < h.FieldCount(); ++i) {
    if (i > FormValueSlotCount) break;
    const FormValueSlot& slot = form.Slots[i - 1u];
    const FieldDef& f = h.FieldDefs()[i];
    uint8_t* p = rec + f.Offset;
    switch (f.Type) {
      case CharField:
        PutCharText(h, rec, i, slot.CharText.Str());
        break;
      case ByteField:
        platform::PutU8(p, slot.ByteValue);
        break;
      case WordField:
        platform::PutU16(p, slot.WordValue);
        break;
      case LongField:
        platform::PutI32(p, slot.LongValue);
        break;
      case RealField:
        slot.RealValue.Store(p);
        break;
      case MemoField:
        break;
      default:
        Say(" Error! ", "FieldType #" + std::to_string(i) + " not recognized!");
        break;
    }
  }
}

void CopyRecordFields(const HeaderFile& h, const uint8_t* from, uint8_t* to) {
  // Goes field by field, so bytes of `to` that belong to no field keep their contents. The two
  // records must not overlap.
  for (uint16_t i = 0; i < h.FieldCount(); ++i) {
    const FieldDef& f = h.FieldDefs()[i];
    std::memcpy(to + f.Offset, from + f.Offset, f.Size);
  }
}

void ClearBuffers(const HeaderFile& h, FormValueBuffer& form, uint8_t* work, uint8_t* saved) {
  form.Clear();
  // Either record may be null, so the form can be cleared while no record buffers exist.
  if (work != nullptr) std::memset(work, 0, h.RecordLength());
  if (saved != nullptr) std::memset(saved, 0, h.RecordLength());
}

// ---------------------------------------------------------------------------
// Keys

uint8_t KeyLengthOf(const HeaderFile& h, uint16_t keyNr) {
  if (keyNr == 0 || keyNr >= h.FieldCount()) return 0;
  const FieldDef& f = h.FieldDefs()[keyNr];
  switch (f.Type) {
    case CharField:
    case MemoField:
      return f.Size == 0 || f.Size > MaxKeyLength ? MaxKeyLength : static_cast<uint8_t>(f.Size - 1);
    case ByteField:
      return 3;
    case WordField:
      return 5;
    case LongField:
      return 11;
    case RealField:
      return MaxKeyLength;
    default:
      return 0;
  }
}

std::vector<uint8_t> KeyLengths(const HeaderFile& h) {
  std::vector<uint8_t> out;
  // The length of key k ends up at index k - 1.
  for (uint16_t k = 1; k < h.FieldCount(); ++k) out.push_back(KeyLengthOf(h, k));
  return out;
}

std::string MakeKey(const HeaderFile& h, const FieldLayoutList* layout, const uint8_t* rec, uint16_t keyNr) {
  const FieldDef* f = Def(h, keyNr);
  if (f == nullptr) return std::string();
  std::string text;
  switch (f->Type) {
    case CharField:
      text = GetCharText(h, rec, keyNr);
      break;
    case ByteField:
    case WordField:
    case LongField:
      text = std::to_string(GetIntegerValue(h, rec, keyNr));
      break;
    case MemoField:
      text = GetMemoText(h, rec, keyNr);
      break;
    case RealField: {
      const FieldLayout* e = (layout != nullptr && keyNr >= 1) ? layout->At(keyNr - 1u) : nullptr;
      if (e == nullptr) return std::string();
      text = RealToText(GetRealValue(h, rec, keyNr), 15, e->DecimalPlaces);
      break;
    }
    default:
      return std::string();
  }
  platform::Cp437UpperInPlace(text);
  if (text.size() > MaxKeyLength) text.resize(MaxKeyLength);
  if (f->Type == RealField) {
    std::size_t a = text.find_first_not_of(' ');
    std::size_t b = text.find_last_not_of(' ');
    text = a == std::string::npos ? std::string() : text.substr(a, b - a + 1);
  }
  return text;
}

std::string KeyText(const HeaderFile& h, const FieldLayoutList* layout, const uint8_t* rec, uint16_t keyNr) {
  return rec == nullptr ? std::string() : MakeKey(h, layout, rec, keyNr);
}

std::string KeyName(const HeaderFile& h, uint16_t keyNr) {
  return keyNr < h.FieldCount() ? h.FieldName(keyNr) : std::string("<Undefined>");
}

bool RecordsEqual(const HeaderFile& h, const uint8_t* a, const uint8_t* b) {
  for (uint16_t i = 0; i < h.FieldCount(); ++i) {
    const FieldDef& f = h.FieldDefs()[i];
    switch (f.Type) {
      case CharField:
        if (GetCharText(h, a, i) != GetCharText(h, b, i)) return false;
        break;
      case ByteField:
      case WordField:
      case LongField:
        if (GetIntegerValue(h, a, i) != GetIntegerValue(h, b, i)) return false;
        break;
      case RealField:
        if (!Real48Equal(GetRealValue(h, a, i), GetRealValue(h, b, i))) return false;
        break;
      case MemoField:
        if (GetMemoText(h, a, i) != GetMemoText(h, b, i)) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

namespace {

// The column layout shared by the header line and the row text; `piece` gives
// each field's text. Memo fields are skipped.
template <typename PieceFn>
std::string BrowserLine(const HeaderFile& h, const FieldLayoutList& layout, PieceFn piece) {
  static const FieldLayout noEntry{};
  std::string line;
  for (uint16_t i = 1; i < h.FieldCount(); ++i) {
    const FieldDef& f = h.FieldDefs()[i];
    if (f.Type == MemoField) continue;
    const FieldLayout* e = layout.At(i - 1u);
    if (e == nullptr) e = &noEntry;
    std::size_t w = std::max<std::size_t>(e->DisplayLen, f.Name.size());
    std::string p(1, ' ');
    p += platform::PadOrCut(piece(i, f, *e), w);
    p += ' ';
    if (p.size() + line.size() > 254) break;
    line += p;
  }
  return line;
}

}  // namespace

std::string FieldHeaderLine(const HeaderFile& h, const FieldLayoutList& layout) {
  return BrowserLine(h, layout, [](uint16_t, const FieldDef& f, const FieldLayout&) { return f.Name.Str(); });
}

std::string RecordRowText(const HeaderFile& h, const FieldLayoutList& layout, const uint8_t* rec) {
  return BrowserLine(h, layout, [&](uint16_t i, const FieldDef& f, const FieldLayout& e) {
    switch (f.Type) {
      case CharField:
        return GetCharText(h, rec, i);
      case ByteField:
      case WordField:
      case LongField: {
        // A number too wide for its display shows as the form and print show it.
        std::string n = std::to_string(GetIntegerValue(h, rec, i));
        if (e.DisplayLen > 0 && n.size() > e.DisplayLen) n = platform::StarredPicture("9", e.DisplayLen);
        return n;
      }
      case RealField:
        return platform::FitReal(Real48ToDouble(GetRealValue(h, rec, i)), e.DisplayLen, e.DecimalPlaces);
      default:
        return std::string();
    }
  });
}

// ---------------------------------------------------------------------------
// Memo texts

void CutMemoText(char* text, std::size_t size) {
  if (text == nullptr || size == 0) return;
  // Leaves the last byte out, since the line after the loop sets it to zero in any case.
  for (std::size_t i = 0; i + 1 < size; ++i) {
    if (text[i] == '\0') return;
    if (text[i] == '\x1A') {
      text[i] = '\0';
      return;
    }
  }
  // Reached when no end was found earlier: with size 4, "abcd" becomes "abc".
  text[size - 1] = '\0';
}

std::string CutMemoText(const std::string& text, std::size_t size) {
  // Sizes 0 and 1 both leave no room for text and give an empty result.
  std::size_t max = size > 0 ? size - 1 : 0;
  std::size_t n = 0;
  while (n < text.size() && n < max && text[n] != '\0' && text[n] != '\x1A') ++n;
  return text.substr(0, n);
}

void BlankLineBreaks(std::string& text) {
  for (char& c : text) {
    // One blank for each character, so the length stays the same and a CR LF pair becomes two
    // blanks.
    if (c == '\r' || c == '\n' || c == '\x1A') c = ' ';
  }
}

}  // namespace app
