/*
 * Builds a single colour scheme on first request and hands out that same constant object from then
 * on, so a caller that wants other colours changes a copy. In each pair the colour attribute comes
 * first and the mono one second.
 */
#include "kit/colors.h"

namespace kit {

namespace {
ColorScheme MakeDefault() {
  ColorScheme s;
  // Roles with no line of their own below, such as scAltItem, keep this pair instead of
  // ColorPair's 07h.
  for (auto& p : s.pairs) p = ColorPair{0x1E, 0x07};
  s[scText] = {0x1E, 0x07};
  s[scHighlight] = {0x1F, 0x0F};
  s[scFrameDefault] = {0x1F, 0x0F};
  s[scHeader] = {0x1F, 0x70};
  s[scShadowPair] = {0x08, 0x08};
  s[scSelected] = {0x70, 0x70};
  s[scPrompt] = {0x1B, 0x07};
  s[scList] = {0x1E, 0x07};
  s[scScrollBar] = {0x13, 0x07};
  s[scSlider] = {0x1F, 0x70};
  s[scHotSpot] = {0x1B, 0x0F};
  s[scBlock] = {0x3F, 0x70};
  s[scMarker] = {0x1F, 0x0F};
  s[scUnselectable] = {0x17, 0x07};
  s[scHotChar] = {0x1F, 0x0F};
  s[scSelectedHotChar] = {0x7F, 0x78};
  s[scField] = {0x70, 0x70};
  s[scMarkedField] = {0x4F, 0x0F};
  s[scCloseMark] = {0x1A, 0x0F};
  s[scFrameShade] = {0x17, 0x07};
  s[scFrame] = {0x1F, 0x0F};
  // The fill above does not reach the dialog pairs, so all sixteen are set one by one.
  DialogColorSet& d = s.dialog;
  d[dcPrompt] = {0x70, 0x07};
  d[dcSelectedPrompt] = {0x7F, 0x0F};
  d[dcPromptHot] = {0x7E, 0x0F};
  d[dcField] = {0x1F, 0x70};
  d[dcSelectedField] = {0x3F, 0x70};
  d[dcProtectedField] = {0x78, 0x07};
  d[dcButton] = {0x20, 0x70};
  d[dcDefaultButton] = {0x2B, 0x70};
  d[dcSelectedButton] = {0x2F, 0x7F};
  d[dcButtonHot] = {0x2E, 0x0F};
  d[dcCluster] = {0x70, 0x07};
  d[dcSelectedCluster] = {0x7F, 0x0F};
  d[dcClusterHot] = {0x7E, 0x0F};
  d[dcShadowedButton] = {0x70, 0x07};
  d[dcBlanked] = {0x70, 0x07};
  d[dcSpare] = {0x70, 0x07};
  return s;
}
}  // namespace

const ColorScheme& DefaultColorScheme() {
  static const ColorScheme scheme = MakeDefault();
  return scheme;
}

}  // namespace kit
