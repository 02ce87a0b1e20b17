#include "app/restructure.h"

#include "app/values.h"

#include <algorithm>
#include <cstring>

#include "app/mainbody.h"
#include "app/messages.h"
#include "app/settings.h"
#include "app/status.h"
#include "app/textfiles.h"
#include "engine/formats.h"
#include "engine/status.h"
#include "platform/dos/dos.h"

using namespace engine;

namespace app {

namespace dos = platform::dos;

namespace {

bool Exists(const std::string& path) { return dos::Exists(path); }

// Erases a file that may be absent; false only when it is there and stays.
bool EraseQuietly(const std::string& path) {
  if (!dos::Exists(path)) return true;
  return dos::Erase(path).Ok();
}

// The record length the data file's own header gives; -1 when it cannot be read.
int32_t DataFileRecordLength(const std::string& path) {
  const dos::Result r = dos::Open(path, dos::ReadOnly | dos::DenyNone);
  if (!r.Ok()) return -1;
  uint8_t bytes[DataHeaderSize] = {};
  const dos::Result rd = dos::Read(r.handle, bytes, DataHeaderSize);
  dos::Close(r.handle);
  if (!rd.Ok() || rd.count != DataHeaderSize) return -1;
  return DecodeDataHeader(bytes).RecordLength;
}

// A layout file that still names a template: the database has no header of its own yet.
bool NamesTemplate(const std::string& infPath) {
  std::vector<std::string> lines;
  if (!ReadTextLines(infPath, lines).Ok()) return false;
  return std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("Template=", 0) == 0; });
}

int32_t HeaderRecordLength(const std::string& path) {
  HeaderFile h;
  AppStatus st = h.Open(path);
  if (st.Ok()) st = h.Close();
  return st.Ok() ? h.RecordLength() : -1;
}

// The staged header takes the old one's place: the old one goes only once
// the new one is complete, and is put back when the rename fails.
bool SwapInStagedHeader(const std::string& staged, const std::string& header) {
  const std::string old = header + ".OLD";
  EraseQuietly(old);
  const bool hadOld = Exists(header);
  if (hadOld && !dos::Rename(header, old).Ok()) return false;
  if (!dos::Rename(staged, header).Ok()) {
    if (hadOld) dos::Rename(old, header);
    return false;
  }
  if (hadOld) EraseQuietly(old);
  return true;
}

}  // namespace

bool WriteHeaderFileAt(const std::string& path, const std::vector<StagedField>& fields) {
  HeaderFile h;
  AppStatus st = CreateHeaderFile(h, path);
  if (!st.Ok()) return false;  // CreateHeaderFile has said why
  bool added = h.AddField("Del", LongField, 4);
  for (const StagedField& f : fields) added = h.AddField(f.Name, f.Type, f.Size) && added;
  st = h.FinishCreate();
  if (st.Ok()) st = h.Close();
  h.Destroy();
  if (added && st.Ok()) return true;
  EraseQuietly(path);
  Say(" Error! ", st.message.empty() ? "The file " + path + " could not be written!" : st.message);
  return false;
}

std::string StagedHeaderPath() { return DatabaseStem(CurrentDatabasePath) + ".TMP"; }

bool ReplaceHeaderFile(const std::vector<StagedField>& fields) {
  const std::string staged = DatabaseStem(HeaderFilePath) + ".TMP";
  if (!WriteHeaderFileAt(staged, fields)) return false;
  if (SwapInStagedHeader(staged, HeaderFilePath)) return true;
  EraseQuietly(staged);
  Say(" Error! ", "The file " + HeaderFilePath + " could not be replaced!");
  return false;
}

void RecoverRestructure(const std::string& databasePath) {
  const std::string stem = DatabaseStem(databasePath);
  const std::string staged = stem + ".TMP";
  const std::string header = stem + ".DBH";
  const std::string data = stem + ".DAT";
  const std::string save = stem + ".SAV";
  if (!Exists(staged)) {
    // A swap cut off between its two renames.
    if (!Exists(header) && Exists(header + ".OLD")) dos::Rename(header + ".OLD", header);
    return;
  }
  if (!Exists(header) && Exists(header + ".OLD")) dos::Rename(header + ".OLD", header);
  if (Exists(save)) {
    // The run stopped before the new records were complete (the engine
    // removes the save file last): the save file holds every record, in
    // the layout of the header, which has not been replaced yet. It goes
    // back when it is that run's; the header then describes the data file
    // again, and the staged one is dropped below.
    if (!UndoInterruptedRebuild(databasePath) || Exists(save)) return;
  }
  // A template conversion stopped before its layout file was written: the records kept
  // their layout, so the database is still the template's, and the next open converts
  // it again. Its header alone would not match the layout file.
  if (!Exists(header) && NamesTemplate(stem + ".INF")) {
    EraseQuietly(staged);
    return;
  }
  const int32_t dataLength = DataFileRecordLength(data);
  if (dataLength < 0) return;
  const int32_t stagedLength = HeaderRecordLength(staged);
  const int32_t headerLength = HeaderRecordLength(header);
  if (headerLength == dataLength) {
    EraseQuietly(staged);
  } else if (stagedLength == dataLength) {
    SwapInStagedHeader(staged, header);
  }
}

// ---- the converters -------------------------------------------------------------------

