// A Fileblock's life: creating a database's files, opening them (with the
// dialog-file checks, the repair from the journal and the network start),
// closing and erasing them. These are the routines behind the entry points
// of engine/engine.h, which run them inside the entry guard.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/formats.h"
#include "platform/core/text.h"

namespace engine {

// One key of a database to be created: 1..30 characters.
struct KeyDefinition {
  uint8_t KeyLength = 0;
  bool AllowDuplicates = false;
};
// Entry k - 1 describes key k.
struct KeyDefinitions {
  KeyDefinition Keys[MaxKeys];
};

// The engine's file extensions.
constexpr std::string_view DataExtension = "DAT";
constexpr std::string_view IndexExtension = "IX";
constexpr std::string_view DialogExtension = "DIA";
constexpr std::string_view SaveExtension = "SAV";
constexpr std::string_view LogExtension = "MSG";

// The three stems of a FileblockSpec "data[;index[;save]]". The index and
// save stems default to the data stem. The text is taken as it is (blanks are
// legal in names); an empty stem or a third ";" gives ErrInvalidPath.
struct FileblockStems {
  platform::Text255 Data;
  platform::Text255 Index;
  platform::Text255 Save;
};
Outcome SplitFileblockSpec(std::string_view spec, FileblockStems& stems);
// Entry = Stem with the extension Ext (replacing one it has); ErrInvalidPath when the
// name does not fit.
Outcome StemFileEntry(FileEntry& entry, std::string_view stem, std::string_view ext);

// The four operations; each returns its outcome.
Outcome CreateFileblock(std::string_view spec, int32_t recordLength, uint16_t keyCount, const KeyDefinitions& keys);
Outcome OpenFileblock(Fileblock*& block, std::string_view spec, bool readOnly, bool allReadOnly, bool saveMode,
                      bool net);
Outcome CloseFileblock(Fileblock*& block);
Outcome EraseFileblock(std::string_view spec);
// Closes every open Fileblock, keeping the first failure's code.
[[nodiscard]] bool FileblockCloseAll();

// A change that failed half-way outside save mode leaves the files
// inconsistent: from then on no header write of this Fileblock clears the
// data file's in-use byte, so the next open reports ErrFileDefect and a rebuild runs.
void MarkFileblockDamaged(const Fileblock* f);
[[nodiscard]] bool FileblockDamaged(const Fileblock* f);
// The in-use byte to write with the data header: 1 once damaged, else 0.
inline uint8_t ClosingInUse(const Fileblock* f) { return FileblockDamaged(f) ? 1 : 0; }

}  // namespace engine
