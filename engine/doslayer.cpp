#include "engine/doslayer.h"

#include <cstring>

#include "engine/status.h"
#include "platform/core/clock.h"
#include "platform/core/heap.h"
#include "platform/dos/dos.h"

namespace dos = platform::dos;

bool UseCommitFunction = true;

namespace {

// DOS error -> engine code, for one operation; Other for every number not listed.
struct ErrorMap {
    int16_t E2, E3, E4, E6, E12, E17;
};
constexpr int16_t Other = ErrAccess;
constexpr int16_t Unmapped = 0;

constexpr ErrorMap OpenMap = {ErrFileNotFound, ErrInvalidPath, ErrTooManyOpenFiles, Unmapped, ErrInvalidAccess, Unmapped};
constexpr ErrorMap CreateMap = {Unmapped, ErrInvalidPath, ErrTooManyOpenFiles, Unmapped, Unmapped, Unmapped};
constexpr ErrorMap HandleMap = {Unmapped, Unmapped, Unmapped, ErrInvalidHandle, Unmapped, Unmapped};
constexpr ErrorMap EraseMap = {ErrFileNotFound, ErrInvalidPath, Unmapped, Unmapped, Unmapped, Unmapped};
constexpr ErrorMap RenameMap = {ErrFileNotFound, ErrInvalidPath, Unmapped, Unmapped, Unmapped, ErrInvalidPath};

int16_t MapError(uint16_t Error, const ErrorMap& Map) {
    int16_t code = Unmapped;
    switch (Error) {
        case 2: code = Map.E2; break;
        case 3: code = Map.E3; break;
        case 4: code = Map.E4; break;
        case 6: code = Map.E6; break;
        case 12: code = Map.E12; break;
        case 17: code = Map.E17; break;
        default: break;
    }
    return code == Unmapped ? Other : code;
}

// The failure of a call: the first DOS error is kept, the engine code is the map's.
bool Failed(uint16_t Error, const ErrorMap& Map) {
    NoteDosError(Error);
    SetEngineError(MapError(Error, Map));
    return false;
}

bool Refuse(int16_t Code) {
    SetEngineError(Code);
    return false;
}

bool FitsName(std::string_view Name) {
    return !Name.empty() && Name.size() <= MaxFileNameLength && Name.find('\0') == std::string_view::npos;
}

bool IsSeparator(char C) { return C == '/' || C == '\\'; }

constexpr uint32_t PieceSize = 65520;
constexpr int64_t MaxPosition = 0xFFFFFFFFll;
constexpr uint32_t ZeroChunk = 1024;
constexpr uint32_t CopyBufferMax = 32766;

}  // namespace

bool InitFileEntry(FileEntry& Entry, std::string_view Name) {
    Entry.Handle = -1;
    std::memset(Entry.Name, 0, sizeof Entry.Name);
    // A zero byte inside the name would end it early: another file.
    if (Name.size() > MaxFileNameLength || Name.find('\0') != std::string_view::npos) return Refuse(ErrInvalidPath);
    std::memcpy(Entry.Name, Name.data(), Name.size());
    return true;
}

bool DosOpenFile(FileEntry& Entry, bool Shared, bool ReadOnly) {
    // An empty name is what a refused name leaves behind; it names no file.
    if (!FitsName(Entry.NameView())) return Refuse(ErrInvalidPath);
    uint8_t mode = static_cast<uint8_t>((ReadOnly ? dos::kReadOnly : dos::kReadWrite) | dos::kNoInherit |
                                        (Shared ? dos::kDenyNone : dos::kDenyAll));
    NoteDosFunction(static_cast<uint16_t>(dos::kFnOpen | mode));
    dos::Result r = dos::Open(Entry.NameView(), mode);
    if (CheckCriticalError()) {
        if (r.ok()) dos::Close(r.handle);
        return false;
    }
    if (!r.ok()) return Failed(r.error, OpenMap);
    Entry.Handle = r.handle;
    return true;
}

