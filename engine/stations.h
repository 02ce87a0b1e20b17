// Sharing one database between stations. Each station owns a slot of change
// bits in the dialog file; it takes the Fileblock write lock before it changes
// anything, writes its changes to disk and sets bits in every other station's
// slot when it lets the lock go. A station that starts an engine call without
// a lock reads its own slot first and re-reads what the others changed.
//
// Everything here does nothing for a Fileblock without NetInfo; the three
// locks also do nothing when it was opened all-read-only.
#pragma once

#include <cstdint>

#include "engine/doslayer.h"
#include "engine/fileblock.h"

namespace engine {

// Lock regions in the dialog file. Station n holds the byte StationBytesEnd - n
// from its open to its close; the exclusive test covers every station byte.
constexpr int32_t StationBytesEnd = 0x7FFFFFFF;
constexpr int32_t ExclusiveTestPosition = 0x7FFF0001;
constexpr int32_t ExclusiveTestLength = 0xFFFF;
constexpr int32_t OpenLockPosition = 3;  // held during an open only

// The byte range of slot Station and of the whole station area.
inline int64_t SlotPosition(const NetInfo& n, int station) { return int64_t(3) + int64_t(station) * n.SlotLength; }

// Takes a free station byte, starting at a random number 1..HighestSlot and
// going down (0 wraps to HighestSlot); the lock stays held. None free, or
// HighestSlot 0: ErrTooManyStations.
Outcome PickStationSlot(FileEntry& dialog, uint16_t& station, uint16_t highestSlot);
// ErrSlotUnlockFailed when the station byte cannot be unlocked.
Outcome ReleaseStationSlot(FileEntry& dialog, uint16_t station);
// No other station holds a station byte (the test lock is released at once).
[[nodiscard]] bool ExclusiveTest(FileEntry& dialog);

// The locks behind the entry points FileblockLock, FileblockReadLock and
// FileblockUnlock. The write lock converts a read lock and the other way
// round; the unlock releases whichever is held.
Outcome LockFileblock(Fileblock* f);
Outcome ReadLockFileblock(Fileblock* f);
Outcome UnlockFileblock(Fileblock* f);

// Reads the own slot and re-reads the headers that other stations changed,
// dropping the cached pages of the changed keys. Without FromWriteLock the
// read lock is taken first and stays held on success (ErrAccess when it cannot be
// had). A journal left by an interrupted station is replayed here.
Outcome Refresh(Fileblock* f, bool fromWriteLock);
// Releases the read lock that a refresh took (the own slot). false when the
// driver refuses; the status is not touched.
[[nodiscard]] bool ReleaseReadLockRegion(Fileblock* f);

// At the release or conversion of the write lock: writes this station's
// changes to disk and tells every other station what changed.
Outcome NotifyChanges(Fileblock* f);
// ORs Bitmap (SlotLength bytes) into every other station's slot, clears the
// own slot and writes the word 2000 in front of the station area.
Outcome BroadcastChanges(Fileblock* f, const uint8_t* bitmap);

// Bit n of a slot lies in byte n / 8, counted from the least significant bit.
inline bool SlotBit(const uint8_t* slot, int bit) { return (slot[bit / 8] >> (bit % 8)) & 1; }
inline void SetSlotBit(uint8_t* slot, int bit) { slot[bit / 8] = uint8_t(slot[bit / 8] | (1u << (bit % 8))); }

// The lock driver's calls, with the engine's positions checked for the
// driver's 32-bit range.
[[nodiscard]] bool DriverLock(const FileEntry& file, int64_t position, int64_t length, int32_t timeoutMs,
                              int32_t delayMs);
[[nodiscard]] bool DriverUnlock(const FileEntry& file, int64_t position, int64_t length);

}  // namespace engine
