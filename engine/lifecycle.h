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
bool SplitFileblockSpec(std::string_view Spec, FileblockStems& Stems);
// Entry = Stem with the extension Ext (replacing one it has); ErrInvalidPath when the
// name does not fit.
bool StemFileEntry(FileEntry& Entry, std::string_view Stem, std::string_view Ext);

// The four operations; each reports through the engine status.
bool CreateFileblock(std::string_view Spec, int32_t RecordLength, uint16_t KeyCount, const KeyDefinitions& Keys);
bool OpenFileblock(Fileblock*& Block, std::string_view Spec, bool ReadOnly, bool AllReadOnly, bool SaveMode,
                   bool Net);
bool CloseFileblock(Fileblock*& Block);
bool EraseFileblock(std::string_view Spec);
// Closes every open Fileblock, keeping the first failure's code.
bool FileblockCloseAll();

// A change that failed half-way outside save mode leaves the files
// inconsistent: from then on no header write of this Fileblock clears the
// data file's in-use byte, so the next open reports ErrFileDefect and a rebuild runs.
void MarkFileblockDamaged(const Fileblock* F);
bool FileblockDamaged(const Fileblock* F);
// The in-use byte to write with the data header: 1 once damaged, else 0.
inline uint8_t ClosingInUse(const Fileblock* F) { return FileblockDamaged(F) ? 1 : 0; }
