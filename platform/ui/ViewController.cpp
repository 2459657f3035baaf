/*
 * Manages screens and their views. A controller loads its view on first access (from a builder
 * registered under its name, else a plain full-screen view), then runs viewDidLoad. Appearance
 * callbacks are bracketed by beginAppearance and endAppearance and passed to children whose views
 * lie inside. Modal screens stack along the presented chain and slide up from the window's bottom.
 * NavigationController keeps a stack of controllers and rebuilds its bar from the top screen's
 * item on each change. Every push, pop and replacement goes through transitionTo, which saves its
 * finishing work in pending_ so that a newer transition can complete an unfinished one first.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace ui {

namespace {
// A function-local static, so the map is built on first use, even when a builder is registered
// from another file's static initialiser.
std::map<std::string, NibRegistry::Builder>& nibs() {
  static std::map<std::string, NibRegistry::Builder> m;
  return m;
}
}  // namespace

void NibRegistry::add(const std::string& name, Builder b) { nibs()[name] = std::move(b); }
bool NibRegistry::has(const std::string& name) { return nibs().count(name) > 0; }
void NibRegistry::remove(const std::string& name) { nibs().erase(name); }
std::shared_ptr<View> NibRegistry::load(const std::string& name, ViewController& owner) {
  auto it = nibs().find(name);
  if (it == nibs().end()) return nullptr;
  // The builder is copied before the call, so a builder that adds or removes registry entries does
  // not destroy the function while it runs.
  auto builder = it->second;
  return builder(owner);
}

ViewController::ViewController() = default;
ViewController::ViewController(std::string nibName) : nibName_(std::move(nibName)) {}
// Clears the view's back pointer, because the view may outlive this controller.
ViewController::~ViewController() {
  if (view_) view_->setViewController(nullptr);
}

View* ViewController::view() { return viewShared().get(); }

// The load path runs only while view_ is empty. If an overridden loadView sets no view, a
// screen-sized plain view is used. The controller link is set and viewDidLoad runs once per load;
// later calls return the cached view.
std::shared_ptr<View> ViewController::viewShared() {
  if (!view_) {
    loadView();
    if (!view_) view_ = std::make_shared<View>(Application::shared().screenBounds());
    view_->setViewController(this);
    viewDidLoad();
  }
  return view_;
}

// Unlinks the old view first, so an old view still held elsewhere stops reporting this controller.
void ViewController::setView(std::shared_ptr<View> v) {
  if (view_) view_->setViewController(nullptr);
  view_ = std::move(v);
  if (view_) view_->setViewController(this);
}

void ViewController::loadView() {
  if (auto v = NibRegistry::load(nibName(), *this)) {
    setView(v);
    return;
  }
  auto v = std::make_shared<View>(Application::shared().screenBounds());
  v->setBackgroundColor(Color::white(1));
  setView(v);
}

// Only a view outside any window is dropped. The next access to the view loads it again and runs
// viewDidLoad again.
void ViewController::unloadView() {
  if (!view_ || view_->window()) return;
  setView(nullptr);
  viewDidUnload();
}

// A child of a pushed screen finds the same navigation controller by walking up its parents.
NavigationController* ViewController::navigationController() const {
  if (nav_) return nav_;
  return parent_ ? parent_->navigationController() : nullptr;
}

// Adding to the same parent again does nothing. Otherwise the child is detached from its old
// parent first, so it sits in one children list only. children_ owns the child, and parent_ is a
// plain back pointer.
void ViewController::addChildViewController(const std::shared_ptr<ViewController>& c) {
  if (!c || c->parent_ == this) return;
  c->removeFromParentViewController();
  c->parent_ = this;
  children_.push_back(c);
}

void ViewController::removeFromParentViewController() {
  if (!parent_) return;
  auto* p = parent_;
  parent_ = nullptr;
  std::erase_if(p->children_, [&](auto& x) { return x.get() == this; });
}

// transition_ is 1 while appearing, -1 while disappearing and 0 when settled. For example, a
// visible screen in the middle of disappearing (transition_ -1) that is asked to appear passes
// both checks, switches to 1 and gets viewWillAppear. A repeated request in the same direction is
// ignored.
void ViewController::beginAppearance(bool appearing, bool animated) {
  if (appearing) {
    if (visible_ && transition_ == 0) return;
    if (transition_ == 1) return;
    transition_ = 1;
    transitionAnimated_ = animated;
    // Loads the view before viewWillAppear, so the callback can use it.
    viewShared();
    viewWillAppear(animated);
  } else {
    if (!visible_ && transition_ == 0) return;
    if (transition_ == -1) return;
    transition_ = -1;
    transitionAnimated_ = animated;
    viewWillDisappear(animated);
  }
  // Child screens whose views lie in this one appear and go with it.
  for (auto& c : std::vector<std::shared_ptr<ViewController>>(children_)) {
    if (c->isViewLoaded() && view_ && c->view_->isDescendantOf(view_.get())) c->beginAppearance(appearing, animated);
  }
}

// Clears the flag, then finishes the children before this screen's own did-callback, so a child's
// viewDidAppear runs first. visible_ changes only here. A call while settled only finishes the
// children.
void ViewController::endAppearance() {
  int t = transition_;
  transition_ = 0;
  for (auto& c : std::vector<std::shared_ptr<ViewController>>(children_)) {
    if (c->transition_ != 0) c->endAppearance();
  }
  if (t == 1) {
    visible_ = true;
    viewDidAppear(transitionAnimated_);
  } else if (t == -1) {
    visible_ = false;
    viewDidDisappear(transitionAnimated_);
  }
}

// Presents over the topmost screen of the presented chain. With neither that view's window nor a
// key window, nothing happens and no links are set.
void ViewController::presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                                           std::function<void()> completion) {
  if (!vc) return;
  ViewController* top = this;
  while (top->presented_) top = top->presented_.get();
  Window* w = top->view()->window();
  if (!w) w = Application::shared().keyWindow();
  if (!w) return;
  top->presented_ = vc;
  vc->presenting_ = top;
  auto v = vc->viewShared();
  Rect b = w->bounds();
  // An animated view starts one window height lower. For example, bounds of 320x480 give
  // {0,480,320,480}, and the view then slides to the full bounds.
  v->setFrame(animated ? Rect{0, b.height(), b.width(), b.height()} : b);
  top->beginAppearance(false, animated);
  vc->beginAppearance(true, animated);
  w->addSubview(v);
  // The presenter is held weakly, so the animation does not keep it alive. shared_from_this
  // requires it to be owned by a std::shared_ptr.
  std::weak_ptr<ViewController> weakTop = top->shared_from_this();
  auto done = [weakTop, vc, completion](bool) {
    if (auto t = weakTop.lock()) t->endAppearance();
    vc->endAppearance();
    if (completion) completion();
  };
  if (animated) {
    View::animate(NavigationController::kPushSeconds, [v, b] { v->setFrame(b); }, done);
  } else {
    // Without animation, the appearance ends and the completion runs before this returns.
    done(true);
  }
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
  // Called on the presenter or on the presented screen.
  ViewController* presenter = presented_ ? this : presenting_;
  if (!presenter || !presenter->presented_) return;
  auto vc = presenter->presented_;
  presenter->presented_.reset();
  vc->presenting_ = nullptr;
  vc->beginAppearance(false, animated);
  presenter->beginAppearance(true, animated);
  auto v = vc->viewShared();
  std::weak_ptr<ViewController> weakPresenter = presenter->shared_from_this();
  // The view is removed only after it has slid out. The captures keep vc and v alive until then.
  auto done = [weakPresenter, vc, v, completion](bool) {
    v->removeFromSuperview();
    vc->endAppearance();
    if (auto p = weakPresenter.lock()) p->endAppearance();
    if (completion) completion();
  };
  if (animated) {
    Rect f = v->frame();
    View::animate(NavigationController::kPushSeconds, [v, f] { v->setFrame({0, f.height(), f.width(), f.height()}); },
                  done);
  } else {
    done(true);
  }
}

// NavigationController

NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
  if (root) {
    root->setNavigationController(this);
    stack_.push_back(root);
  }
}

// Clears the raw back pointers of every stacked screen.
NavigationController::~NavigationController() {
  for (auto& vc : stack_) vc->setNavigationController(nullptr);
}

// Clipping hides views while they slide in from outside the bounds. The top view fills the whole
// bounds under the bar, and the bar is added last so it stays above the content.
void NavigationController::loadView() {
  auto v = std::make_shared<View>(Application::shared().screenBounds());
  v->setBackgroundColor(Color::white(1));
  v->setClipsToBounds(true);
  setView(v);
  bar_ = std::make_shared<View>(Rect{0, 20, v->bounds().width(), 44});
  bar_->setBackgroundColor(Color::white(0.97));
  bar_->setAutoresizingMask(FlexibleWidth);
  bar_->setAccessibilityIdentifier("navigationBar");
  bar_->setHidden(barHidden_);
  if (auto top = topViewController()) {
    auto tv = top->viewShared();
    tv->setFrame(v->bounds());
    tv->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    v->addSubview(tv);
  }
  v->addSubview(bar_);
  updateNavigationBar();
}

// Forces the view to load so that bar_ exists.
View* NavigationController::navigationBar() {
  viewShared();
  return bar_.get();
}

// The animation flag is ignored. The stored state is applied to a bar built later.
void NavigationController::setNavigationBarHidden(bool h, bool) {
  barHidden_ = h;
  if (bar_) bar_->setHidden(h);
}

void NavigationController::setNavigationBarBackgroundColor(Color c) {
  viewShared();
  bar_->setBackgroundColor(c);
}

// Rebuilds the bar's subviews from scratch. The bar counts as dark when red < 0.5 and alpha > 0.5:
// r 0.1 with alpha 1 gives white ink, while a transparent bar counts as light.
void NavigationController::updateNavigationBar() {
  if (!bar_) return;
  bar_->removeAllSubviews();
  auto top = topViewController();
  if (!top) return;
  auto& item = top->navigationItem();
  double w = bar_->bounds().width();
  bool dark = bar_->backgroundColor().r < 0.5 && bar_->backgroundColor().a > 0.5;
  Color ink = dark ? Color::white(1) : Color::white(0.1);
  // A custom view is returned unchanged. Otherwise the width is max(44, text width + 16), so text
  // 60 wide gives 76, and the button sits 5 points from its edge. The action is copied into the
  // target, so the button does not refer to the item.
  auto makeButton = [&](const std::shared_ptr<BarButtonItem>& b, bool left) -> std::shared_ptr<View> {
    if (b->customView) return b->customView;
    auto btn = std::make_shared<Button>();
    std::string t = b->title;
    btn->setTitle(t);
    btn->setTitleColor(dark ? Color::white(1) : Color::rgb(0, 122, 255));
    btn->setTitleColor(Color::white(0.6), StateHighlighted);
    btn->titleLabel()->setFont(Font::system(16));
    if (b->systemItem == 13 && t.empty()) btn->setImage(Image::icon("refresh", ink, {24, 24}));
    double bw = std::max(44.0, text::measure(t, Font::system(16), 0, 1).width + 16);
    btn->setFrame({left ? 5.0 : w - bw - 5, 0, bw, 44});
    auto action = b->action;
    btn->addTarget(this, TouchUpInside, [action](Control&) {
      if (action) action();
    });
    return btn;
  };
  // Centres the title view by its own size: in a 320-wide bar, a 100x30 view goes to x 110, y 7.
  if (item.titleView) {
    Rect f = item.titleView->frame();
    item.titleView->setFrame({(w - f.width()) / 2, (44 - f.height()) / 2, f.width(), f.height()});
    bar_->addSubview(item.titleView);
  } else {
    // The label spans x 50 to w-50, leaving 50 points on each side for the buttons.
    auto title = std::make_shared<Label>(Rect{50, 0, w - 100, 44});
    title->setText(item.title.empty() ? top->title : item.title);
    title->setFont(Font::boldSystem(17));
    title->setTextColor(ink);
    title->setTextAlignment(TextAlignment::Center);
    bar_->addSubview(title);
  }
  if (item.leftBarButtonItem) {
    auto b = makeButton(item.leftBarButtonItem, true);
    Rect f = b->frame();
    if (item.leftBarButtonItem->customView) b->setFrame({5, (44 - f.height()) / 2, f.width(), f.height()});
    bar_->addSubview(b);
  } else if (stack_.size() > 1 && !item.hidesBackButton) {
    auto back = std::make_shared<Button>(Rect{5, 0, 70, 44});
    back->setImage(Image::icon("arrow_back_ios", Color::rgb(0, 122, 255), {20, 20}));
    back->setTitle(platform::localized("返回"));
    back->setTitleColor(Color::rgb(0, 122, 255));
    back->setAccessibilityIdentifier("back");
    back->addTarget(this, TouchUpInside, [this](Control&) { popViewController(true); });
    bar_->addSubview(back);
  }
  if (item.rightBarButtonItem) {
    auto b = makeButton(item.rightBarButtonItem, false);
    Rect f = b->frame();
    if (item.rightBarButtonItem->customView) b->setFrame({w - f.width() - 5, (44 - f.height()) / 2, f.width(), f.height()});
    bar_->addSubview(b);
  }
}

// A screen presented over the container takes precedence over the top of the stack.
std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  auto top = topViewController();
  if (presentedViewController()) return presentedViewController();
  return top;
}

// The container's appearance callbacks are passed on to the top screen only.
void NavigationController::viewWillAppear(bool animated) {
  if (auto t = topViewController()) t->beginAppearance(true, animated);
}
void NavigationController::viewDidAppear(bool) {
  if (auto t = topViewController()) t->endAppearance();
}
void NavigationController::viewWillDisappear(bool animated) {
  if (auto t = topViewController()) t->beginAppearance(false, animated);
}
void NavigationController::viewDidDisappear(bool) {
  if (auto t = topViewController()) t->endAppearance();
}

// If an animated transition is still running, its finishing work runs first; it is moved out so
// pending_ is empty. With no view loaded, only the stack changes. Off screen there is no animation
// and no appearance callbacks.
void NavigationController::transitionTo(const std::shared_ptr<ViewController>& from,
                                        const std::shared_ptr<ViewController>& to, bool animated, bool push) {
  if (transitioning_ && pending_) {
    auto p = std::move(pending_);
    p();
  }
  if (!isViewLoaded()) return;
  bool live = isVisible() || view()->window();
  if (!live) animated = false;
  if (from && live) from->beginAppearance(false, animated);
  if (to && live) to->beginAppearance(true, animated);
  if (willShow && to) willShow(*to, animated);
  Rect b = view()->bounds();
  std::shared_ptr<View> toView = to ? to->viewShared() : nullptr;
  if (toView) {
    toView->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    // Inserted below the bar so the bar stays on top.
    view()->insertSubviewBelow(toView, bar_.get());
  }
  updateNavigationBar();
  std::weak_ptr<ViewController> weakSelf = shared_from_this();
  leaving_ = from;
  // The finish removes the old view, moves it back to the content origin so a later reuse carries
  // no slide offset, ends both appearances, and clears the old screen's link only when it has left
  // the stack.
  pending_ = [this, from, to, live, animated, toView, b] {
    pending_ = nullptr;
    transitioning_ = false;
    if (from && from != to && from->isViewLoaded()) {
      // A screen still on the stack below keeps its view loaded.
      from->view()->removeFromSuperview();
      Rect f = from->view()->frame();
      from->view()->setFrame({b.x(), b.y(), f.width(), f.height()});
    }
    if (toView) toView->setFrame(b);
    if (from && live) from->endAppearance();
    if (to && live) to->endAppearance();
    if (from && std::find(stack_.begin(), stack_.end(), from) == stack_.end()) from->setNavigationController(nullptr);
    leaving_.reset();
    if (didShow && to) didShow(*to, animated);
  };
  // p is a copy because the closure sets pending_ to null, which would destroy the running closure
  // if it were called through pending_.
  if (!animated) {
    auto p = pending_;
    p();
    return;
  }
  transitioning_ = true;
  double w = b.width();
  // A push starts the new view one width to the right and moves the old view to -30% of the width;
  // a pop mirrors this. With w 320, a push starts at x 320 and the old view ends at -96.
  if (toView) toView->setFrame({push ? w : -w * 0.3, b.y(), b.width(), b.height()});
  auto fromView = from ? from->viewShared() : nullptr;
  View::animate(kPushSeconds, [&] {
    if (toView) toView->setFrame(b);
    if (fromView) fromView->setFrame({push ? -w * 0.3 : w, b.y(), b.width(), b.height()});
  }, [weakSelf, this](bool) {
    if (!weakSelf.lock()) return;
    if (pending_) {
      auto p = pending_;
      p();
    }
  });
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
  // A null screen or one already on the stack is ignored.
  if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
  auto from = topViewController();
  vc->setNavigationController(this);
  stack_.push_back(vc);
  transitionTo(from, vc, animated, true);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
  // The root is never popped. When the view is not loaded, transitionTo returns early, so the link
  // is cleared here instead.
  if (stack_.size() <= 1) return nullptr;
  auto from = stack_.back();
  stack_.pop_back();
  transitionTo(from, topViewController(), animated, false);
  if (!isViewLoaded()) from->setNavigationController(nullptr);
  return from;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(ViewController* vc,
                                                                                         bool animated) {
  std::vector<std::shared_ptr<ViewController>> popped;
  auto it = std::find_if(stack_.begin(), stack_.end(), [&](auto& x) { return x.get() == vc; });
  // Returns an empty list when vc is missing or already on top. Intermediate screens lose their
  // link at once; only the old top animates out, and the finish unlinks it.
  if (it == stack_.end() || it + 1 == stack_.end()) return popped;
  auto from = stack_.back();
  popped.assign(it + 1, stack_.end());
  stack_.erase(it + 1, stack_.end());
  for (auto& p : popped) {
    if (p != from) p->setNavigationController(nullptr);
  }
  transitionTo(from, topViewController(), animated, false);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
  if (stack_.empty()) return {};
  return popToViewController(stack_.front().get(), animated);
}

// Pops without the slide, then runs a whole-view transition of the given kind over 0.5 seconds.
std::shared_ptr<ViewController> NavigationController::popViewControllerAnimatedWithTransition(int kind) {
  auto popped = popViewController(false);
  if (isViewLoaded()) View::transition(view(), kind, 0.5, nullptr);
  return popped;
}

// Relinks every screen and transitions, always in the push direction, only if the top changes. An
// old top that is kept in the new stack keeps its link after the finish.
void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated) {
  auto from = topViewController();
  for (auto& vc : stack_) vc->setNavigationController(nullptr);
  stack_ = std::move(vcs);
  for (auto& vc : stack_) vc->setNavigationController(this);
  if (from != topViewController()) transitionTo(from, topViewController(), animated, true);
}

}  // namespace ui
