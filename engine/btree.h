// Adding and taking away one entry (key text, record number) of a key's
// B-tree. Every page but the root stays between half full and full: a full
// page first passes entries to a neighbour through the parent and splits only
// when the neighbour is full too; a page that falls below half borrows from a
// neighbour or is merged with it. In save mode every page and header is
// journalled before its first change, and the operation ends by writing all
// changed pages and headers back.
#pragma once

#include <cstdint>

#include "engine/fileblock.h"

namespace engine {

// Changed when the entry was added; not, and no failure, when an equal entry
// exists (without duplicates: the same text; with duplicates: the same text
// and record number). Key: length byte and characters.
Outcome InsertKeyEntry(Fileblock* f, int keyNr, int32_t ref, const uint8_t* key, bool& changed);

// Changed when the entry was removed; not, and no failure, when it does not
// exist. In a key without duplicates Ref is not compared.
Outcome RemoveKeyEntry(Fileblock* f, int keyNr, int32_t ref, const uint8_t* key, bool& changed);

}  // namespace engine
