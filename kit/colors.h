// Colour attributes and colour schemes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kit {

// One attribute as a (colour, mono) pair; the screen's colour/mono choice
// picks one of the two when drawing.
struct ColorPair {
  uint8_t color = 0x07;
  uint8_t mono = 0x07;
  constexpr bool operator==(const ColorPair&) const = default;
};

constexpr int ColorSchemePairs = 46;
constexpr int DialogColorPairs = 16;

// Colours of dialog controls; a scheme carries one, and dialogs take it
// separately. Roles are the indices below.
struct DialogColorSet {
  std::array<ColorPair, DialogColorPairs> pairs{};
  ColorPair& operator[](int i) { return pairs[static_cast<size_t>(i)]; }
  const ColorPair& operator[](int i) const { return pairs[static_cast<size_t>(i)]; }
};

// Roles of the dialog colour pairs.
enum DialogColorRole : int {
  dcPrompt = 0,            // prompt text
  dcSelectedPrompt = 1,    // prompt of the current control
  dcPromptHot = 2,         // hot character of a prompt
  dcField = 3,             // an edit field
  dcSelectedField = 4,     // the current edit field
  dcProtectedField = 5,    // a field that cannot be selected
  dcButton = 6,            // a push button
  dcDefaultButton = 7,     // the default push button
  dcSelectedButton = 8,    // the current push button
  dcButtonHot = 9,         // hot character on a button
  dcCluster = 10,          // radio buttons and check boxes
  dcSelectedCluster = 11,  // the current cluster item
  dcClusterHot = 12,       // hot character in a cluster item
  dcShadowedButton = 13,   // a button's shadow
  dcBlanked = 14,          // a blanked control's area
  dcSpare = 15,
};

// A scheme: 46 (colour, mono) pairs, copied by value, plus the dialog colours.
struct ColorScheme {
  std::array<ColorPair, ColorSchemePairs> pairs{};
  DialogColorSet dialog{};
  ColorPair& operator[](int i) { return pairs[static_cast<size_t>(i)]; }
  const ColorPair& operator[](int i) const { return pairs[static_cast<size_t>(i)]; }
  // Byte view as the scheme is laid out: pair i is bytes 2i (colour), 2i+1 (mono).
  uint8_t Byte(int index) const {
    const ColorPair& p = pairs[static_cast<size_t>(index / 2)];
    return (index % 2) == 0 ? p.color : p.mono;
  }
};

// The roles of the scheme pairs that the kit itself reads.
enum SchemeRole : int {
  scText = 0,  // window text; CreateRawWindow takes its colour
  scHighlight = 1,
  scFrameDefault = 2,  // frame of a window until its frame colours are set
  scHeader = 3,        // headers and captions
  scShadowPair = 4,
  scSelected = 5,  // cursor row, selected item
  scPrompt = 6,
  scList = 7,  // list items
  scScrollBar = 8,
  scSlider = 9,
  scHotSpot = 10,
  scBlock = 11,   // marked text
  scMarker = 12,  // pick marker
  scUnselectable = 13,
  scAltItem = 14,
  scHotChar = 15,
  scSelectedHotChar = 16,
  scField = 17,  // normal field colour
  scMenuText = 18,
  scMenuSelected = 19,
  scMenuHot = 20,
  scMenuSelectedHot = 21,
  scMenuFrame = 22,
  scMenuHeader = 23,
  scMenuSeparator = 24,
  scHelpText = 25,  // pairs 25..29: help text roles
  scHelpBold = 26,
  scHelpReverse = 27,
  scHelpXref = 28,
  scHelpSelectedXref = 29,
  scMemoText = 30,
  scMemoBlock = 31,
  scMemoStatus = 32,
  scDirEntry = 33,
  scDirDirectory = 34,
  scPickItem = 35,
  scPickSelected = 36,
  scPickMarked = 37,
  scPickHot = 38,
  scEntryField = 39,
  scEntrySelected = 40,
  scEntryPrompt = 41,
  scMarkedField = 42,  // marked field colour
  scCloseMark = 43,    // close-box mark
  scFrameShade = 44,   // shaded frame sides and tees
  scFrame = 45,        // frame
};

// The kit's default scheme (blue windows, grey dialogs); the program keeps
// its own schemes and passes them by address.
const ColorScheme& DefaultColorScheme();

}  // namespace kit
