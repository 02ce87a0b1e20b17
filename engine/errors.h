// Every code that stands in the engine's status words: these lists give each
// code its name, number, text and kind, and the named constants and the text
// tables are made from them. A row covers the codes From to To, which share
// its name.
#pragma once

#include <cstdint>

namespace engine {

// Error kinds, the scale on which callers decide to retry.
constexpr uint16_t ErrorKindNone = 0;
// Covers a missing file (9903, 10410) and the outcomes of key operations in the rows from 10200 to
// 10285. ErrDuplicateKey (10230) and ErrRecordLocked (10205) carry it too, as they lie in the same
// block. Code that tolerates one outcome must therefore compare the code itself and not the kind,
// as DeleteRecord does: a RemoveKey that fails with ErrKeyNotFound is passed over, while a failure
// with another code, of this kind or not, starts the undo. FileblockObject::Open does not give up
// on this kind by itself; it leaves the decision to RetryLock.
constexpr uint16_t ErrorKindNotFound = 1;
// In FileblockObject::Open only SaveMode and Other end the loop at once; a code of this kind goes
// on to RetryLock, and the open is tried again for as long as that returns true. The row decides
// the kind, not the wording of the text: ErrRecordLockFailed (10335) is Locked, but
// ErrRecordLockMemory (10337), whose text starts with the same words, is Other. ErrReadOnly
// (10065) and ErrDriveNotReady (10110) are Locked as well, so the kind alone does not prove that
// another station holds something.
constexpr uint16_t ErrorKindLocked = 2;  // wait and retry
// Carried by the unbroken run of codes 10001 to 10009, which share one text, so the code is what
// tells the failed step apart. Testing the kind is the way to catch the whole run: the row
// ErrSaveOther spans 10005 to 10008, but its constant equals 10005 alone, and a comparison with it
// misses 10006, 10007 and 10008. FileblockObject::Open returns false at once on this kind and does
// not ask RetryLock. The neighbour 10010, ErrFileDefect, is outside the run and is Other.
constexpr uint16_t ErrorKindSaveMode = 3;
// FileblockObject::Open fails at once on this kind, without asking RetryLock, so a new row whose
// failure may pass with waiting must not be given it. The rows of VESMARA_OBJECT_CODES carry it
// too, ErrTooManyRetries among them: having given up on a lock is by its kind no reason to start
// waiting again. The numbers are labels and not degrees of severity. Open compares them for
// equality, and 4 being above 3 does not make this kind worse than a save mode failure.
constexpr uint16_t ErrorKindOther = 4;

// X(Name, From, To, Text, Kind); Kind names an ErrorKind... constant.
#define VESMARA_ENGINE_CODES(X)                                                                                   \
  X(ErrInvalidPath, 9900, 9900, "Invalid path name", Locked)                                                      \
  X(ErrTooManyOpenFiles, 9901, 9901, "Too many open files", Other)                                                \
  X(ErrFileNotFound, 9903, 9903, "File not found", NotFound)                                                      \
  X(ErrInvalidHandle, 9904, 9904, "Invalid handle", Other)                                                        \
  X(ErrInvalidAccess, 9908, 9908, "Invalid access code", Other)                                                   \
  X(ErrPageBufferTooSmall, 10000, 10000, "Page buffer is smaller than MaxHeight", Other)                          \
  X(ErrSaveStore, 10001, 10001, "Serious I/O error occurred while in save mode", SaveMode)                        \
  X(ErrSaveFree, 10002, 10002, "Serious I/O error occurred while in save mode", SaveMode)                         \
  X(ErrSaveInsert, 10003, 10003, "Serious I/O error occurred while in save mode", SaveMode)                       \
  X(ErrSaveRemove, 10004, 10004, "Serious I/O error occurred while in save mode", SaveMode)                       \
  X(ErrSaveOther, 10005, 10008, "Serious I/O error occurred while in save mode", SaveMode)                        \
  X(ErrSaveChange, 10009, 10009, "Serious I/O error occurred while in save mode", SaveMode)                       \
  X(ErrFileDefect, 10010, 10010, "File defect, that can be corrected by reindexing", Other)                       \
  X(ErrRecordLength, 10020, 10020, "Record length less than 22 or more than 2147483647 bytes", Other)             \
  X(ErrNoMemoryDescriptors, 10030, 10030, "Insufficient memory", Other)                                           \
  X(ErrNoMemory, 10040, 10040, "Insufficient memory", Other)                                                      \
  X(ErrKeyCount, 10050, 10050, "Invalid number of keys specified", Other)                                         \
  X(ErrKeyLength, 10055, 10055, "Key too long", Other)                                                            \
  X(ErrTooManyKeys, 10060, 10060, "Too many keys, or file read error", Other)                                     \
  X(ErrReadOnly, 10065, 10065, "Attempt to write to read only Fileblock", Locked)                                 \
  X(ErrFileRead, 10070, 10070, "File read error", Other)                                                          \
  X(ErrFileWrite, 10075, 10075, "File write error", Other)                                                        \
  X(ErrNotOpen, 10080, 10080, "Fileblock not open", Other)                                                        \
  X(ErrNoMemoryCreate, 10090, 10090, "Insufficient memory to allocate Fileblock", Other)                          \
  X(ErrNoMemoryOpen, 10100, 10100, "Insufficient memory to allocate Fileblock", Other)                            \
  X(ErrDriveNotReady, 10110, 10110, "Drive not ready", Locked)                                                    \
  X(ErrPageSizeMismatch, 10120, 10120, "PageSize incompatible with Fileblock", Other)                             \
  X(ErrKeyLengthMismatch, 10121, 10121, "MaxKeyLen too small", Other)                                             \
  X(ErrItemsPerPage, 10122, 10122, "MaxPageSize too small", Other)                                                \
  X(ErrKeyTooLong, 10125, 10125, "Key too long", Other)                                                           \
  X(ErrRecordZero, 10130, 10130, "Record 0 must not be accessed", Other)                                          \
  X(ErrRecordRange, 10135, 10135, "Record 0 must not be accessed", Other)                                         \
  X(ErrAccess, 10140, 10140, "Access not possible, undefined error", Other)                                       \
  X(ErrNoFlushHandle, 10150, 10150, "Insufficient handles for flush of network Fileblock", Other)                 \
  X(ErrNotClosed, 10160, 10160, "Fileblock not correctly closed", Other)                                          \
  X(ErrInvalidKeyNumber, 10164, 10164, "Invalid key number", Other)                                               \
  X(ErrConsistency, 10170, 10170, "Consistency of Fileblock endangered", Other)                                   \
  X(ErrRepairFailed, 10180, 10180, "Attempt to repair Fileblock failed", Other)                                   \
  X(ErrDosVersion, 10190, 10190, "Extend handle function requires DOS 3.3 or later", Other)                       \
  X(ErrHandleTableMemory, 10191, 10191, "Insufficient memory for new file handle table", Other)                   \
  X(ErrHandleTableInit, 10192, 10192, "Unable to initialize new file handle table", Other)                        \
  X(ErrNoMatchingKey, 10200, 10200, "No matching key found", NotFound)                                            \
  X(ErrRecordLocked, 10205, 10205, "Data record is currently locked", NotFound)                                   \
  X(ErrNoKeyAtOrAfter, 10210, 10210, "No key found and no larger keys available", NotFound)                       \
  X(ErrDataInconsistent, 10215, 10215, "Reindex failed, the data file is inconsistent", NotFound)                 \
  X(ErrKeyNotFound, 10220, 10220, "Key to delete was not found", NotFound)                                        \
  X(ErrDuplicateKey, 10230, 10230, "Cannot add duplicate key", NotFound)                                          \
  X(ErrNoNextKey, 10240, 10240, "No larger key found", NotFound)                                                  \
  X(ErrNoPreviousKey, 10245, 10245, "No smaller key found", NotFound)                                             \
  X(ErrNoLargerKey, 10250, 10250, "No larger key found", NotFound)                                                \
  X(ErrSequentialForward, 10255, 10255, "Sequential access not allowed", NotFound)                                \
  X(ErrNoSmallerKey, 10260, 10260, "No smaller key found", NotFound)                                              \
  X(ErrSequentialBack, 10265, 10265, "Sequential access not allowed", NotFound)                                   \
  X(ErrNoMatchingEntry, 10270, 10270, "No matching key and record number found", NotFound)                        \
  X(ErrNoSuchReference, 10275, 10275, "No matching reference found", NotFound)                                    \
  X(ErrIndexEmpty, 10280, 10280, "Index empty", NotFound)                                                         \
  X(ErrIndexEmptyForFraction, 10285, 10285, "Index empty", NotFound)                                              \
  X(ErrTooManyStations, 10306, 10306, "Too many Fileblock accesses", Locked)                                      \
  X(ErrNetworkInit, 10310, 10310, "Network initialization error", Other)                                          \
  X(ErrNetworkExit, 10315, 10315, "Network exit error", Other)                                                    \
  X(ErrNonRemovableLock, 10322, 10322, "Close of Fileblock not possible because of a non-removeable lock", Other) \
  X(ErrRecordLockKept, 10323, 10323, "Close of Fileblock not possible because of a non-removeable lock", Other)   \
  X(ErrLockFailed, 10330, 10330, "Fileblock lock attempt failed", Locked)                                         \
  X(ErrReadLockFailed, 10332, 10332, "Fileblock readlock attempt failed", Locked)                                 \
  X(ErrRecordLockFailed, 10335, 10335, "Record lock attempt failed", Locked)                                      \
  X(ErrRecordLockMemory, 10337, 10337, "Record lock attempt failed because of insufficient memory", Other)        \
  X(ErrUnlockFailed, 10340, 10340, "Fileblock unlock attempt failed", Other)                                      \
  X(ErrSlotUnlockFailed, 10341, 10341, "Fileblock unlock attempt failed", Other)                                  \
  X(ErrOpenUnlockFailed, 10342, 10342, "Fileblock unlock attempt failed", Other)                                  \
  X(ErrRecordUnlockFailed, 10345, 10345, "Record unlock attempt failed", Other)                                   \
  X(ErrOpenLocked, 10355, 10355, "A lock prevents the operation", Locked)                                         \
  X(ErrNoMemoryNet, 10356, 10356, "Insufficient memory to allocate Fileblock", Other)                             \
  X(ErrNotExclusive, 10360, 10360, "No repair during open, because theFileblock is not exclusively used", Locked) \
  X(ErrRecordLockedInStep, 10390, 10390, "A lock prevents the operation", Locked)                                 \
  X(ErrLockPrevents, 10397, 10397, "A lock prevents the operation", Locked)                                       \
  X(ErrMustBeLocked, 10398, 10398, "Fileblock must be locked", Other)                                             \
  X(ErrHeldElsewhere, 10399, 10399, "A lock prevents the operation", Locked)                                      \
  X(ErrDataFileNotFound, 10410, 10410, "Data file not found", NotFound)                                           \
  X(ErrWorkBuffers, 10411, 10411, "Insufficient heap space for work buffers", Other)                              \
  X(ErrSectionTooLong, 10412, 10412, "Record section length exceeds 64K", Other)                                  \
  X(ErrTooManyRecords, 10415, 10415, "Too much records", Other)                                                   \
  X(ErrFractionInvalid, 10420, 10420, "Relative position or scale invalid", Other)                                \
  X(ErrScaleInvalid, 10425, 10425, "Relative position or scale invalid", Other)                                   \
  X(ErrRepairReadOnly, 10430, 10430, "No repair in read only mode", Other)                                        \
  X(ErrTreePageTooLarge, 10435, 10435, "Tree page greater than 16k", Other)                                       \
  X(ErrReadOnlyDialog, 10440, 10440, "No creating of dialog file in read only mode", Other)                       \
  X(ErrInvalidFileblock, 10445, 10445, "Invalid Fileblock", Other)                                                \
  X(ErrRecursiveCall, 10446, 10446, "Recursive call of Dendrix", Other)                                           \
  X(ErrAlreadyStarted, 10450, 10450, "Initialization already done", Other)                                        \
  X(ErrNotStarted, 10455, 10455, "Initialization not yet done", Other)                                            \
  X(ErrReorgAborted, 10460, 10460, "Reorganization aborted", Other)                                               \
  X(ErrDataAndSave, 10465, 10465, "Data and save file exist simultaneously", Other)                               \
  X(ErrBuildingKey, 10470, 10470, "Error while building a key", Other)                                            \
  X(ErrConverting, 10475, 10475, "Error while restructing the data record", Other)                                \
  X(ErrNoNetMode, 10480, 10480, "Fileblock cannot be opened in net mode", Other)

// The key operations' block: every code in it, with a text or not, is a not-found.
constexpr int16_t FirstKeyNotFoundCode = 10200;
// Inclusive end of the block. The last row inside it is 10285, so a code such as 10290 has no name
// or text and still counts as not found, while the next row, 10306, lies outside and is Locked.
// The rows within these bounds are all NotFound; a new row placed here with another kind would
// contradict the range. The reverse does not hold: ErrFileNotFound (9903) and ErrDataFileNotFound
// (10410) are NotFound but outside the block, so a range test cannot stand in for a test of the
// kind.
constexpr int16_t LastKeyNotFoundCode = 10299;

// The codes of FileblockObject and of the application's lock retry
// (ErrTooManyRetries). They are no engine codes, so EngineErrorText has no text
// for them; the box for a failed call shows these (ErrorText).
#define VESMARA_OBJECT_CODES(X)                                    \
  X(ErrTooManyRetries, 8100, 8100, "Too Many Retries", Other)      \
  X(ErrRecordModified, 8101, 8101, "Record Modified", Other)       \
  X(ErrRecordDeleted, 8102, 8102, "Record Deleted", Other)         \
  X(ErrUndoingChanges, 8103, 8103, "Error Undoing Changes", Other) \
  X(ErrObjectOutOfMemory, 8108, 8108, "Out Of Memory", Other)

// Turns one row into one constant. It has to accept all five columns because the lists pass them,
// but uses just Name and From. A row that covers several codes thus names its first: ErrSaveOther
// becomes 10005, and the codes up to 10008 get no constant of their own. The semicolon belongs to
// the macro, since the rows stand side by side without separators. Codes must fit int16_t, at most
// 32767; the highest row is 10480. Initialising with "=" does not make the compiler reject a
// larger number, which would become a different value.
#define VESMARA_ENGINE_CODE_CONSTANT(Name, From, To, Text, Kind) constexpr int16_t Name = From;
// The list receives the macro's bare name and applies it to each row, so the first one becomes
// constexpr int16_t ErrInvalidPath = 9900. Both lists expand into the same namespace: a name used
// twice, even once in each list, stops the build as a redefinition, but a number used twice
// compiles without complaint and must be watched by hand. The helper is undefined after the second
// list because macros ignore namespaces and would reach every includer; the two lists stay defined
// so that tables can be made from the same rows.
VESMARA_ENGINE_CODES(VESMARA_ENGINE_CODE_CONSTANT)
VESMARA_OBJECT_CODES(VESMARA_ENGINE_CODE_CONSTANT)
#undef VESMARA_ENGINE_CODE_CONSTANT

// BeginBulkLoad's refusal; it has no text.
constexpr int16_t ErrBulkLoadRefused = 8104;

}  // namespace engine