bool FieldConverter::SameField(uint16_t oldNr, uint16_t newNr, bool sizeMayChange) const {
  if (oldNr >= OldHeader.FieldCount() || newNr >= NewHeader.FieldCount()) return false;
  const uint8_t t = OldHeader.FieldTypeOf(oldNr);
  if (t != NewHeader.FieldTypeOf(newNr)) return false;
  if (OldHeader.FieldSize(oldNr) == NewHeader.FieldSize(newNr)) return true;
  // Texts can be cut or extended, but numbers are copied byte for byte and so need equal sizes.
  return sizeMayChange && (t == CharField || t == MemoField);
}

bool FieldAddConverter::MapFields() {
  const uint16_t n = NewHeader.FieldCount();
  if (n != OldHeader.FieldCount() + 1u) return false;
  if (NewHeader.RecordLength() != OldHeader.RecordLength() + uint32_t(addedSize_)) return false;
  sourceOf_.assign(n, 0);
  for (uint16_t i = 1; i + 1u < n; ++i) {
    if (!SameField(i, i, false)) return false;
    sourceOf_[i] = i;
  }
  return true;
}

bool FieldDeleteConverter::MapFields() {
  const uint16_t n = NewHeader.FieldCount();
  if (deletedField_ == 0 || deletedField_ >= OldHeader.FieldCount()) return false;
  if (n + 1u != OldHeader.FieldCount()) return false;
  if (OldHeader.FieldSize(deletedField_) != deletedSize_) return false;
  if (NewHeader.RecordLength() + uint32_t(deletedSize_) != OldHeader.RecordLength()) return false;
  sourceOf_.assign(n, 0);
  for (uint16_t i = 1; i < n; ++i) {
    const uint16_t from = i < deletedField_ ? i : uint16_t(i + 1);
    if (!SameField(from, i, false)) return false;
    sourceOf_[i] = from;
  }
  return true;
}

bool FieldChangeConverter::MapFields() {
  const uint16_t n = NewHeader.FieldCount();
  if (n != OldHeader.FieldCount()) return false;
  sourceOf_.assign(n, 0);
  for (uint16_t i = 1; i < n; ++i) {
    if (!SameField(i, i, true)) return false;
    sourceOf_[i] = i;
  }
  return true;
}

bool FieldConverter::Run() {
  HeaderReplaced = false;
  const std::string staged = StagedHeaderPath();
  const std::string stem = DatabaseStem(CurrentDatabasePath);
  auto fail = [&](const char* text) {
    if (text != nullptr) Say(" Error! ", text);
    EraseQuietly(staged);
    Header = &CurrentHeaderFile;
    return false;
  };
  AppStatus st = OldHeader.Open(HeaderFilePath);
  if (st.Ok()) st = OldHeader.Close();
  if (!st.Ok()) return fail(HeaderUnreadableText());
  st = NewHeader.Open(staged);
  if (st.Ok()) st = NewHeader.Close();
  if (!st.Ok()) return fail("Could not open new header file!");
  if (!MapFields()) return fail("Could not reorganize data file.");
  // A save file may hold the only full copy of the records, or belong to
  // another station's run: it is never erased here.
  if (Exists(stem + ".SAV")) return fail(BeingRebuiltText);

  Header = &NewHeader;
  RecordLength = NewHeader.RecordLength();
  FieldCount = NewHeader.FieldCount();
  KeyCount = static_cast<uint8_t>(FieldCount - 1);
  liveLayout_.Clear();
  for (std::size_t k = 0; k < Layout().Count(); ++k) {
    const FieldLayout* e = Layout().At(k);
    if (e != nullptr && !e->Deleted) liveLayout_.Append(*e);
  }
  KeyDefinitions keys;
  KeyLengths(keys);

  OpenRebuildWindow();
  const bool ok =
      ReorganizeConverting(stem, OldHeader.RecordLength(), NewHeader.RecordLength(), KeyCount, keys,
                           {.AddEmptyKeys = true, .SaveMode = Settings.UseSaveMode, .Net = Settings.NetworkType != 0});
  if (!ok) {
    CloseRebuildWindow();
    return fail("Could not reorganize data file.");
  }
  // The records are in the new layout from here on, whatever follows.
  if (!FileblockObject::Close()) ReportDbError();
  CloseRebuildWindow();
  Header = &CurrentHeaderFile;
  HeaderReplaced = SwapInStagedHeader(staged, HeaderFilePath);
  if (!HeaderReplaced) {
    Say(" Error! ", "The file " + HeaderFilePath + " could not be replaced!");
    return true;
  }
  Say(" Information ", "Database reorganized successfully!");
  return true;
}

bool FieldConverter::ConvertRec(void* oldRec, void* newRec, uint16_t& length) {
  (void)length;
  const auto* from = static_cast<const uint8_t*>(oldRec);
  auto* to = static_cast<uint8_t*>(newRec);
  int32_t del = 0;
  std::memcpy(&del, from, sizeof del);
  if (del != 0) return false;
  std::memset(to, 0, NewHeader.RecordLength());
  for (uint16_t i = 1; i < NewHeader.FieldCount() && i < sourceOf_.size(); ++i) {
    const uint16_t src = sourceOf_[i];
    if (src == 0) continue;  // a new field: every byte 0 is its empty value
    CopyFieldValue(NewHeader, to, i, OldHeader, from, src);
  }
  return true;
}

platform::Text255 FieldConverter::MakeKey(const void* record, uint16_t key) {
  return platform::Text255::Cut(app::MakeKey(NewHeader, &liveLayout_, static_cast<const uint8_t*>(record), key));
}

}  // namespace app
