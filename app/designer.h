// The layout designer: the dialog in which the fields of a database's
// record form are laid out (prompts and edit areas placed with the keys or
// dragged by their handle with the mouse), added, changed through the Edit
// Field dialog and removed; Done writes the header and the layout file.
//
// RecordFormMode::Creating makes a new database: only the layout list changes until Done,
// and Cancel leaves nothing written. RecordFormMode::Redesigning redesigns an open database
// (its Fileblock closed): every add, removal and length change restructures
// the records at once, so there is no Cancel and Escape acts as Done. A
// conversion that fails leaves the entry as it was; the header is written
// from the stored header's types and sizes, never from the layout alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/databasefile.h"
#include "app/dialogs/framework.h"
#include "app/layoutfile.h"
#include "app/restructure.h"
#include "kit/command.h"

namespace app {

// Commands of the designer.
constexpr uint8_t CmdDesignEdit = 3;
constexpr uint8_t CmdDesignCancel = 4;
constexpr uint8_t CmdDesignBoth = 205;
constexpr uint8_t CmdDesignName = 206;
constexpr uint8_t CmdDesignField = 207;
constexpr uint8_t CmdDesignDelete = 208;
constexpr uint8_t CmdDesignNew = 210;
constexpr uint8_t CmdDesignDone = 211;
constexpr uint8_t CmdDesignLeft = 250;
constexpr uint8_t CmdDesignRight = 251;
constexpr uint8_t CmdDesignDown = 252;
constexpr uint8_t CmdDesignUp = 253;

constexpr uint8_t MoveBoth = 0;
constexpr uint8_t MovePrompt = 1;
constexpr uint8_t MoveEditArea = 2;

// The most fields a form holds (the form's value slots).
constexpr std::size_t MaxLayoutFields = 99;
constexpr int DesignerButtonCount = 7;

extern const char* const NoFieldsText;
extern const char* const TotalLengthText;
extern const char* const TooManyFieldsText;

// Columns and rows a prompt and an edit area must stay in.
struct LayoutArea {
  int Left = 1, Right = 59, Top = 1, Bottom = 19;
};
// true when the cells x1..x2 - 1, y1..y2 - 1 lie in the area.
bool InLayoutArea(const LayoutArea& area, int x1, int y1, int x2, int y2);

// What the header gets for an entry: the stored field's type and size when
// it has one, else those its kind and length give (text and memo FLength +
// 1, a number 6).
struct EntryField {
  bool Stored = false;  // a field of the header on disk
  uint8_t Type = 0;
  uint16_t Size = 0;
};
EntryField FieldOfEntry(const FieldLayout& entry);

// The real record length of these fields ("Del" and the live entries); the
// message CheckTotalLength would show, or empty when the layout can be made.
std::string CheckTotalLength(const FieldLayoutList& list, const std::vector<EntryField>& fields);

class LayoutDialog : public StandardDialog {
 public:
  explicit LayoutDialog(DatabaseFile& owner);
  ~LayoutDialog() override;

  // Builds the dialog and runs it to its end. true when the caller must take
  // the layout from the files: Done wrote them, or (RecordFormMode::Redesigning) records were
  // restructured. false: cancelled (RecordFormMode::Creating), or it could not be built or
  // loaded and nothing on disk changed.
  bool Execute();

  void DrawFieldHook() override;

  // ---- the steps, public for the tests ----
  bool Build();
  void MoveByKey(uint8_t command);
  void DragField(uint8_t code);
  void SetMoveMode(uint8_t mode, const std::string& text);
  void AddFieldToLayout();
  void EditFieldOfLayout();
  void DeleteFieldFromLayout();
  bool FinishLayout();

  // The entry control n shows; -1 for a button or none.
  int EntryOfControl(int n) const;
  int ControlOfEntry(std::size_t k) const { return k < controls_.size() ? controls_[k] : -1; }
  uint8_t MoveModeNow() const { return moveMode_; }
  bool Converted() const { return converted_; }
  const std::vector<EntryField>& Fields() const { return fields_; }
  const LayoutArea& Area() const { return area_; }

 protected:
  // A move by key (CmdDesignLeft to CmdDesignUp) is carried out and the dialog goes on.
  Answer AnswerCommand(uint8_t command) override;

 private:
  void FitEntryToDialog(FieldLayout& e) const;
  bool AddFieldControl(std::size_t k);
  void ControlFromLayout(std::size_t k);
  void PlaceHandle(std::size_t k);
  void HideHandle(std::size_t k);
  void Redisplay();
  bool PlacesFit(const FieldLayout& e, int dPrompt[2], int dField[2]) const;
  std::vector<StagedField> HeaderFields(const FieldLayoutList& list, const std::vector<EntryField>& fields) const;
  bool StageAndConvert(FieldConverter& converter, const std::vector<StagedField>& fields);
  void AfterConversion();
  std::string PromptText(const FieldLayout& e) const;

  DatabaseFile& owner_;
  kit::CommandReader reader_;
  LayoutArea area_;
  uint8_t moveMode_ = MoveBoth;
  uint8_t moveHeader_ = kit::NoHeader;
  bool fieldsMove_ = false;
  bool converted_ = false;
  std::string designValue_;
  // Per layout entry: its control, its handle's hot spot, header and code.
  std::vector<int> controls_;
  std::vector<std::size_t> spots_;
  std::vector<uint8_t> handleHeaders_;
  std::vector<uint8_t> codes_;
  std::vector<EntryField> fields_;
};

// The designer for the database the object works on (its FormMode as the
// caller set it).
bool RunLayoutDesigner(DatabaseFile& db);

}  // namespace app
