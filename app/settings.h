// The settings file "VESMARA.INI" in the program directory:
//
//   INIVersion=2.18
//
//   [OPTIONS]
//   TitleBar=, UseSaveMode=, NetworkType=, RefreshDelay=, ExplodeDelay=,
//   StartupDatabaseFile=, UseFieldDelimiters=
//
// The reader ignores the version line, the section line and every line it does
// not know, so keys may stand in any order and any section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/status.h"

namespace app {

struct SettingsRecord {
  uint8_t NetworkType = 0;          // 0 NONET, 1 NOVELL, 2 MSNET
  uint16_t RefreshDelay = 1;        // seconds
  std::string StartupDatabaseFile;  // upper case
  std::string TitleBar;
  bool UseFieldDelimiters = true;
  bool UseSaveMode = true;
};

constexpr uint16_t InitialExplodeDelay = 3;
// The ranges the configuration dialog allows; values read from the file are
// brought into them.
constexpr uint16_t MaxRefreshDelay = 9999;
constexpr uint16_t MaxExplodeDelay = 999;

extern const char* const SettingsFileName;  // "VESMARA.INI"
// The box shown when the file is missing (its title has no blanks around it).
extern const char* const SettingsMissingTitle;
extern const char* const SettingsMissingText;

// The program's settings, and the dialogs' opening delay kept beside them.
extern SettingsRecord Settings;
extern uint16_t ExplodeDelay;

// The defaults; ExplodeDelay is not part of them.
void DefaultSettings(SettingsRecord& s);

// Line parsers: true when the line belongs to key (also when its value was
// refused). The key must stand at the line's first character, in that case.
// Mode 1: false only for "FALSE" or "NO"; mode 0: true only for "TRUE" or "YES".
bool ParseBoolSetting(const std::string& key, const std::string& line, bool& target, int mode = 1);
// An empty value leaves the target unchanged; a value is cut to 255
// characters.
bool ParseTextSetting(const std::string& key, const std::string& line, std::string& target);
// The same, then upper-cased; a value over 255 characters (a file name) is
// refused instead of cut.
bool ParseUpperTextSetting(const std::string& key, const std::string& line, std::string& target);
// Decimal or hexadecimal ("10H", "0x10"); an empty or bad value leaves the
// target unchanged.
bool ParseIntSetting(const std::string& key, const std::string& line, uint16_t& target);
// "NOVELL" 1, "MSNET" 2, anything else 0 (any case).
bool ParseNetworkType(const std::string& key, const std::string& line, uint8_t& target);

// Applies one line of the file (trimmed here).
void ApplySettingsLine(const std::string& line, SettingsRecord& s, uint16_t& explodeDelay);

// The ten lines WriteSettings writes.
std::vector<std::string> SettingsFileLines(const SettingsRecord& s, uint16_t explodeDelay, const std::string& version);

// Writes the whole file anew: a new file renamed over the old one, so a
// failure leaves the old settings. The status carries the run-time I/O error
// number for the caller's exit code.
AppStatus WriteSettings(const std::string& path, const SettingsRecord& s, uint16_t explodeDelay,
                        const std::string& version);

// Defaults first, then the file. When the file is missing (or names a
// directory) the "Information" box is shown through Say and a
// file with the defaults is written; *created tells that this happened.
AppStatus ReadSettings(const std::string& path, SettingsRecord& s, uint16_t& explodeDelay, const std::string& version,
                       bool* created = nullptr);

}  // namespace app
