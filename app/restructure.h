// Restructuring the stored records after a field of an open database was
// added, removed or changed in the layout designer.
//
// The designer stages the new header as "<stem>.TMP" (StageHeaderFile); a
// converter then rewrites every record of the closed database from the
// layout of its ".DBH" to the staged one, rebuilds every key, and only then
// puts the staged header in place of ".DBH". So the header always describes
// the data file: a failure leaves the old data file (the engine puts it back
// from its ".SAV") and the old header, and RecoverRestructure finishes or
// undoes a run that was cut off (power loss) the next time.
//
// A leftover ".SAV" is never erased here: it may hold the only full copy of
// the records. The converters refuse to run beside one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/databasefile.h"
#include "app/headerfile.h"
#include "app/layoutfile.h"

namespace app {

// One field of a header to write ("Del" is added in front).
struct StagedField {
  std::string Name;
  uint8_t Type = CharField;
  uint16_t Size = 0;
};

// Writes a complete header of "Del" and fields to path (erased first when
// there). false after " Error! " with the reason; a partial file is removed.
bool WriteHeaderFileAt(const std::string& path, const std::vector<StagedField>& fields);

// "<stem>.TMP" of the database CurrentDatabasePath.
std::string StagedHeaderPath();

// Writes the staged header and puts it in place of HeaderFilePath: the old
// header stays until the new one is complete. false after the box; then the
// old header (or none, for a new database) is as it was.
bool ReplaceHeaderFile(const std::vector<StagedField>& fields);

// Finishes or undoes a restructure of the database at databasePath that was
// cut off: with its ".SAV" still there (and no other station at work) the
// records are put back from it in the layout of ".DBH" when it is the run's
// own (UndoInterruptedRebuild), the index is removed (the next open offers
// to rebuild it) and the staged header dropped; without one, the staged
// header replaces ".DBH" when it, and not ".DBH", describes the data file.
// Nothing happens when there is no staged header.
void RecoverRestructure(const std::string& databasePath);

// The base of the three converters: the records of CurrentDatabasePath from
// the layout of HeaderFilePath to that of the staged header.
class FieldConverter : public DatabaseFile {
 public:
  // true when the records are in the new layout. HeaderReplaced then tells
  // whether ".DBH" is the new header (else the staged file is still there
  // and RecoverRestructure puts it in place). The boxes have been shown.
  bool Run();
  bool HeaderReplaced = false;

  bool ConvertRec(void* oldRec, void* newRec, uint16_t& length) override;
  platform::Text255 MakeKey(const void* record, uint16_t keyNr) override;

  HeaderFile OldHeader;
  HeaderFile NewHeader;

 protected:
  explicit FieldConverter(const DatabaseWiring& wiring) : DatabaseFile(wiring) {}
  // Fills SourceOf (new field -> old field, 0 for a new empty one) from the
  // two headers; false when they are not related as the converter expects.
  virtual bool MapFields() = 0;
  // The box when the database's own header file cannot be read.
  virtual const char* HeaderUnreadableText() const { return "Could not open header file!"; }
  bool SameField(uint16_t oldNr, uint16_t newNr, bool sizeMayChange) const;

  std::vector<uint16_t> sourceOf_;
  // The live layout entries in field order, for the decimals of number keys.
  FieldLayoutList liveLayout_;
};

// A field appended as the last one (AddedSize bytes); it is empty in every record.
class FieldAddConverter : public FieldConverter {
 public:
  FieldAddConverter(const DatabaseWiring& wiring, uint16_t addedSize) : FieldConverter(wiring), addedSize_(addedSize) {}

 protected:
  bool MapFields() override;

 private:
  uint16_t addedSize_;
};

// Field DeletedField of the header (DeletedSize bytes) removed; the fields
// behind it move forward.
class FieldDeleteConverter : public FieldConverter {
 public:
  FieldDeleteConverter(const DatabaseWiring& wiring, uint8_t deletedField, uint16_t deletedSize)
      : FieldConverter(wiring), deletedField_(deletedField), deletedSize_(deletedSize) {}

 protected:
  bool MapFields() override;

 private:
  uint8_t deletedField_;
  uint16_t deletedSize_;
};

// The same fields in the same order; text and memo sizes may differ (texts
// cut to the new size), and the keys are built anew (number decimals).
class FieldChangeConverter : public FieldConverter {
 public:
  explicit FieldChangeConverter(const DatabaseWiring& wiring) : FieldConverter(wiring) {}

 protected:
  bool MapFields() override;
  // Beside the new header of the staged file it is the old one.
  const char* HeaderUnreadableText() const override { return "Could not open old header file!"; }
};

}  // namespace app
