// The save-mode journal in the dialog file: before-images of headers and
// index pages appended before they change, emptied after a successful
// operation and replayed after a failed or interrupted one.
//
// Records go at the dialog file's current position (1 after emptying; a
// dialog file just opened is emptied before its first record). The three
// appending routines do nothing and return false when the engine status is
// already false, so a failed step is never followed by a stray record.
//
// Within one journal the first before-image of each header and page is the
// one a replay puts back; later ones (several record operations before the
// journal was emptied) are checked and skipped.
#pragma once

#include <cstdint>

#include "engine/fileblock.h"
#include "engine/formats.h"
#include "engine/lifecycle.h"
#include "engine/pagecache.h"

namespace engine {

// Appends a header-image record: word 1000, KeyNr, the 28-byte Image taken
// with HeaderImage before the change, ReusedLink (-2, or the link the entry
// taken from the free list held).
bool JournalHeader(Fileblock* f, int keyNr, const uint8_t image[HeaderImageSize], int32_t reusedLink);

// Appends a page-image record of the page in Buffer (its node names the
// Fileblock, key and page) and sets the node's Journalled flag. The buffer is
// left as it was (unpacked).
bool JournalPage(PageBuffer* buffer);

// Appends an entry-link record: entry Entry of the data file (KeyNr 0) or of
// key KeyNr held OldLink in its first 4 bytes before this operation (0 for a
// data record in use). The replay writes OldLink back. Used for every entry
// taken from a key's free list and for every record freed, so that a replay
// restores free lists whole and puts a record whose delete is undone back in
// use.
bool JournalLink(Fileblock* f, int keyNr, int32_t entry, int32_t oldLink);

// Appends a record-image record: word 1002, word 0, record Ref, the record's
// bytes (RecordLength) before the change. The replay writes them back. Used
// by a rewrite inside a change of several calls, which must be undone whole.
bool JournalRecord(Fileblock* f, int32_t ref, const void* record);

// The records appended so far reach the dialog file (one write, at its
// JournalEnd, followed by the word 2000 that ends a replay). The appending
// routines keep records in memory until then; CommitDialogFile and the
// replay call this first.
bool WriteJournal(Fileblock* f);

// The running change's sets of journalled pages, one per key (-2 stands for
// the key's header; set 0 is the data header's). JournalSetAdd is true when
// Value was in the key's set already and adds it otherwise. A set that would
// overflow fails the operation with ErrConsistency (and answers false, so the caller's
// journal call then refuses).
constexpr int JournalSetCapacity = 64;
void ClearJournalSet();
bool JournalSetAdd(int keyNr, int32_t value);

// Empties the journal: the dialog file becomes 1 byte long, and the next
// record goes to byte 1; then, when save-mode commits are made, the dialog
// file is committed. A journal emptied and committed already is left alone.
bool TruncateJournal(Fileblock* f);
// The same without the commit.
bool EmptyJournal(Fileblock* f);
// The next record goes to byte 1, over whatever the dialog file holds (a
// station area under the write lock, an emptied journal): the journal's first
// piece proves itself, so nothing needs cutting, and a cut that reached the
// disk out of order with the journal's bytes cannot leave a hole in it.
void RestartJournal(Fileblock* f);
// Empties the journal at the end of a change and commits that: on an unshared
// Fileblock by the word 2000 at byte 1, which ends a replay before anything
// (the file keeps its length, so the commit needs not flush it; the close
// cuts the file to 1 byte), on a shared one as TruncateJournal.
bool EndJournal(Fileblock* f);
// Drops the records of F not yet written (its close).
void ForgetJournal(const Fileblock* f);
// Records of F appended or a dialog file written since its last commit.
bool JournalOwed(const Fileblock* f);

// A journal found at the open, before the data and index headers are read
// and checked (a journal may be what makes them sound again): one of this
// format is replayed onto the files named by Stems, or, when it never proved
// itself whole, set aside; either way the dialog file is then 1 byte long.
// Journals of the first format, an emptied journal and a station area are
// left to the open, and so is a file that is none of these (it is refused
// there). A failed replay: ErrRepairFailed, the journal kept.
bool ReplayBeforeOpen(FileEntry& dialog, const FileblockStems& stems, bool shared);
// Whether the dialog file holds a journal that ReplayBeforeOpen takes.
bool JournalBeforeOpen(FileEntry& dialog);

// Replays the journal: every before-image is put back, the restored files
// are committed and the journal is emptied. Read-only: ErrRepairReadOnly. A record that
// fails its checks, a failed write or a failed commit: ErrRepairFailed, and the journal
// is kept for the next attempt.
bool FileblockRepair(Fileblock* f);

}  // namespace engine
