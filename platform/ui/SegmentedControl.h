#pragma once

// A row of segments with titles; a tap selects one and sends ValueChanged.
// Each segment's title is a label (subview of the control) so callers can
// restyle it; widths follow the content when asked.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"

namespace ui {

class SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;
  explicit SegmentedControl(std::vector<std::string> titles = {});
  const char* className() const override { return "SegmentedControl"; }

  int numberOfSegments() const { return static_cast<int>(labels_.size()); }
  void insertSegment(const std::string& title, int index);
  void setTitle(const std::string& title, int segment);
  std::string titleForSegment(int segment) const;
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int i);
  Color tintColor = Color::rgb(0, 122, 255);
  bool apportionsSegmentWidthsByContent = false;
  Rect segmentFrame(int segment) const;
  Label* labelForSegment(int segment) const;

  void layoutSubviews() override;
  void draw(DrawContext& ctx, Rect rect) override;
  std::string accessibilityText() const override;

 protected:
  void endTracking(Point p) override;

 private:
  std::vector<double> widths() const;
  std::vector<std::shared_ptr<Label>> labels_;
  int selected_ = kNoSegment;
};

}  // namespace ui
