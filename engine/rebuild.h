// Rebuilding the keys of a closed database from its data file. A record whose
// key would duplicate an entry of a key without duplicates is written to the
// rebuild log (the data stem with the extension "MSG") and, on request,
// removed from the data file with the keys it already received.
//
// The new index is built under a name of its own beside the old one and only
// takes the index's name once every key is complete; until then the database
// has no index file, so a rebuild that fails or is interrupted leaves the
// database visibly damaged (its next open reports ErrFileDefect and offers a rebuild).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/fileblock.h"
#include "engine/lifecycle.h"
#include "engine/reorganise.h"

namespace engine {

// When false an empty key text is not inserted (and not logged).
extern bool RebuildAddsEmptyKeys;

// A log file failure r (a DOS error number) ends the run with 9500 + r.
constexpr int16_t LogErrorBase = 9500;

// The suffix of the stem under which the new index is built.
constexpr std::string_view RebuildStemSuffix = "~RB";

// Outcome in the status words. LogWritten tells whether the log was created
// in this run.
void ReindexFileblock(std::string_view spec, uint16_t keys, const KeyDefinitions& defs, bool varRecords,
                      MakeKeyFunc makeKey, bool deleteOnKeyFailure, bool& logWritten, RecordTransform transform,
                      int32_t user);

// The data file's header checks of the rebuild (ErrDataInconsistent when it is inconsistent);
// RecLength receives the record length.
Outcome CheckDataFile(FileEntry& data, int32_t& recLength);

}  // namespace engine
