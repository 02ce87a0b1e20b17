// The record form's search dialog: a search text and a pick list of the
// database's fields. Its answer is a key number (the field's number) and
// the text upper-cased; the form's Search seeks it and browses the hits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/dialogs/framework.h"
#include "kit/picklist.h"

namespace app {

class DatabaseFile;

// Item n is the header's name of field n (the user's fields).
class FieldPickList : public kit::PickList {
 public:
  static std::unique_ptr<FieldPickList> Create(int x1, int y1, int x2, int y2, int itemWidth, size_t itemCount,
                                               const kit::ColorScheme& colors);
  std::string ItemText(size_t item, uint8_t mode) const override;
};

// Commands of the search dialog.
constexpr uint8_t CmdSearchAccept = 200;       // O&k, Alt+K
constexpr uint8_t CmdSearchNextControl = 201;  // Tab in the pick list
constexpr uint8_t CmdSearchToText = 202;       // Alt+S

class SearchDialog : public StandardDialog {
 public:
  // Null after the box that says why ("Could not initialize pick list!",
  // "Could not create search dialog.").
  static std::unique_ptr<SearchDialog> Create(uint16_t fieldCount);
  std::string SearchText;
  FieldPickList* Fields = nullptr;  // a control of the dialog, which owns it
};

// Runs the dialog and destroys it. true when a search was asked for: keyNr
// the field chosen, text the search text upper-cased.
bool RunSearchDialog(uint8_t& keyNr, std::string& text, std::unique_ptr<SearchDialog> dialog);

// The search dialog over the open database's fields, as the form's Search
// asks for it.
bool AskSearch(DatabaseFile& db, uint8_t& keyNr, std::string& text);

}  // namespace app