bool DosCreateFile(FileEntry& Entry) {
    if (!FitsName(Entry.NameView())) return Refuse(ErrInvalidPath);
    NoteDosFunction(dos::kFnCreate);
    dos::Result r = dos::Create(Entry.NameView(), 0);
    if (CheckCriticalError()) {
        if (r.ok()) dos::Close(r.handle);
        return false;
    }
    if (!r.ok()) return Failed(r.error, CreateMap);
    Entry.Handle = r.handle;
    // A new file is a change of the directory and of its size until committed.
    Entry.Written = Entry.Resized = true;
    return true;
}

bool DosCloseFile(FileEntry& Entry) {
    NoteDosFunction(dos::kFnClose);
    dos::Result r = dos::Close(Entry.Handle);
    // A handle DOS calls invalid is not open: the entry is closed either way.
    if (r.ok() || r.error == dos::kInvalidHandle) Entry.Handle = -1;
    if (CheckCriticalError()) return false;
    if (!r.ok()) return Failed(r.error, HandleMap);
    return true;
}

bool DosEraseFile(FileEntry& Entry) {
    if (!FitsName(Entry.NameView())) return Refuse(ErrInvalidPath);
    NoteDosFunction(dos::kFnErase);
    dos::Result r = dos::Erase(Entry.NameView());
    if (CheckCriticalError()) return false;
    if (!r.ok()) return Failed(r.error, EraseMap);
    return true;
}

bool DosRenameFile(FileEntry& Entry, std::string_view NewName) {
    if (!FitsName(Entry.NameView()) || !FitsName(NewName)) return Refuse(ErrInvalidPath);
    NoteDosFunction(dos::kFnRename);
    dos::Result r = dos::Rename(Entry.NameView(), NewName);
    if (CheckCriticalError()) return false;
    if (!r.ok()) return Failed(r.error, RenameMap);
    return true;
}

bool DosSeek(FileEntry& Entry, int64_t Position) {
    // A position DOS cannot name would land somewhere else in the file.
    if (Position < 0 || Position > MaxPosition) return Refuse(ErrAccess);
    NoteDosFunction(dos::kFnSeek);
    dos::Result r = dos::Seek(Entry.Handle, static_cast<uint32_t>(Position));
    if (CheckCriticalError()) return false;
    if (!r.ok()) return Failed(r.error, HandleMap);
    return true;
}

bool DosFileSize(FileEntry& Entry, uint32_t& Size) {
    NoteDosFunction(dos::kFnSeekEnd);
    dos::Result r = dos::SeekEnd(Entry.Handle);
    Size = r.ok() ? r.count : 0;
    if (CheckCriticalError()) return false;
    if (!r.ok()) return Failed(r.error, HandleMap);
    return true;
}

bool DosRead(FileEntry& Entry, void* Buffer, uint32_t Count, uint32_t& Got) {
    NoteDosFunction(dos::kFnRead);
    dos::Result r = dos::Read(Entry.Handle, Buffer, Count);
    if (CheckCriticalError()) return false;
    if (!r.ok()) return Failed(r.error, HandleMap);
    Got = r.count;
    return true;
}

bool ReadExact(FileEntry& Entry, void* Buffer, uint32_t Count) {
    uint32_t got = 0;
    if (!DosRead(Entry, Buffer, Count, got)) return false;
    if (got < Count) {
        if (EngineStatus) SetEngineError(ErrFileRead);
        return false;
    }
    return true;
}

bool WriteExact(FileEntry& Entry, const void* Buffer, uint32_t Count) {
    Entry.Written = true;
    if (Count == 0) Entry.Resized = true;
    NoteDosFunction(dos::kFnWrite);
    dos::Result r = dos::Write(Entry.Handle, Buffer, Count);
    if (CheckCriticalError()) return false;
    if (!r.ok()) return Failed(r.error, HandleMap);
    if (r.count < Count) return Refuse(ErrFileWrite);
    return true;
}

bool FileEntryExists(FileEntry& Entry) {
    if (!FitsName(Entry.NameView())) return false;
    NoteDosFunction(dos::kFnGetAttributes);
    dos::Result r = dos::GetAttributes(Entry.NameView());
    if (CheckCriticalError()) return false;
    if (!r.ok()) {
        NoteDosError(r.error);
        return false;
    }
    return true;
}

bool FileNameExists(std::string_view Name) {
    FileEntry entry;
    if (!InitFileEntry(entry, Name)) return false;
    return FileEntryExists(entry);
}

