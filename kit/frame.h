// Window frames: line characters and colours, headers, hot spots, scroll
// bars, shadows and size limits. Frame coordinates are 1-based with (1, 1)
// at the top-left corner of the frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kit/colors.h"
#include "kit/scrollbar.h"

namespace kit {

// Frame regions (where a cell lies) and frame sides.
enum FrameRegion : uint8_t {
  frTL = 0,
  frBL = 1,
  frTR = 2,
  frBR = 3,  // corners
  frTT = 4,
  frBB = 5,
  frLL = 6,
  frRR = 7,       // top, bottom, left, right bars
  frInside = 8,   // the interior
  frOutside = 9,  // not in the window
};

enum HotSpotCode : uint8_t {
  hsNone = 0,
  hsUpArrow = 1,
  hsDownArrow = 2,
  hsLeftArrow = 3,
  hsRightArrow = 4,
  hsScrollBar = 5,
  hsDragBar = 7,
  hsResize = 8,
  hsZoom = 9,
  hsClose = 10,  // the window's CmdQuit
  hsUser = 16,   // program codes up to 255
};

struct FrameChars {
  uint8_t tl, bl, tr, br, top, bottom, left, right;
};
constexpr FrameChars SingleFrame{0xDA, 0xC0, 0xBF, 0xD9, 0xC4, 0xC4, 0xB3, 0xB3};
constexpr FrameChars DoubleFrame{0xC9, 0xC8, 0xBB, 0xBC, 0xCD, 0xCD, 0xBA, 0xBA};

// Where a header or hot spot sits. For the corner-relative places, (0, 0)
// is the corner cell itself: hpCustom (1, 0) is the second cell of the top
// line, hpFromTopRight (0, 0) the top-right corner, (-1, 0) the cell left of
// it, hpFromBottomRight (0, -1) the right side's last cell above the corner.
enum HeaderPos : uint8_t {
  hpCustom = 0,     // (dx, dy) from the top-left corner
  hpTopLeft = 1,    // top line from column 2 + dx
  hpTopRight = 2,   // top line, ending at the column before the corner (- dx)
  hpTopCenter = 3,  // centred on the top line (+ dx)
  hpBottomLeft = 4,
  hpBottomRight = 5,
  hpBottomCenter = 6,
  hpFromTopRight = 7,     // (dx, dy) from the top-right corner (dx <= 0 goes left)
  hpFromBottomLeft = 8,   // (dx, dy) from the bottom-left corner (dy <= 0 goes up)
  hpFromBottomRight = 9,  // (dx, dy) from the bottom-right corner
};

constexpr uint8_t NoHeader = 255;

struct FrameHeader {
  std::string text;  // CP437
  HeaderPos pos = hpTopCenter;
  int dx = 0, dy = 0;
  ColorPair colors{};
  bool ownColors = false;  // else the frame's header colours
  bool hidden = false;
};

struct HotSpot {
  uint8_t code = 0;
  HeaderPos anchor = hpCustom;  // only the corner-relative anchors are used
  int dx = 0, dy = 0;
  int width = 1, height = 1;
  int side = -1;  // frTT..frRR: the whole side (drag bar)
};

// Something a frame draws onto (the window's image), in frame coordinates.
class FrameCanvas {
 public:
  virtual ~FrameCanvas() = default;
  virtual int FrameWidth() const = 0;
  virtual int FrameHeight() const = 0;
  virtual void PutFrameCell(int col, int row, uint8_t ch, uint8_t attr) = 0;
};

class WindowFrame {
 public:
  WindowFrame();
  std::unique_ptr<WindowFrame> CreateCopy() const;  // null when out of memory

  void SetChars(const FrameChars& chars) { chars_ = chars; }
  const FrameChars& Chars() const { return chars_; }
  void SetFrameColors(ColorPair colors) { frameColors_ = colors; }
  ColorPair FrameColors() const { return frameColors_; }
  void SetHeaderColors(ColorPair colors) { headerColors_ = colors; }
  ColorPair HeaderColors() const { return headerColors_; }
  // Shading: the top-right corner, right side, bottom-right corner and
  // bottom line in these colours, the rest in the frame colours.
  void SetShade(ColorPair colors) {
    shade_ = colors;
    shaded_ = true;
  }
  void ClearShade() { shaded_ = false; }
  bool Shaded() const { return shaded_; }
  ColorPair ShadeColors() const { return shade_; }

