/*
 * Declares the scrolling views and the table built on them. ScrollView keeps its content offset as
 * the origin of its bounds, so changing the offset shifts where its subviews appear. It handles
 * drags through its own pan recognizer and timed motion through a timer, and reports both to a
 * plain ScrollViewDelegate pointer. TableView caches row positions per section and maps visible
 * index paths to cells. It keeps unused cells in pools keyed by reuse identifier, and re-lays its
 * cells through the contentOffsetChanged hook whenever the offset moves. TableViewDelegate extends
 * the scroll delegate, so one object can receive both kinds of events.
 */
#pragma once

// Scroll views (dragging, paging, deceleration and animated offsets on the
// main loop's clock) and table views (sections, rows, reuse identifiers,
// visible range, selection).
//
// Delegate order of a drag: willBeginDragging, didScroll at each step,
// willEndDragging (velocity in points per millisecond, target offset that the
// delegate may change), didEndDragging(decelerate); when it decelerates:
// willBeginDecelerating, didScroll at each step, didEndDecelerating.
// Delegates are plain pointers: an owner that goes away clears them.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/Timer.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Gestures.h"
#include "platform/ui/View.h"

namespace ui {

class ScrollView;

// Every method has an empty default body, so a delegate overrides only the events it cares about.
class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView&) {}
  virtual void scrollViewWillBeginDragging(ScrollView&) {}
  virtual void scrollViewWillEndDragging(ScrollView&, Point /*velocity*/, Point* /*targetContentOffset*/) {}
  virtual void scrollViewDidEndDragging(ScrollView&, bool /*decelerate*/) {}
  virtual void scrollViewWillBeginDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndDecelerating(ScrollView&) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView&) {}
};

class ScrollView : public View {
 public:
  ScrollView();
  explicit ScrollView(Rect frame);
  ~ScrollView() override;
  const char* className() const override { return "ScrollView"; }

  Size contentSize() const { return contentSize_; }
  virtual void setContentSize(Size s);
  // The offset is the bounds origin. View::toSuperview subtracts that origin, so an offset of (0,
  // 100) draws the content 100 points higher.
  Point contentOffset() const { return bounds().origin; }
  void setContentOffset(Point p, bool animated = false);
  EdgeInsets contentInset;
  bool pagingEnabled = false;
  bool bounces = true;
  bool alwaysBounceVertical = false, alwaysBounceHorizontal = false;
  bool scrollEnabled = true;
  bool showsHorizontalScrollIndicator = true, showsVerticalScrollIndicator = true;
  bool scrollsToTop = true;
  ScrollViewDelegate* delegate = nullptr;

  bool isDragging() const { return dragging_; }
  bool isTracking() const { return tracking_; }
  bool isDecelerating() const { return decelerating_; }
  bool isScrollAnimating() const { return animating_; }
  PanGestureRecognizer* panGestureRecognizer() const { return pan_.get(); }
  void scrollRectToVisible(Rect r, bool animated);
  Point maxContentOffset() const;
  Point minContentOffset() const;

  void draw(DrawContext& ctx, Rect rect) override;
  void touchesBegan(const Touches& t) override;
  void touchesEnded(const Touches& t) override;
  void touchesCancelled(const Touches& t) override;

 protected:
  // Every change of the offset, before the delegate's didScroll.
  virtual void contentOffsetChanged() {}
  void notifyDidScroll();

 private:
  void handlePan(PanGestureRecognizer& g);
  // Shares motionFrom_, motionTo_, motionStart_ and motionDuration_ with stopMotion; the flag
  // separates deceleration from an animated offset for isDecelerating and isScrollAnimating.
  void startMotion(Point target, double duration, bool decelerating);
  void stopMotion();
  Point clampOffset(Point p) const;
  bool canScrollX() const;
  bool canScrollY() const;

  Size contentSize_;
  std::shared_ptr<PanGestureRecognizer> pan_;
  Point dragStart_;
  bool dragging_ = false, tracking_ = false, decelerating_ = false, animating_ = false;
  std::shared_ptr<platform::Timer> motion_;
  Point motionFrom_, motionTo_;
  double motionStart_ = 0, motionDuration_ = 0;
};

// Identifies a row by section and row, both counted from zero.
struct IndexPath {
  int section = 0, row = 0;
  // The defaulted comparison orders by section first, then by row, in member order. For example
  // {0, 5} comes before {1, 0}. That order is what lets IndexPath key the visible_ map.
  auto operator<=>(const IndexPath&) const = default;
};

