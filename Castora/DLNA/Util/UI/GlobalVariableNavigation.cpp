// GlobalVariable's navigation calls: they need the UI toolkit, so they are
// built apart from the rest of GlobalVariable.
#include "Castora/DLNA/Util/GlobalVariable.h"
#include "platform/runtime/AppContext.h"
#include "platform/ui/ViewController.h"

using namespace ui;

namespace {
// The root navigation and the screen last recorded on top: the context's
// (main thread).
struct Navigation {
  // A strong reference: the root lives as long as the context's Navigation does.
  std::shared_ptr<NavigationController> root;
  std::weak_ptr<ViewController> top;
};
Navigation& navigation() {
  // The factory supplies the Navigation for a context that has none yet.
  return *platform::AppContext::current()->service<Navigation>([] { return std::make_shared<Navigation>(); });
}
std::shared_ptr<NavigationController>& rootNavigation() { return navigation().root; }
std::weak_ptr<ViewController>& topRecord() { return navigation().top; }
}  // namespace

void GlobalVariable::setNavigationController(const std::shared_ptr<NavigationController>& nav) { rootNavigation() = nav; }

// Null until setNavigationController is called; ownership stays with Navigation.
NavigationController* GlobalVariable::navigationController() { return rootNavigation().get(); }

std::shared_ptr<ViewController> GlobalVariable::topViewController() {
  auto& nav = rootNavigation();
  // The top of the root navigation stack, or null when no root is set.
  return nav ? nav->topViewController() : nullptr;
}

void GlobalVariable::setTopViewController(const std::shared_ptr<ViewController>& vc) { topRecord() = vc; }

void GlobalVariable::pushViewController(const std::shared_ptr<ViewController>& vc, bool animated) {
  auto top = topViewController();
  // The push goes to the top screen's own navigation controller, which may be nested rather than
  // the root. Nothing happens without a top screen, its controller, or vc.
  NavigationController* nav = top ? top->navigationController() : nullptr;
  if (!nav || !vc) return;
  auto& item = vc->navigationItem();
  // An existing left item is kept. Otherwise a back button is added, with a named image and a
  // tinted highlighted icon. The system back button is hidden either way.
  if (!item.leftBarButtonItem) {
    auto back = std::make_shared<Button>(Rect{0, 0, 32, 32});
    back->setImage(Image::named("back_btn"));
    back->setImage(Image::icon("arrow_back", Color::rgb(255, 140, 0), {24, 24}), StateHighlighted);
    back->setAccessibilityIdentifier("back");
    // A tap pops the root navigation controller, which may not be the one the screen was pushed
    // on.
    back->addTarget(nullptr, TouchUpInside, [](Control&) { GlobalVariable::back(); });
    item.leftBarButtonItem = BarButtonItem::withView(back);
  }
  item.hidesBackButton = true;
  nav->pushViewController(vc, animated);
}

void GlobalVariable::back() {
  // Always animated; does nothing until a root is set.
  if (auto& nav = rootNavigation()) nav->popViewController(true);
}

// The animated flag is ignored; the pop uses a fixed transition on the top screen's navigation
// controller.
void GlobalVariable::popViewControllerAnimated(bool) {
  auto top = topViewController();
  if (auto* nav = top ? top->navigationController() : nullptr) nav->popViewControllerAnimatedWithTransition(2);
}

std::shared_ptr<ViewController> GlobalVariable::viewControllerOfClass(
    const std::string& className, const std::vector<std::shared_ptr<ViewController>>& list) {
  for (auto& vc : list) {
    // Returns the first exact class-name match in list order, skipping null entries, or null when
    // none match.
    if (vc && className == vc->className()) return vc;
  }
  return nullptr;
}
