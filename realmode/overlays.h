// The overlay start-up of the real-mode program and the overlay manager that it starts.
// The overlay file "VESMARA.OVR" lies next to the program file; the manager opens and
// checks it, and then moves the overlaid code into expanded memory when there is room.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr const char* OverlayFileName = "VESMARA.OVR";

// The overlay file: 8 bytes of signature, format (16 bits), overlaid modules (16 bits),
// bytes of overlaid code (32 bits), then a check word over the 16 bytes before it.
constexpr std::size_t OverlayFileBytes = 20;
constexpr uint16_t OverlayFormat = 1;
constexpr uint16_t OverlaidModules = 25;
constexpr uint32_t OverlaidCodeBytes = 190324;
inline constexpr char OverlaySignature[8] = {'V', 'E', 'S', 'M', 'O', 'V', 'L', 0x1A};

inline uint32_t OverlayCheckWord(const uint8_t* bytes) {
  uint32_t sum = 0x5A5A0000u;
  for (std::size_t i = 0; i < 16; i++) sum = (sum << 5 | sum >> 27) ^ bytes[i];
  return sum;
}

inline std::array<uint8_t, OverlayFileBytes> OverlayFileImage() {
  std::array<uint8_t, OverlayFileBytes> b{};
  for (int i = 0; i < 8; i++) b[i] = uint8_t(OverlaySignature[i]);
  b[8] = uint8_t(OverlayFormat);
  b[9] = uint8_t(OverlayFormat >> 8);
  b[10] = uint8_t(OverlaidModules);
  b[11] = uint8_t(OverlaidModules >> 8);
  for (int i = 0; i < 4; i++) b[12 + i] = uint8_t(OverlaidCodeBytes >> (8 * i));
  const uint32_t check = OverlayCheckWord(b.data());
  for (int i = 0; i < 4; i++) b[16 + i] = uint8_t(check >> (8 * i));
  return b;
}

// Overlay manager results.
constexpr int16_t OvrOk = 0;
constexpr int16_t OvrError = -1;  // no overlay file, or no overlaid code
constexpr int16_t OvrNotFound = -2;
constexpr int16_t OvrIoError = -4;
constexpr int16_t OvrNoEmsDriver = -5;
constexpr int16_t OvrNoEmsMemory = -6;

// Opens and checks the overlay file and keeps it open for the loading.
int16_t OverlayManagerStart(std::string_view path);
// Copies the overlaid code into expanded memory (as many 16 KB pages as it needs) and
// closes the file; the pages go back at the program's exit.
int16_t OverlayManagerUseEms();
// Closes the file and gives the pages back (the manager's exit).
void OverlayManagerStop();
// Expanded-memory pages the manager holds.
uint16_t OverlayEmsPages();

// The overlay file next to the program file.
std::string OverlayFilePathFor(std::string_view programPath);

struct OverlayStartResult {
  int ExitCode = 0;     // 0: the start-up goes on
  std::string Message;  // what ends the program, without its line end
};
// The start-up's decisions without ending the program.
OverlayStartResult CheckOverlayStart(std::string_view programPath);
// Returns only when the overlays can be loaded; otherwise the screen is cleared, the
// message stays on it and the program ends with code 1.
void StartOverlays(std::string_view programPath);