enum class CellSelectionStyle { None, Blue, Gray };

class TableViewCell : public View {
 public:
  // The reuse identifier is stored as given; an empty one is allowed.
  explicit TableViewCell(std::string reuseIdentifier = {}, int style = 0);
  const char* className() const override { return "TableViewCell"; }
  const std::string& reuseIdentifier() const { return reuseId_; }
  // The content view is owned by the cell through content_. The raw pointer stays valid only while
  // the cell holds it.
  View* contentView() const { return content_.get(); }
  std::shared_ptr<View> contentViewShared() const { return content_; }
  Label* textLabel();
  Label* detailTextLabel();
  ImageView* imageView();
  CellSelectionStyle selectionStyle = CellSelectionStyle::Blue;
  bool isSelected() const { return selected_; }
  void setSelected(bool s, bool animated = false);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h);
  std::shared_ptr<View> backgroundView;
  // Empty hook that subclasses override to reset per-row state.
  virtual void prepareForReuse() {}
  void layoutSubviews() override;
  void draw(DrawContext& ctx, Rect rect) override;

 private:
  std::string reuseId_;
  int style_;
  std::shared_ptr<View> content_;
  std::shared_ptr<Label> text_, detail_;
  std::shared_ptr<ImageView> image_;
  bool selected_ = false, highlighted_ = false;
};

class TableView;

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  // Without an override, a table has exactly one section.
  virtual int numberOfSectionsInTableView(TableView&) { return 1; }
  virtual int numberOfRowsInSection(TableView&, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath ip) = 0;
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // A negative height means the table's rowHeight.
  virtual double heightForRowAtIndexPath(TableView&, IndexPath) { return -1; }
  virtual void didSelectRowAtIndexPath(TableView&, IndexPath) {}
  virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
};

enum class TableScrollPosition { None, Top, Middle, Bottom };

class TableView : public ScrollView {
 public:
  explicit TableView(Rect frame = {}, int style = 0);
  const char* className() const override { return "TableView"; }
  TableViewDataSource* dataSource = nullptr;
  // Setting the table delegate also makes it the scroll delegate.
  void setTableDelegate(TableViewDelegate* d) { tableDelegate_ = d, delegate = d; }
  TableViewDelegate* tableDelegate() const { return tableDelegate_; }
  double rowHeight = 44;
  bool separatorLines = true;
  Color separatorColor = Color::white(0.86);
  bool allowsSelection = true;
  void setTableHeaderView(std::shared_ptr<View> v);
  std::shared_ptr<View> tableHeaderView() const { return header_; }
  void setTableFooterView(std::shared_ptr<View> v);

  void reloadData();
  std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& id);
  // Counts the cached position lists in rows_, so it reflects the last row computation, not a
  // fresh query of the data source.
  int numberOfSections() const { return static_cast<int>(rows_.size()); }
  int numberOfRowsInSection(int s) const;
  Rect rectForRowAtIndexPath(IndexPath ip) const;
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath ip) const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
  void scrollToRowAtIndexPath(IndexPath ip, TableScrollPosition pos, bool animated);
  void selectRowAtIndexPath(IndexPath ip, bool animated);
  void deselectRowAtIndexPath(IndexPath ip, bool animated);
  // Empty when no row is selected.
  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  std::size_t reusePoolSize() const;
  std::size_t cellsMade() const { return made_; }

  void layoutSubviews() override;
  void setFrame(Rect f) override;
  void touchesBegan(const Touches& t) override;
  void touchesEnded(const Touches& t) override;
  void touchesCancelled(const Touches& t) override;
  void draw(DrawContext& ctx, Rect rect) override;

 protected:
  // Every offset change re-lays the cells, so the visible set follows scrolling.
  void contentOffsetChanged() override { layoutCells(); }

 private:
  void computeRows();
  void layoutCells();
  // For example, three rows of 44 starting at y 0 give {0, 44, 88, 132}. A row's height is the
  // difference between neighbouring entries.
  std::vector<std::vector<double>> rows_;  // y of each row, per section, plus the end
  // Cells on screen, ordered by IndexPath's comparison.
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  // Cells off screen, grouped by reuse identifier, for dequeueReusableCellWithIdentifier to hand
  // back.
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  TableViewDelegate* tableDelegate_ = nullptr;
  std::shared_ptr<View> header_, footer_;
  std::optional<IndexPath> selected_, pressed_;
  std::size_t made_ = 0;
  bool loaded_ = false;
};

}  // namespace ui
