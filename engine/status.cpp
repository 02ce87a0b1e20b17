#include "engine/status.h"

#include <array>
#include <cstdio>

bool EngineStatus = true;
int16_t EngineErrorCode = 0;
uint16_t FirstDosError = 0;
uint16_t FirstDosFunction = 0;
bool DriveNotReadyFlag = false;
bool AccessFailedFlag = false;
int16_t PendingIoResult = 0;

namespace {

constexpr int16_t DriveNotReady = 10110;
constexpr int16_t AccessNotPossible = 10140;
constexpr int16_t IoDriveNotReady = 152;

constexpr EngineErrorRow Rows[] = {
    {9900, 9900, "Invalid path name"},
    {9901, 9901, "Too many open files"},
    {9903, 9903, "File not found"},
    {9904, 9904, "Invalid handle"},
    {9908, 9908, "Invalid access code"},
    {10000, 10000, "Page buffer is smaller than MaxHeight"},
    {10001, 10009, "Serious I/O error occurred while in save mode"},
    {10010, 10010, "File defect, that can be corrected by reindexing"},
    {10020, 10020, "Record length less than 22 or more than 2147483647 bytes"},
    {10030, 10030, "Insufficient memory"},
    {10040, 10040, "Insufficient memory"},
    {10050, 10050, "Invalid number of keys specified"},
    {10055, 10055, "Key too long"},
    {10125, 10125, "Key too long"},
    {10060, 10060, "Too many keys, or file read error"},
    {10065, 10065, "Attempt to write to read only Fileblock"},
    {10070, 10070, "File read error"},
    {10075, 10075, "File write error"},
    {10080, 10080, "Fileblock not open"},
    {10090, 10090, "Insufficient memory to allocate Fileblock"},
    {10100, 10100, "Insufficient memory to allocate Fileblock"},
    {10356, 10356, "Insufficient memory to allocate Fileblock"},
    {10110, 10110, "Drive not ready"},
    {10120, 10120, "PageSize incompatible with Fileblock"},
    {10121, 10121, "MaxKeyLen too small"},
    {10122, 10122, "MaxPageSize too small"},
    {10130, 10130, "Record 0 must not be accessed"},
    {10135, 10135, "Record 0 must not be accessed"},
    {10140, 10140, "Access not possible, undefined error"},
    {10150, 10150, "Insufficient handles for flush of network Fileblock"},
    {10160, 10160, "Fileblock not correctly closed"},
    {10164, 10164, "Invalid key number"},
    {10170, 10170, "Consistency of Fileblock endangered"},
    {10180, 10180, "Attempt to repair Fileblock failed"},
    {10190, 10190, "Extend handle function requires DOS 3.3 or later"},
    {10191, 10191, "Insufficient memory for new file handle table"},
    {10192, 10192, "Unable to initialize new file handle table"},
    {10200, 10200, "No matching key found"},
    {10205, 10205, "Data record is currently locked"},
    {10210, 10210, "No key found and no larger keys available"},
    {10215, 10215, "Reindex failed, the data file is inconsistent"},
    {10220, 10220, "Key to delete was not found"},
    {10230, 10230, "Cannot add duplicate key"},
    {10240, 10240, "No larger key found"},
    {10250, 10250, "No larger key found"},
    {10245, 10245, "No smaller key found"},
    {10260, 10260, "No smaller key found"},
    {10255, 10255, "Sequential access not allowed"},
    {10265, 10265, "Sequential access not allowed"},
    {10270, 10270, "No matching key and record number found"},
    {10275, 10275, "No matching reference found"},
    {10280, 10280, "Index empty"},
    {10285, 10285, "Index empty"},
    {10306, 10306, "Too many Fileblock accesses"},
    {10310, 10310, "Network initialization error"},
    {10315, 10315, "Network exit error"},
    {10322, 10323, "Close of Fileblock not possible because of a non-removeable lock"},
    {10330, 10330, "Fileblock lock attempt failed"},
    {10332, 10332, "Fileblock readlock attempt failed"},
    {10335, 10335, "Record lock attempt failed"},
    {10337, 10337, "Record lock attempt failed because of insufficient memory"},
    {10340, 10342, "Fileblock unlock attempt failed"},
    {10345, 10345, "Record unlock attempt failed"},
    {10355, 10355, "A lock prevents the operation"},
    {10390, 10390, "A lock prevents the operation"},
    {10397, 10397, "A lock prevents the operation"},
    {10399, 10399, "A lock prevents the operation"},
    {10360, 10360, "No repair during open, because theFileblock is not exclusively used"},
    {10398, 10398, "Fileblock must be locked"},
    {10410, 10410, "Data file not found"},
    {10411, 10411, "Insufficient heap space for work buffers"},
    {10412, 10412, "Record section length exceeds 64K"},
    {10415, 10415, "Too much records"},
    {10420, 10420, "Relative position or scale invalid"},
    {10425, 10425, "Relative position or scale invalid"},
    {10430, 10430, "No repair in read only mode"},
    {10435, 10435, "Tree page greater than 16k"},
    {10440, 10440, "No creating of dialog file in read only mode"},
    {10445, 10445, "Invalid Fileblock"},
    {10446, 10446, "Recursive call of Dendrix"},
    {10450, 10450, "Initialization already done"},
    {10455, 10455, "Initialization not yet done"},
    {10460, 10460, "Reorganization aborted"},
    {10465, 10465, "Data and save file exist simultaneously"},
    {10470, 10470, "Error while building a key"},
    {10475, 10475, "Error while restructing the data record"},
    {10480, 10480, "Fileblock cannot be opened in net mode"},
};

// Kind 2 holds single codes only.
constexpr std::array<int16_t, 12> LockedCodes = {9900,  10065, 10110, 10306, 10330, 10332,
                                                 10335, 10355, 10360, 10390, 10397, 10399};

}  // namespace