  // Headers: the index of the new header, NoHeader when out of room.
  uint8_t PutHeader(std::string_view text, HeaderPos pos, int dx = 0, int dy = 0);
  uint8_t PutHeader(std::string_view text, HeaderPos pos, int dx, int dy, ColorPair colors);
  // The same; kept for the callers' name.
  uint8_t PutPlainHeader(std::string_view text, HeaderPos pos) { return PutHeader(text, pos); }
  // Changes the text; true when the new text is shorter, so the whole frame
  // must be redrawn to clear the old one.
  bool ChangeHeaderText(uint8_t index, std::string_view text);
  void SetHeaderPlace(uint8_t index, HeaderPos pos, int dx, int dy);
  void SetHeaderColors(uint8_t index, ColorPair colors);
  void SetHeaderHidden(uint8_t index, bool hidden);
  FrameHeader* Header(uint8_t index);
  size_t HeaderCount() const { return headers_.size(); }
  void RemoveHeaders() { headers_.clear(); }

  // Hot spots; the code of a cell is that of the last spot added there,
  // side spots (drag bars) counting only where no other spot is.
  void PutHotSpot(uint8_t code, int col, int row, int width = 1, int height = 1);
  void PutHotSpotAt(uint8_t code, HeaderPos anchor, int dx, int dy, int width = 1, int height = 1);
  void PutSideHotSpot(uint8_t code, FrameRegion side);  // e.g. frTT as drag bar
  void SetHotSpotPlace(size_t index, int col, int row);
  size_t HotSpotCount() const { return hotSpots_.size(); }
  HotSpot* HotSpotAt(size_t index);
  void RemoveHotSpots() { hotSpots_.clear(); }
  // The hot spot at a frame cell of a frame of this size (hsNone when none).
  uint8_t HotSpotCodeAt(int col, int row, int width, int height) const;

  // Scroll bars on a side (frRR vertical, frBB horizontal; frLL, frTT too).
  ScrollBar* AddScrollBar(FrameRegion side);
  ScrollBar* Bar(FrameRegion side);
  const ScrollBar* Bar(FrameRegion side) const;
  void RemoveScrollBars() { bars_.clear(); }

  // Shadow: two columns right and one row below, darkened to ShadowAttr.
  void SetShadow(bool on) { shadow_ = on; }
  bool HasShadow() const { return shadow_; }

  // Size limits of the frame (width, height in cells, border included).
  void SetFrameLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);
  void GetFrameLimits(int& minWidth, int& minHeight, int& maxWidth, int& maxHeight) const;
  // Where the frame may be placed (screen cells its corners stay within).
  void SetPositionLimits(int minX, int minY, int maxX, int maxY);
  void GetPositionLimits(int& minX, int& minY, int& maxX, int& maxY) const;
  bool HasPositionLimits() const { return hasPosLimits_; }

  // Draws the lines, the scroll bars and the headers, in that order.
  void Draw(FrameCanvas& canvas, bool colorScreen = true) const;
  void DrawHeader(FrameCanvas& canvas, uint8_t index) const;

  // Place of a header or anchored spot in a frame of this size.
  static void Place(HeaderPos pos, int dx, int dy, int length, int width, int height, int& col, int& row);

 private:
  FrameChars chars_ = SingleFrame;
  ColorPair frameColors_{0x1F, 0x0F};
  ColorPair headerColors_{0x1E, 0x70};
  ColorPair shade_{0x17, 0x07};
  bool shaded_ = false;
  bool shadow_ = false;
  std::vector<FrameHeader> headers_;
  std::vector<HotSpot> hotSpots_;
  std::vector<ScrollBar> bars_;
  int minW_ = 3, minH_ = 3, maxW_ = 255, maxH_ = 255;
  bool hasPosLimits_ = false;
  int pminX_ = 1, pminY_ = 1, pmaxX_ = 255, pmaxY_ = 255;
};

}  // namespace kit
