// The " Edit Field " dialog: one field of a layout being designed (its
// name, kind, places, length, display length and decimals). It edits a copy
// of the entry and puts it into the list only when O&k passed its checks,
// so a cancelled dialog leaves the field as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/databasefile.h"
#include "app/layoutfile.h"

namespace app {

constexpr uint8_t EditFieldNew = 0;
constexpr uint8_t EditFieldEdit = 1;

// What the O&k checks found; control is the control to make current.
enum class FieldProblem : uint8_t { None, CharLength, Placement };
// Applies the O&k checks to entry: a text field's length must be 1 to 254;
// a display length above a text or memo field's length is cut to it, and a
// number's length follows its display length; the edit area and its handle
// must end by column 59.
FieldProblem CheckFieldEntry(FieldLayout& entry);
extern const char* const CharLengthText;
extern const char* const PlacementText;

// The dialog. Mode EditFieldNew: a new entry (defaults, on row
// min(fieldControls + 2, layoutRows)) appended to list when accepted;
// EditFieldEdit: entry index of list, stored back when accepted. The kind of
// an existing field is protected while a database is redesigned (formMode
// RecordFormMode::Redesigning). true when accepted.
bool EditFieldDialog(uint8_t mode, RecordFormMode formMode, FieldLayoutList& list, std::size_t index,
                     std::size_t fieldControls, uint8_t layoutRows = 19);

}  // namespace app
