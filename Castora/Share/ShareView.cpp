/*
 * The share sheet reads the configured target names once, while it is built, and lays one tile per
 * target across a white 150-point panel at its bottom. Three routes call the same drop animation:
 * a tile after it shares, the cancel button, and a tap anywhere on the sheet.
 */
#include "Castora/Share/ShareView.h"

#include "Castora/Main/Common/CustomInfo.h"
#include "Castora/Share/ShareModel.h"
#include "platform/foundation/LocalizedStrings.h"

using namespace ui;

// Only string entries "weixin friends" (type 0) and "weixin moments" (type 1) are kept; entries
// that are not strings are skipped.
std::vector<int> ShareView::sharePlatforms() {
  std::vector<int> out;
  for (const auto& v : CustomInfo::arrayValue("SharePlaforms")) {
    const std::string* name = v.asString();
    if (!name) continue;
    if (*name == "weixin friends") out.push_back(0);
    else if (*name == "weixin moments") out.push_back(1);
  }
  return out;
}

ShareView::ShareView(Rect frame) : View(frame) {
  setAccessibilityIdentifier("ShareView");
  // The panel hugs the bottom edge, so a sheet 568 points tall puts it at y 418.
  panel_ = std::make_shared<View>(Rect{0, frame.height() - 150, 320, 150});
  panel_->setBackgroundColor(Color::white(1));
  addSubview(panel_);
  auto types = sharePlatforms();
  for (std::size_t i = 0; i < types.size(); ++i) {
    // Tiles are 160 points apart: the first at x 20, the second at x 180.
    auto tile = std::make_shared<ShareModel>(Rect{20 + 160.0 * static_cast<double>(i), 10, 120, 70});
    tile->shareType = types[i];
    tile->initialization();
    panel_->addSubview(tile);
    tiles_.push_back(tile);
  }
  // The cancel button fills the panel's bottom 50 points, below the 10 to 80 band the tiles use.
  cancel_ = std::make_shared<Button>(Rect{0, 100, 320, 50});
  cancel_->setBackgroundColor(Color::rgb(211, 211, 211));
  cancel_->setTitle(platform::localized("BUTTON_CANCEL_TITLE"));
  cancel_->setTitleColor(Color::white(0.2));
  cancel_->setAccessibilityIdentifier("share_cancel");
  cancel_->addTarget(this, TouchUpInside, [this](Control&) { shareViewDrop(); });
  panel_->addSubview(cancel_);
  tap_ = std::make_shared<TapGestureRecognizer>();
  // The tiles and the cancel button keep their own taps.
  tap_->setCancelsTouchesInView(false);
  tap_->addTarget(this, [this](GestureRecognizer& g) {
    // The sheet only closes once the tap has ended, not at its earlier states.
    if (g.state() != GestureState::Ended) return;
    shareViewDrop();
  });
  addGestureRecognizer(tap_);
}

void ShareView::shareViewDrop() {
  View::animate(0.5, [this] {
    Rect f = frame();
    // Only y changes, to the sheet's own height; the sheet stays in its parent after the
    // animation.
    setFrame({f.x(), f.height(), f.width(), f.height()});
  });
}