bool SetSharingRetry(uint16_t Retries, uint16_t Pause) {
    NoteDosFunction(dos::kFnSharingRetry);
    dos::Result r = dos::SetSharingRetry(Retries, Pause);
    if (!r.ok()) {
        NoteDosError(r.error);
        return false;
    }
    return true;
}

bool CommitFile(FileEntry& Entry, bool& Done, bool Shared) {
    if (!Entry.Written) {
        Done = true;
        return true;
    }
    if (UseCommitFunction) {
        NoteDosFunction(dos::kFnCommit);
        dos::Result r = Entry.Resized ? dos::Commit(Entry.Handle) : dos::CommitData(Entry.Handle);
        if (r.ok()) {
            Done = true;
            Entry.Written = Entry.Resized = false;
            return true;
        }
        // Only a missing commit function sends us on to the fallback. A failed flush
        // is reported: the kernel tells of a lost write once, so a second flush
        // through a duplicate would report success over lost data.
        if (r.error != dos::kInvalidFunction) {
            Done = false;
            NoteDosError(r.error);
            return Refuse(ErrFileWrite);
        }
    }
    NoteDosFunction(dos::kFnDuplicate);
    dos::Result dup = dos::Duplicate(Entry.Handle);
    if (dup.ok()) {
        Done = true;
        NoteDosFunction(dos::kFnClose);
        dos::Result c = dos::Close(dup.handle);
        if (!c.ok()) return Failed(c.error, HandleMap);
        Entry.Written = Entry.Resized = false;
        return true;
    }
    Done = false;
    if (Shared) {
        // Closing a shared file would drop its locks.
        NoteDosError(dup.error);
        return Refuse(ErrNoFlushHandle);
    }
    if (!DosCloseFile(Entry)) return false;
    if (!DosOpenFile(Entry, false, false)) return false;
    Entry.Written = Entry.Resized = false;
    return true;
}

bool ReadFileAt(FileEntry& Entry, int64_t Position, int64_t Count, void* Buffer) {
    if (Count < 0 || Position < 0 || Position + Count > MaxPosition + 1) return Refuse(ErrAccess);
    if (!DosSeek(Entry, Position)) return false;
    auto* p = static_cast<uint8_t*>(Buffer);
    while (Count > PieceSize) {
        if (!ReadExact(Entry, p, PieceSize)) return false;
        p += PieceSize;
        Count -= PieceSize;
    }
    return Count == 0 || ReadExact(Entry, p, static_cast<uint32_t>(Count));
}

bool WriteFileAt(FileEntry& Entry, int64_t Position, int64_t Count, const void* Buffer) {
    if (Count < 0 || Position < 0 || Position + Count > MaxPosition + 1) return Refuse(ErrAccess);
    if (!DosSeek(Entry, Position)) return false;
    const auto* p = static_cast<const uint8_t*>(Buffer);
    while (Count > PieceSize) {
        if (!WriteExact(Entry, p, PieceSize)) return false;
        p += PieceSize;
        Count -= PieceSize;
    }
    // The last piece may be empty: a write of 0 bytes sets the file's end here.
    return WriteExact(Entry, p, static_cast<uint32_t>(Count));
}

bool WriteZeros(FileEntry& Entry, int64_t Position, int64_t Count) {
    if (Count < 0 || Position < 0 || Position + Count > MaxPosition + 1) return Refuse(ErrAccess);
    // No zero bytes to write is no truncation either.
    if (Count == 0) return DosSeek(Entry, Position);
    if (Count < PieceSize && Count > ZeroChunk && static_cast<size_t>(Count) < platform::heap::LargestFree()) {
        platform::heap::Block zeros(static_cast<size_t>(Count), true);
        if (zeros) return WriteFileAt(Entry, Position, Count, zeros.data());
    }
    static const uint8_t Zeros[ZeroChunk] = {};
    if (!DosSeek(Entry, Position)) return false;
    while (Count > ZeroChunk) {
        if (!WriteExact(Entry, Zeros, ZeroChunk)) return false;
        Count -= ZeroChunk;
    }
    return WriteExact(Entry, Zeros, static_cast<uint32_t>(Count));
}

