// The save-mode journal in the dialog file: before-images of the bytes a
// change writes over, kept before they change, emptied after a successful
// operation and replayed after a failed or interrupted one.
//
// Records are kept in memory and go to the dialog file as one piece per
// commit of the journal, at its end (byte 1 for the first piece); each piece
// proves itself (the layout is in formats.h). The appending routines do
// nothing and fail when the engine status is already false, so a failed step
// is never followed by a stray record.
//
// A replay writes the images back last first, so the oldest image of each
// byte is the one that stands. Journals of the first format (page, header,
// link and record records) are still replayed.
#pragma once

#include <cstdint>

#include "engine/fileblock.h"
#include "engine/formats.h"
#include "engine/lifecycle.h"
#include "engine/pagecache.h"

namespace engine {

// Keeps the before-image of a header: the Image taken with HeaderImage
// before the change, and when ReusedLink is not -2 the link the entry taken
// from the free list (the image's FreeHead) held.
Outcome JournalHeader(Fileblock* f, int keyNr, const uint8_t image[HeaderImageSize], int32_t reusedLink);

// Keeps the before-image of the page in Buffer as it stands on disk (its node
// names the Fileblock, key and page) and sets the node's Journalled flag. The
// buffer is left as it was (unpacked).
Outcome JournalPage(PageBuffer* buffer);

// Keeps the before-image of an entry's link: entry Entry of the data file
// (KeyNr 0) or of key KeyNr held OldLink in its first 4 bytes before this
// operation (0 for a data record in use). Used for every entry
// taken from a key's free list and for every record freed, so that a replay
// restores free lists whole and puts a record whose delete is undone back in
// use.
Outcome JournalLink(Fileblock* f, int keyNr, int32_t entry, int32_t oldLink);

// Keeps the before-image of record Ref (its RecordLength bytes). Used by a
// rewrite inside a change of several calls, which must be undone whole.
Outcome JournalRecord(Fileblock* f, int32_t ref, const void* record);

// The records kept so far reach the dialog file as one piece (one write, at
// its JournalEnd). CommitDialogFile and the replay call this first.
Outcome WriteJournal(Fileblock* f);

// The running change's sets of journalled pages, one per key (-2 stands for
// the key's header; set 0 is the data header's). JournalSetAdd is true when
// Value was in the key's set already and adds it otherwise. A set that would
// overflow fails the operation with ErrConsistency (and answers false, so the caller's
// journal call then refuses).
constexpr int JournalSetCapacity = 64;
void ClearJournalSet();
[[nodiscard]] bool JournalSetAdd(int keyNr, int32_t value);

// Empties the journal: the dialog file becomes 1 byte long, and the next
// record goes to byte 1; then, when save-mode commits are made, the dialog
// file is committed. A journal emptied and committed already is left alone.
Outcome TruncateJournal(Fileblock* f);
// The same without the commit.
Outcome EmptyJournal(Fileblock* f);
// The next record goes to byte 1, over whatever the dialog file holds (a
// station area under the write lock, an emptied journal): the journal's first
// piece proves itself, so nothing needs cutting, and a cut that reached the
// disk out of order with the journal's bytes cannot leave a hole in it.
void RestartJournal(Fileblock* f);
// Empties the journal at the end of a change and commits that: by the word
// 2000 at byte 1, in place, which ends a replay before anything (the file
// keeps its length, so the commit needs not flush it; the close of an
// unshared Fileblock cuts the file to 1 byte, the unlock of a shared one
// writes the station area behind the word and cuts the rest).
Outcome EndJournal(Fileblock* f);
// Drops the records of F not yet written (its close).
void ForgetJournal(const Fileblock* f);
// Records of F appended or a dialog file written since its last commit.
[[nodiscard]] bool JournalOwed(const Fileblock* f);

// A journal found at the open, before the data and index headers are read
// and checked (a journal may be what makes them sound again): one of this
// format is replayed onto the files named by Stems, or, when it never proved
// itself whole, set aside; either way the dialog file is then 1 byte long.
// Journals of the first format, an emptied journal and a station area are
// left to the open, and so is a file that is none of these (it is refused
// there). A failed replay: ErrRepairFailed, the journal kept.
Outcome ReplayBeforeOpen(FileEntry& dialog, const FileblockStems& stems, bool shared);
// Whether the dialog file holds a journal that ReplayBeforeOpen takes.
[[nodiscard]] bool JournalBeforeOpen(FileEntry& dialog);

// Replays the journal: every before-image is put back, the restored files
// are committed and the journal is emptied. Read-only: ErrRepairReadOnly. A record that
// fails its checks, a failed write or a failed commit: ErrRepairFailed, and the journal
// is kept for the next attempt.
Outcome FileblockRepair(Fileblock* f);

}  // namespace engine
