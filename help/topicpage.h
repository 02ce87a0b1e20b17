// The paged help window: a topic cut into pages at page breaks or when the window is
// full; PgUp and PgDn turn pages, the arrows and Tab move the selection between the
// page's cross-references, and Enter or a second click follows the selected one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "help/helpwindow.h"

namespace help {

constexpr int MaxTopicPages = 20;
constexpr int MaxTopicXrefs = 50;

struct XrefPlace {
  uint8_t Page = 0;
  uint8_t Row = 0;      // 0 = the page's first row
  uint8_t Column = 0;   // from the interior's left edge; text starts at the margin
  uint16_t Offset = 0;  // first character of the visible text
  uint16_t Target = 0;
};

class TopicPageWindow : public HelpWindow {
 public:
  // Interior bounds; x2 = 0 takes the help file's text width. Null with the error in
  // platform::LastCreateError().
  static std::unique_ptr<TopicPageWindow> Create(int x1, int y1, int x2, int y2, const kit::ColorScheme& colors,
                                                 uint32_t options, const std::string& fileName, kit::PickLayout layout,
                                                 uint16_t helpOptions);

  int SelectedXrefTopic() override;
  uint16_t PushTopicAt(uint16_t topic, uint16_t offset, uint16_t column) override;
  void UpdateScrollRanges() override;
  void UpdateSliders() override;
  void SelectTopic(uint16_t topic) override;
  void PushTopic(uint16_t topic) override;
  void PushPosition() override;
  void PopPosition() override;
  void DrawTopic() override;
  void InvalidateView() override { drawnPage_ = 0; }
  bool UpdateView() override;
  bool TopicCommand() override { return PageCommand(); }

  int CurrentPage() const { return currentPage_; }
  int PageCount() const { return pageCount_; }
  int SelectedXref() const { return selected_; }
  int XrefCount() const { return xrefCount_; }
  const XrefPlace& Xref(int n) const { return xrefs_[n - 1]; }

 private:
  struct HistoryEntry {
    uint16_t topic;
    uint8_t page;
    uint8_t selected;
  };

  void LayoutPages();
  uint32_t PageEnd() const;
  int FirstXrefOnPage() const;
  void DrawXref(int n);
  bool XrefAt(int n, int column, int row) const;
  int XrefAtPosition(int column, int row) const;
  bool StepXref(int delta);
  void SelectNextXref(int delta);
  void SelectXrefVertically(int delta);
  bool FollowXref();
  void GoToPage(int page);
  bool PageCommand();
  bool PageMouseCommand();
  void PlaceCursorOnSelection();

  int currentPage_ = 1;
  int drawnPage_ = 0;
  int pageCount_ = 0;
  int selected_ = 0;
  int xrefCount_ = 0;
  int layoutHeight_ = 0;
  TextPosition pages_[MaxTopicPages];
  XrefPlace xrefs_[MaxTopicXrefs];
};

}  // namespace help
