#include "app/search.h"

#include "app/databasefile.h"
#include "app/dialogs/messagebox.h"
#include "app/headerfile.h"
#include "kit/keys.h"
#include "kit/widgetkeys.h"
#include "platform/core/textutil.h"

namespace app {

namespace {

constexpr uint16_t SearchHelp = 18;

void AddPickKeys() {
  kit::CommandReader& r = kit::PickReader();
  // A key that is already there stays as it was.
  r.AddCommandKey(kit::AltKey('C'), kit::CmdQuit, false);
  r.AddCommandKey(kit::AltKey('K'), CmdSearchAccept, false);
  r.AddCommandKey(kit::key::Tab, CmdSearchNextControl, false);
  r.AddCommandKey(kit::key::ShiftTab, kit::CmdPrevField, false);
  r.AddCommandKey(kit::AltKey('S'), CmdSearchToText, false);
}

}  // namespace

std::unique_ptr<FieldPickList> FieldPickList::Create(int x1, int y1, int x2, int y2, int itemWidth, size_t itemCount,
                                                     const kit::ColorScheme& colors) {
  auto list = std::make_unique<FieldPickList>();
  if (!list->Init(x1, y1, x2, y2, colors, kit::DefaultWindowOptions | kit::wFramed, itemWidth, itemCount,
                  kit::SnakingLayout))
    return nullptr;
  return list;
}

std::string FieldPickList::ItemText(size_t item, uint8_t) const {
  return CurrentHeaderFile.FieldName(static_cast<uint16_t>(item));
}

std::unique_ptr<SearchDialog> SearchDialog::Create(uint16_t fieldCount) {
  const uint32_t saved = kit::PickList::DefaultPickOptions();
  kit::PickList::SetDefaultPickOptions(saved & ~kit::poShrink);
  std::unique_ptr<FieldPickList> list = FieldPickList::Create(2, 2, 49, 8, 16, 50, ProgressBarColors);
  kit::PickList::SetDefaultPickOptions(saved);
  if (list == nullptr) {
    Say(" Error! ", "Could not initialize pick list!");
    return nullptr;
  }
  list->PickOptionsOn(kit::poSearch);
  list->SetPickMarks(0, 1);
  list->SetMarkerChar(0x10);
  ApplyFrameColors(*list, ProgressBarColors);
  list->Frame().AddScrollBar(kit::frRR);
  list->Frame().AddScrollBar(kit::frBB);
  list->SetItemCount(fieldCount > 1 ? fieldCount - 1u : 0u);
  AddPickKeys();

  auto dialog = std::make_unique<SearchDialog>();
  if (!InitDialog(*dialog, 16, 68, app::DialogColors, " Search Database ")) {
    Say(" Error! ", "Could not create search dialog.");
    return nullptr;
  }
  DecorateStandardDialog(*dialog);
  dialog->PutTextField("Search &String:", 2, 3, 2, 18, 'X', 45, 45, SearchHelp, dialog->SearchText);
  dialog->Fields = list.get();
  // The dialog owns the list from here on, and has freed it when it fails.
  if (dialog->PutWindowControl("Search &Field.:", 5, 3, std::move(list), 4, 18, SearchHelp) < 0)
    dialog->Fields = nullptr;
  AddOkCancelButtons(*dialog, SearchHelp, CmdSearchAccept, kit::CmdQuit);
  if (CheckDialogCreated(*dialog)) return nullptr;
  return dialog;
}

bool RunSearchDialog(uint8_t& keyNr, std::string& text, std::unique_ptr<SearchDialog> dialog) {
  keyNr = 1;
  text.clear();
  if (dialog == nullptr) return false;
  dialog->SearchText.clear();
  bool result = false;
  for (;;) {
    const uint8_t command = RunDialog(*dialog);
    if (command == CmdSearchAccept) {
      text = platform::UpperText(dialog->SearchText);
      const size_t item = dialog->Fields->ChosenItem();
      keyNr = static_cast<uint8_t>(item == 0 ? 1 : item);
      result = true;
      break;
    }
    if (command == CmdSearchNextControl) {
      dialog->SetCurrentField(
          dialog->CurrentField() + 1 < static_cast<int>(dialog->ControlCount()) ? dialog->CurrentField() + 1 : 0);
      continue;
    }
    if (command == CmdSearchToText) {
      dialog->SetCurrentField(0);
      continue;
    }
    if (command == kit::CmdQuit || command == kit::CmdError) break;
  }
  if (dialog->IsTop()) dialog->Hide();
  return result;
}

bool AskSearch(DatabaseFile& db, uint8_t& keyNr, std::string& text) {
  // A failed Create gives null, which RunSearchDialog accepts.
  return RunSearchDialog(keyNr, text, SearchDialog::Create(db.FieldCount));
}

}  // namespace app
