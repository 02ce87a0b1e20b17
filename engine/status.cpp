#include "engine/status.h"

#include <cstdio>

bool EngineStatus = true;
int16_t EngineErrorCode = 0;
uint16_t FirstDosError = 0;
uint16_t FirstDosFunction = 0;
bool DriveNotReadyFlag = false;
bool AccessFailedFlag = false;
int16_t PendingIoResult = 0;

namespace {

constexpr int16_t IoDriveNotReady = 152;

#define VESMARA_ENGINE_CODE_ROW(Name, From, To, Text, Kind) {From, To, Text, ErrorKind##Kind},
constexpr EngineErrorRow Rows[] = {VESMARA_ENGINE_CODES(VESMARA_ENGINE_CODE_ROW)};
#undef VESMARA_ENGINE_CODE_ROW

const EngineErrorRow* RowOf(int16_t Code) {
    for (const EngineErrorRow& row : Rows)
        if (Code >= row.From && Code <= row.To) return &row;
    return nullptr;
}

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
        SetEngineError(ErrDriveNotReady);
        return true;
    }
    if (AccessFailedFlag) {
        AccessFailedFlag = false;
        SetEngineError(ErrAccess);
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
    if (const EngineErrorRow* row = RowOf(Code)) text.Assign(row->Text);
    return text;
}

uint16_t EngineErrorKindOf(int16_t Code) {
    if (Code == 0) return ErrorKindNone;
    if (const EngineErrorRow* row = RowOf(Code)) return row->Kind;
    if (Code >= FirstKeyNotFoundCode && Code <= LastKeyNotFoundCode) return ErrorKindNotFound;
    return ErrorKindOther;
}

uint16_t EngineErrorKind() { return EngineErrorKindOf(EngineErrorCode); }

std::span<const EngineErrorRow> EngineErrorTable() { return Rows; }
