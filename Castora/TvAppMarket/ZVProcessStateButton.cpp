/*
 * A row's action button that switches among four looks and slides its frame so that its right edge
 * stays at the x recorded at construction. The busy look blocks taps and, once the slide ends,
 * spins until another look is set.
 */
#include "Castora/TvAppMarket/ZVProcessStateButton.h"

#include "platform/ui/Graphics.h"

using namespace ui;

ZVProcessStateButton::ZVProcessStateButton(Rect frame) : Button(frame) {
  mNormalImage = Image::named("tvmarket_button_bg")->resizable({18, 18, 18, 18});
  mRunningImage = Image::named("tvmarket_download_stop.png");
  mLoadingImage = Image::named("tvmarket_data_load");
  mRightX = frame.x() + frame.width();
  setTitleColor(Color::white(1));
  titleLabel()->setFont(Font::boldSystem(14));
  setBackgroundImage(mNormalImage);
}

void ZVProcessStateButton::awakeFromNib() { updateState(state_); }

void ZVProcessStateButton::updateState(int look) {
  // An unchanged look returns at once, so repeated calls neither restart the slide nor start a
  // second spin.
  if (look == state_) return;
  state_ = look;
  setUserInteractionEnabled(true);
  Rect f = frame();
  double width = f.height();
  auto titleWidth = [&](const std::string& t) {
    return text::measure(t, titleLabel()->font(), 0, 1).width + 6;
  };
  switch (look) {
    case ProcessButtonInstall:
    case ProcessButtonUninstall: {
      const std::string& t = look == ProcessButtonInstall ? startStateTitle : endStateTitle;
      setBackgroundImage(mNormalImage);
      setImage(nullptr);
      setTitle(t);
      // Text looks size to the measured title plus 6 points; the picture looks use the height as
      // width, so they show square.
      width = titleWidth(t);
      removeAnimation("loadAnimation");
      break;
    }
    case ProcessButtonProgress:
      setBackgroundImage(nullptr);
      setImage(mRunningImage);
      setTitle("");
      width = f.height() + 1;
      removeAnimation("loadAnimation");
      break;
    case ProcessButtonBusy:
      setBackgroundImage(nullptr);
      setImage(mLoadingImage);
      setTitle("");
      width = f.height();
      setUserInteractionEnabled(false);
      break;
  }
  std::weak_ptr<View> weak = weak_from_this();
  // The new frame keeps mRightX as its right edge: with mRightX 300 and width 60, x becomes 240.
  View::animate(
      kMoveSeconds, [&] { setFrame({mRightX - width, f.y(), width, f.height()}); },
      [weak](bool) {
        auto self = std::static_pointer_cast<ZVProcessStateButton>(weak.lock());
        if (!self) return;
        self->removeAnimation("loadAnimation");
        // The spin starts only after the slide ends, and only if the look is still busy by then.
        if (self->state_ == ProcessButtonBusy) self->turn();
      });
}

// One full turn about the z axis every 3 s, for as long as the look is busy.
void ZVProcessStateButton::turn() {
  std::weak_ptr<View> weak = weak_from_this();
  // Each turn restarts itself only when it finished while the look is busy. The other looks remove
  // "loadAnimation", and the loop stops at the first unfinished or non-busy end.
  addAnimation("loadAnimation", kTurnSeconds, [weak](bool finished) {
    auto self = std::static_pointer_cast<ZVProcessStateButton>(weak.lock());
    if (self && finished && self->state_ == ProcessButtonBusy) self->turn();
  });
}