void ClearEngineStatus() {
    EngineStatus = true;
    EngineErrorCode = 0;
    FirstDosError = 0;
    FirstDosFunction = 0;
    DriveNotReadyFlag = false;
    AccessFailedFlag = false;
    // A critical error of a call made outside the engine fails no engine call.
    PendingIoResult = 0;
}

uint8_t RunTimeCriticalError(uint8_t Code, uint16_t) {
    PendingIoResult = int16_t(150 + Code);
    return 3;  // fail
}

void SaveEngineStatus(EngineStatusBlock& Block) {
    Block.EngineStatus = EngineStatus;
    Block.EngineErrorCode = EngineErrorCode;
    Block.FirstDosError = FirstDosError;
    Block.FirstDosFunction = FirstDosFunction;
}

void RestoreEngineStatus(const EngineStatusBlock& Block) {
    EngineStatus = Block.EngineStatus;
    EngineErrorCode = Block.EngineErrorCode;
    FirstDosError = Block.FirstDosError;
    FirstDosFunction = Block.FirstDosFunction;
}

void SetEngineError(int16_t Code) {
    EngineStatus = false;
    EngineErrorCode = Code;
}

void NoteDosFunction(uint16_t Function) {
    if (FirstDosError == 0) FirstDosFunction = Function;
}

void NoteDosError(uint16_t Error) {
    if (FirstDosError == 0) FirstDosError = Error;
}

bool CheckCriticalError() {
    bool notReady = DriveNotReadyFlag;
    if (!notReady) {
        // Reading the pending result clears it.
        notReady = PendingIoResult == IoDriveNotReady;
        PendingIoResult = 0;
    }
    if (notReady) {
        DriveNotReadyFlag = false;
        AccessFailedFlag = false;
        SetEngineError(DriveNotReady);
        return true;
    }
    if (AccessFailedFlag) {
        AccessFailedFlag = false;
        SetEngineError(AccessNotPossible);
        return true;
    }
    return false;
}

platform::Text255 EngineErrorText(int16_t Code) {
    platform::Text255 text;
    if (ErrorTextLanguage != 2) return text;
    if (Code >= 9500 && Code <= 9899) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "DOS error code <%d>", Code - 9500);
        text.Assign(buf);
        return text;
    }
    for (const EngineErrorRow& row : Rows) {
        if (Code >= row.From && Code <= row.To) {
            text.Assign(row.Text);
            break;
        }
    }
    return text;
}

uint16_t EngineErrorKindOf(int16_t Code) {
    if (Code == 0) return ErrorKindNone;
    if (Code == 9903 || (Code >= 10200 && Code <= 10299) || Code == 10410) return ErrorKindNotFound;
    for (int16_t c : LockedCodes)
        if (c == Code) return ErrorKindLocked;
    if (Code >= 10001 && Code <= 10009) return ErrorKindSaveMode;
    return ErrorKindOther;
}

uint16_t EngineErrorKind() { return EngineErrorKindOf(EngineErrorCode); }

std::span<const EngineErrorRow> EngineErrorTable() { return Rows; }
