// Moving a descriptor's header between memory and the file, the free lists
// of records and pages, the data file's in-use byte, the commits of the three
// files, the list of open Fileblocks and the allocation of descriptors.
//
// The routines return their outcome; FlushDataHeader still reports through the
// engine status (it clears it before it writes the header) and returns
// EngineStatus as it stands afterwards.
#pragma once

#include <cstdint>

#include "engine/doslayer.h"
#include "engine/fileblock.h"
#include "engine/formats.h"

namespace engine {

// Reads the header of the data file (KeyNr 0) or of key KeyNr into its
// descriptor; InUse receives the data header's in-use byte (0 for a key).
// Nothing is stored when the read fails or
// the header is unsound: a key count outside 0..100 gives ErrTooManyKeys; a record
// length below 21, or numbers outside their ranges (Highest, FreeCount,
// FreeHead, Root) give ErrFileDefect. Once the Fileblock's geometry is known (a
// descriptor with a record length or page size), a header whose key count,
// record length, page size or items per page differ from it gives ErrConsistency:
// another station cannot change them, so the file is not the one opened.
Outcome ReadHeader(Fileblock* f, int keyNr, uint8_t& inUse);

// The data header as stored, for the open, which reads it before the
// descriptors exist. Outcome as ReadHeader's, without the geometry test.
Outcome ReadDataHeader(Fileblock* f, DataHeader& header);

// The 28-byte on-disk image of the descriptor's header: a KeyHeader, or for
// KeyNr 0 the DataHeader with the key count as a long, InUse 0 and 7 zero bytes.
void HeaderImage(const Fileblock* f, int keyNr, uint8_t image[HeaderImageSize]);

// Writes the header: 21 bytes at offset 0 of the data file (with InUse at
// byte 20) or 28 bytes at KeyBase of the index file.
// In save mode the in-use byte is left as it is on disk (InUse is not used).
Outcome WriteHeader(Fileblock* f, int keyNr, uint8_t inUse);

// Room in the format for Count more entries behind the last one (records or
// pages of key KeyNr, with the page sets they need).
[[nodiscard]] bool RoomToAppend(const Fileblock* f, int keyNr, int32_t count);

// A record number (KeyNr 0) or page number (key) for a new entry: the free
// list's head, or Highest + 1 (a key appends a zero-filled page set when the
// number lies beyond the last set). A bad head or link gives ErrConsistency; growth
// past the format's 32-bit range gives ErrTooManyRecords. In save mode an entry taken from
// a key's free list is journalled with the link it held, and the journal is
// committed, before the caller may write over that page.
Outcome AllocateEntry(Fileblock* f, int32_t& n, int keyNr);

// Puts N at the head of the free list: its first 4 bytes receive the current
// FreeHead. In save mode the journal is committed first when N is a page, so
// that no before-image of it can be lost. N is not validated here.
Outcome ReleaseEntry(Fileblock* f, int32_t n, int keyNr);

inline bool EntryReused(const Fileblock* f, int keyNr) { return f->Descriptors[keyNr]->EntryReused; }

// At the start of every change: outside save mode the data file's in-use byte
// is set to 1 once per run of changes (InUseWritten is set only once it was
// written).
Outcome MarkInUse(Fileblock* f);

// Writes the data header when needed (dirty, or always outside save mode),
// then commits the data file.
[[nodiscard]] bool FlushDataHeader(Fileblock* f);

Outcome CommitDataFile(Fileblock* f);
Outcome CommitIndexFile(Fileblock* f);
// RepairPosition: when the commit had to close and reopen the file, move the
// position back to its end, where the next journal record goes.
Outcome CommitDialogFile(Fileblock* f, bool repairPosition);

// Creates the dialog file with its single byte; the entry is left open.
Outcome CreateDialogFile(FileEntry& entry);

// The engine's list of open Fileblocks, appended at the end.
struct OpenFileblockNode {
  OpenFileblockNode* Next = nullptr;
  Fileblock* Block = nullptr;
};
extern OpenFileblockNode* OpenFileblockList;

// Appends F (ErrNoMemoryOpen when memory is short).
Outcome RegisterFileblock(Fileblock* f);
// Unlinks F; false when it was not in the list (the status is not touched).
[[nodiscard]] bool UnregisterFileblock(Fileblock* f);
// F is an open Fileblock of this engine. Compares pointers only, so it is
// safe on a pointer to a Fileblock that was closed and freed.
[[nodiscard]] bool FileblockRegistered(const Fileblock* f);

// The descriptor array of KeyCount + 1 entries and the descriptors 0..KeyCount
// (ErrNoMemoryDescriptors when memory is short; nothing is left allocated then).
Outcome AllocateDescriptors(Fileblock* f, int keyCount);
// Frees descriptors Last down to 0 and the array.
void FreeDescriptors(Fileblock* f, int last);

// The largest free heap block holds Size bytes.
[[nodiscard]] bool HeapBlockAvailable(uint32_t size);

}  // namespace engine