bool CopyFile(std::string_view Source, std::string_view Dest, bool DeleteSource) {
    FileEntry src, dst;
    if (!InitFileEntry(src, Source) || !InitFileEntry(dst, Dest)) return false;
    if (!DosOpenFile(src, false, true)) return false;
    if (!DosCreateFile(dst)) {
        EngineStatusBlock failure;
        SaveEngineStatus(failure);
        DosCloseFile(src);
        RestoreEngineStatus(failure);
        return false;
    }

    // Ends a failed copy: both files closed, the partial destination erased, and the
    // first failure's code kept whatever the clean-up meets.
    auto abort = [&](platform::heap::Block& Buffer) {
        EngineStatusBlock failure;
        SaveEngineStatus(failure);
        Buffer.reset();
        if (src.Handle != -1) DosCloseFile(src);
        if (dst.Handle != -1) DosCloseFile(dst);
        DosEraseFile(dst);
        RestoreEngineStatus(failure);
        return false;
    };

    platform::heap::Block buffer;
    size_t largest = platform::heap::LargestFree();
    size_t size = largest >= CopyBufferMax ? CopyBufferMax : largest / 1024 * 1024;
    if (size >= 1024) buffer = platform::heap::Block(size);
    if (!buffer) {
        SetEngineError(ErrWorkBuffers);
        return abort(buffer);
    }

    for (;;) {
        uint32_t got = 0;
        if (!DosRead(src, buffer.data(), static_cast<uint32_t>(size), got)) return abort(buffer);
        if (got == 0) break;
        if (!WriteExact(dst, buffer.data(), got)) return abort(buffer);
    }
    buffer.reset();
    if (!DosCloseFile(src)) return abort(buffer);
    if (!DosCloseFile(dst)) return abort(buffer);
    if (DeleteSource) return DosEraseFile(src);
    return true;
}

void RemoveBlanks(platform::Text255& Text) {
    platform::Text255 kept;
    for (char c : Text.view())
        if (c != ' ') kept.Append(c);
    Text = kept;
}

bool SplitSpecPart(std::string_view Spec, platform::Text255& First, platform::Text255& Rest) {
    First.Clear();
    Rest.Clear();
    platform::Text255 spec;
    for (char c : Spec) {
        if (c == ' ') continue;
        if (!spec.Append(c)) return Refuse(ErrInvalidPath);
    }
    std::string_view s = spec.view();
    size_t semi = s.find(';');
    if (semi == std::string_view::npos) {
        First = spec;
        Rest = spec;
    } else {
        First.Assign(s.substr(0, semi));
        Rest.Assign(s.substr(semi + 1));
    }
    return true;
}

bool HasExtension(std::string_view Name, size_t& DotPos) {
    size_t dot = Name.rfind('.');
    if (dot == std::string_view::npos) return false;
    for (size_t i = dot + 1; i < Name.size(); ++i)
        if (IsSeparator(Name[i])) return false;
    // ".profile" is a name, not an extension; "." and ".." are directories.
    if (dot == 0 || IsSeparator(Name[dot - 1])) return false;
    if (Name[dot - 1] == '.' && (dot == 1 || IsSeparator(Name[dot - 2]))) return false;
    DotPos = dot;
    return true;
}

bool HasExtension(std::string_view Name) {
    size_t dot = 0;
    return HasExtension(Name, dot);
}

platform::Text255 ChangeExtension(std::string_view Name, std::string_view Ext) {
    platform::Text255 result;
    size_t dot = 0;
    bool ok = HasExtension(Name, dot) ? result.Assign(Name.substr(0, dot + 1)) : (result.Assign(Name) && result.Append('.'));
    if (!ok || !result.Append(Ext)) {
        result.Clear();
        SetEngineError(ErrInvalidPath);
    }
    return result;
}

int32_t TimeOfDayMs() {
    dos::DosTime t = dos::GetTime();
    return (int32_t(t.minute) * 60 + int32_t(t.hour) * 3600 + int32_t(t.second)) * 1000 + int32_t(t.hundredths) * 10;
}

void LockRetryPause(int32_t Ms) {
    constexpr int32_t OneHour = 3'600'000;
    if (Ms > OneHour) Ms = OneHour;
    if (Ms <= 0) return;
    platform::SleepMs(static_cast<uint32_t>(Ms));
}

uint16_t DosVersion() { return dos::Version(); }

