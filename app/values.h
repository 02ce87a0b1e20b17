// Record values and keys: the 6-byte real, the form's value slots, the fields
// of a stored record, and the texts made from them (keys, browser lines).
//
// A record buffer holds the header's RecordLength bytes; every routine here
// takes the header that describes it, and reaches only the bytes its FieldDef
// entries name (a loaded HeaderFile has been checked to fit).
#pragma once

#include "engine/formats.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/headerfile.h"
#include "app/layoutfile.h"
#include "platform/core/text.h"

namespace app {

// ---------------------------------------------------------------------------
// The 6-byte real: byte 0 the exponent biased by 129 (0 means the value 0),
// bytes 1 to 5 the mantissa, least significant byte first, its leading 1 bit
// implied, the sign in the top bit of byte 5. About 11 to 12 significant
// digits, magnitudes from 2.9E-39 to 1.7E38.

struct Real48 {
  std::array<uint8_t, 6> bytes{};

  void Store(uint8_t* out) const;
  void Load(const uint8_t* in);
  bool IsZero() const { return bytes[0] == 0; }
};

// Rounds to the nearest real (ties to even). Values too small for a real give
// 0; false (and 0) for NaN, infinity and magnitudes too large.
bool DoubleToReal48(double v, Real48& out);
Real48 Real48FromDouble(double v);  // 0 when it does not convert
double Real48ToDouble(const Real48& r);
// By value, as the run-time's comparison: every real with exponent 0 is 0.
int CompareReal48(const Real48& a, const Real48& b);
bool Real48Equal(const Real48& a, const Real48& b);

// The value in fixed notation with `decimals` decimals, right-aligned in at
// least `width` positions (wider when needed). Negative widths count as 0.
std::string RealToText(const Real48& r, int width, int decimals);
std::string RealToText(double v, int width, int decimals);
// [blanks][+|-]digits[.digits][E[+|-]digits][blanks], also ".5" and "5.".
// On failure errorPos is the 1-based position of the first character that
// could not be read (the length + 1 when the text ends too soon, 1 for a value
// out of range) and out is unchanged.
bool TextToReal48(const std::string& s, Real48& out, int& errorPos);

// ---------------------------------------------------------------------------
// The form's values: slot k - 1 for field k; the field's type picks the slot
// field that holds its value.

constexpr std::size_t FormValueSlotCount = 99;
constexpr std::size_t MemoTextLength = 60;

struct FormValueSlot {
  uint8_t ByteValue = 0;
  int32_t LongValue = 0;
  platform::Text<MemoTextLength> MemoText;  // the memo's first 60 characters, line breaks as blanks
  Real48 RealValue;
  platform::Text<255> CharText;
  uint16_t WordValue = 0;
};

struct FormValueBuffer {
  std::array<FormValueSlot, FormValueSlotCount> Slots;

