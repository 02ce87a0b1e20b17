/*
 * Turns settings into "key=value" text lines and back. ReadSettings puts the defaults in place,
 * then passes the file's lines to ApplySettingsLine, which offers each one to the parsers in turn
 * until one claims its key. SettingsFileLines builds the text for WriteSettings, which
 * ReadSettings also calls when there is no file. The functions work on the record and delay passed
 * in, so Settings and ExplodeDelay change only when a caller hands them over.
 */
#include "app/settings.h"
#include "app/status.h"
#include "app/textfiles.h"
#include "kit/fileutil.h"
#include "platform/core/textutil.h"

#include "app/messages.h"

namespace app {

const char* const SettingsFileName = "VESMARA.INI";
const char* const SettingsMissingTitle = "Information";
const char* const SettingsMissingText =
    "The file VESMARA.INI could not be found!  Vesmara will create a new one for you.";

SettingsRecord Settings;
uint16_t ExplodeDelay = InitialExplodeDelay;

namespace {

// A value holds up to 255 characters; lines are read long enough for the
// longest key and such a value, so that a file name is never cut short.
constexpr std::size_t MaxValue = 255;
// One more, so that a value too long is seen as such.
constexpr std::size_t MaxLine = MaxValue + 20 + 1;  // "StartupDatabaseFile="

// The key carries its "=", so "TitleBar=" and the line "TitleBar=Books" give "Books", while a line
// of "TitleBar" alone does not match. On a mismatch value is left as it was.
bool Value(const std::string& key, const std::string& line, std::string& value) {
  if (!platform::StartsWith(line, key)) return false;
  value = line.substr(key.size());
  return true;
}

}  // namespace

void DefaultSettings(SettingsRecord& s) { s = SettingsRecord{}; }

bool ParseBoolSetting(const std::string& key, const std::string& line, bool& target, int mode) {
  std::string v;
  if (!Value(key, line, v)) return false;
  v = platform::UpperText(v);
  // The modes differ in what an unknown or empty word means: "UseSaveMode=maybe" gives true in
  // mode 1 and false in mode 0.
  if (mode == 1)
    target = !(v == "FALSE" || v == "NO");
  else
    target = v == "TRUE" || v == "YES";
  return true;
}

bool ParseTextSetting(const std::string& key, const std::string& line, std::string& target) {
  std::string v;
  if (!Value(key, line, v)) return false;
  if (v.size() > MaxValue) v.resize(MaxValue);
  if (!v.empty()) target = v;
  return true;
}

bool ParseUpperTextSetting(const std::string& key, const std::string& line, std::string& target) {
  std::string v;
  if (!Value(key, line, v)) return false;
  // A name too long to hold is refused rather than cut to another name.
  if (!v.empty() && v.size() <= MaxValue) target = v;
  // Runs after a refusal too, so the name that stays is also brought to upper case.
  target = platform::UpperText(target);
  return true;
}

bool ParseIntSetting(const std::string& key, const std::string& line, uint16_t& target) {
  std::string v;
  if (!Value(key, line, v)) return false;
  if (v.empty()) return true;
  uint16_t n = 0;
  int pos = 0;
  if (platform::TextToSixteenBits(v, n, pos)) target = n;
  return true;
}

bool ParseNetworkType(const std::string& key, const std::string& line, uint8_t& target) {
  std::string v;
  if (!Value(key, line, v)) return false;
  v = platform::UpperText(v);
  // Unlike the text and number parsers, this one keeps nothing of the old value: an empty or
  // misspelt name sets 0.
  target = v == "NOVELL" ? 1 : v == "MSNET" ? 2 : 0;
  return true;
}

void ApplySettingsLine(const std::string& raw, SettingsRecord& s, uint16_t& explodeDelay) {
  std::string line = platform::TrimBlanks(raw);
  // A parser's true ends the chain even if it refused the value, so the limit below is also
  // applied to a value left unchanged. "ExplodeDelay=5000" becomes 999.
  if (ParseIntSetting("ExplodeDelay=", line, explodeDelay)) {
    if (explodeDelay > MaxExplodeDelay) explodeDelay = MaxExplodeDelay;
  } else if (ParseNetworkType("NetworkType=", line, s.NetworkType)) {
  } else if (ParseIntSetting("RefreshDelay=", line, s.RefreshDelay)) {
    if (s.RefreshDelay == 0) s.RefreshDelay = 1;
    if (s.RefreshDelay > MaxRefreshDelay) s.RefreshDelay = MaxRefreshDelay;
  } else if (ParseUpperTextSetting("StartupDatabaseFile=", line, s.StartupDatabaseFile)) {
  } else if (ParseTextSetting("TitleBar=", line, s.TitleBar)) {
  } else if (ParseBoolSetting("UseFieldDelimiters=", line, s.UseFieldDelimiters, 1)) {
  } else {
    ParseBoolSetting("UseSaveMode=", line, s.UseSaveMode, 1);
  }
}

// OneLine matters for the two free texts: a line break inside one would make its rest a line of
// its own, which could then be read as another key.
std::vector<std::string> SettingsFileLines(const SettingsRecord& s, uint16_t explodeDelay, const std::string& version) {
  const char* network = s.NetworkType == 1 ? "NOVELL" : s.NetworkType == 2 ? "MSNET" : "NONET";
  return {
      "INIVersion=" + version,
      "",
      "[OPTIONS]",
      "TitleBar=" + platform::OneLine(s.TitleBar),
      "UseSaveMode=" + platform::UpperText(platform::BooleanText(s.UseSaveMode)),
      std::string("NetworkType=") + network,
      "RefreshDelay=" + platform::IntegerText(s.RefreshDelay),
      "ExplodeDelay=" + platform::IntegerText(explodeDelay),
      "StartupDatabaseFile=" + platform::OneLine(s.StartupDatabaseFile),
      "UseFieldDelimiters=" + platform::UpperText(platform::BooleanText(s.UseFieldDelimiters)),
  };
}

AppStatus WriteSettings(const std::string& path, const SettingsRecord& s, uint16_t explodeDelay,
                        const std::string& version) {
  return WriteTextFileReplacing(path, SettingsFileLines(s, explodeDelay, version));
}

AppStatus ReadSettings(const std::string& path, SettingsRecord& s, uint16_t& explodeDelay, const std::string& version,
                       bool* created) {
  if (created != nullptr) *created = false;
  // Done before the file is looked at: a key the file lacks keeps its default, and a failed read
  // leaves the record at its defaults. explodeDelay is not reset and keeps the caller's value.
  DefaultSettings(s);
  if (!kit::FileExists(path)) {
    Say(SettingsMissingTitle, SettingsMissingText);
    if (created != nullptr) *created = true;
    return WriteSettings(path, s, explodeDelay, version);
  }
  std::vector<std::string> lines;
  AppStatus st = ReadTextLines(path, lines, MaxLine);
  if (!st.Ok()) return st;
  for (const std::string& line : lines) ApplySettingsLine(line, s, explodeDelay);
  return AppStatus::Success();
}

}  // namespace app