  void Clear() { Slots.fill(FormValueSlot{}); }
  // Slot of field n (1 to 99); null for any other number.
  FormValueSlot* SlotOf(uint16_t fieldNr) {
    return fieldNr >= 1 && fieldNr <= FormValueSlotCount ? &Slots[fieldNr - 1u] : nullptr;
  }
};

// ---------------------------------------------------------------------------
// Fields of a stored record. Nothing happens for a field number that is not
// below the header's FieldCount.

// Copies the field's FieldDef size in bytes.
void GetField(const HeaderFile& h, const uint8_t* rec, void* dest, uint16_t fieldNr);
void PutField(const HeaderFile& h, uint8_t* rec, const void* src, uint16_t fieldNr);

// A text field's text; a length byte larger than the field holds is cut to
// the field's size - 1.
std::string GetCharText(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr);
// Stores at most size - 1 characters; the bytes behind them are zeroed.
void PutCharText(const HeaderFile& h, uint8_t* rec, uint16_t fieldNr, const std::string& text);
// A memo field's zero-terminated text, at most size - 1 characters.
std::string GetMemoText(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr);
// Stores the text up to its first Ctrl-Z and at most size - 1 characters,
// zero-terminated, the rest of the field zeroed.
void PutMemoText(const HeaderFile& h, uint8_t* rec, uint16_t fieldNr, const std::string& text);
// Copies field fromNr of a record laid out by fromHeader into field toNr of one laid out
// by toHeader: texts and memos by their text (cut to the new size), numbers byte for byte.
void CopyFieldValue(const HeaderFile& toHeader, uint8_t* to, uint16_t toNr, const HeaderFile& fromHeader,
                    const uint8_t* from, uint16_t fromNr);
Real48 GetRealValue(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr);
void PutRealValue(const HeaderFile& h, uint8_t* rec, uint16_t fieldNr, const Real48& r);
// The integer of a byte, word or long field (0 for other types).
int64_t GetIntegerValue(const HeaderFile& h, const uint8_t* rec, uint16_t fieldNr);

// Fields 1 .. FieldCount - 1 into their slots (a memo as its first 60
// characters with line breaks as blanks).
void RecordToForm(const HeaderFile& h, const uint8_t* rec, FormValueBuffer& form);
// "Del" = 0, then fields 1 .. FieldCount - 1 from their slots; memo fields
// are left as they are (the memo editor writes them into the record). A type
// outside 1..6 shows " Error! " "FieldType #<n> not recognized!".
void FormToRecord(const HeaderFile& h, const FormValueBuffer& form, uint8_t* rec);
// Every field of `from` into `to` (RecordLength bytes).
void CopyRecordFields(const HeaderFile& h, const uint8_t* from, uint8_t* to);
// Zero-fills the slots and the two records.
void ClearBuffers(const HeaderFile& h, FormValueBuffer& form, uint8_t* work, uint8_t* saved);

// ---------------------------------------------------------------------------
// Keys: key k from field k's value as text, upper-cased and cut to 30.

// MaxKeyLength (30) is the engine's own (engine/formats.h).

// The length of key k (1 .. FieldCount - 1): text and memo size - 1, or 30
// when the size is over 30; byte 3, word 5, long 11 ("-2147483648"), real 30
// (a number written with its decimals; keys are cut to 30). 0 for another
// type or a number that is not a key.
uint8_t KeyLengthOf(const HeaderFile& h, uint16_t keyNr);
// The lengths of keys 1 .. FieldCount - 1 in order; every key allows
// duplicates.
std::vector<uint8_t> KeyLengths(const HeaderFile& h);

// The key text of field keyNr of rec. A real field is written right-aligned in
// 15 positions with the DecimalPlaces of layout entry keyNr - 1, then trimmed;
// without such an entry (or without a layout) its key is empty.
std::string MakeKey(const HeaderFile& h, const FieldLayoutList* layout, const uint8_t* rec, uint16_t keyNr);
// MakeKey of rec ("" while there is none).
std::string KeyText(const HeaderFile& h, const FieldLayoutList* layout, const uint8_t* rec, uint16_t keyNr);
// The header's name of field keyNr, "<Undefined>" when there is none.
std::string KeyName(const HeaderFile& h, uint16_t keyNr);

// Fields 0 .. FieldCount - 1 compared in order ("Del" included): text exactly
// (case counts), numbers and reals by value, memos as texts.
bool RecordsEqual(const HeaderFile& h, const uint8_t* a, const uint8_t* b);

// The browser's header line: for each field that is not a memo, one blank, the
// name padded or cut to the larger of the entry's DisplayLen and the name's
// length, one blank; it stops before a piece that would take it past 254.
std::string FieldHeaderLine(const HeaderFile& h, const FieldLayoutList& layout);
// The same columns filled with the values of rec (reals in DisplayLen
// positions with DecimalPlaces decimals).
std::string RecordRowText(const HeaderFile& h, const FieldLayoutList& layout, const uint8_t* rec);

// ---------------------------------------------------------------------------
// Memo texts.

// Ends the zero-terminated text at its first Ctrl-Z and at position size - 1
// at the latest (a zero is written there), so that it fits a field of `size`
// bytes. text points at `size` bytes.
void CutMemoText(char* text, std::size_t size);
// The same for a text in memory: up to the first Ctrl-Z or zero, at most
// size - 1 characters.
std::string CutMemoText(const std::string& text, std::size_t size);
// Every CR, LF and Ctrl-Z becomes a blank.
void BlankLineBreaks(std::string& text);

}  // namespace app
