#pragma once

// Screens: view controllers with lazily made views (from a named builder, the
// "nib"), lifecycle calls in order, navigation items, modal presentation, and
// the navigation controller with push, pop and flip transitions.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/View.h"

namespace ui {

class ViewController;
class NavigationController;

// Builders of screens' views by nib name. A builder makes the view and may
// fill the controller's outlets (it receives the controller being loaded).
class NibRegistry {
 public:
  using Builder = std::function<std::shared_ptr<View>(ViewController&)>;
  static void add(const std::string& name, Builder b);
  static bool has(const std::string& name);
  static std::shared_ptr<View> load(const std::string& name, ViewController& owner);
  static void remove(const std::string& name);
};

struct BarButtonItem {
  std::string title;
  std::shared_ptr<View> customView;
  int systemItem = -1;  // 0 done, 13 refresh; -1 plain
  std::function<void()> action;
  static std::shared_ptr<BarButtonItem> withTitle(std::string t, std::function<void()> a) {
    auto b = std::make_shared<BarButtonItem>();
    b->title = std::move(t);
    b->action = std::move(a);
    return b;
  }
  static std::shared_ptr<BarButtonItem> withView(std::shared_ptr<View> v) {
    auto b = std::make_shared<BarButtonItem>();
    b->customView = std::move(v);
    return b;
  }
};

struct NavigationItem {
  std::string title;
  std::shared_ptr<View> titleView;
  std::shared_ptr<BarButtonItem> leftBarButtonItem, rightBarButtonItem;
  bool hidesBackButton = false;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  explicit ViewController(std::string nibName);
  virtual ~ViewController();
  virtual const char* className() const { return "ViewController"; }

  // The view, made on first use (loadView, then viewDidLoad).
  View* view();
  std::shared_ptr<View> viewShared();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> v);
  // The nib: the explicit name, else the class name.
  std::string nibName() const { return nibName_.empty() ? className() : nibName_; }
  void setNibName(std::string n) { nibName_ = std::move(n); }
  // Unloads the view (memory warning path): viewDidUnload follows.
  void unloadView();

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool) {}
  virtual void viewDidAppear(bool) {}
  virtual void viewWillDisappear(bool) {}
  virtual void viewDidDisappear(bool) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidUnload() {}
  virtual void didReceiveMemoryWarning() {}
  bool isVisible() const { return visible_; }

  std::string title;
  NavigationItem& navigationItem() { return navItem_; }
  NavigationController* navigationController() const;
  void setNavigationController(NavigationController* n) { nav_ = n; }
  ViewController* parentViewController() const { return parent_; }
  void addChildViewController(const std::shared_ptr<ViewController>& c);
  void removeFromParentViewController();
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }

  // Modal screens over this one (or the top of its presentation chain).
  void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                             std::function<void()> completion = {});
  void dismissViewController(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  ViewController* presentingViewController() const { return presenting_; }

  virtual int interfaceOrientation() const { return 1; }
  virtual bool shouldAutorotateToInterfaceOrientation(int o) const { return o == 1; }
  virtual bool shouldAutorotate() const { return true; }
  virtual unsigned supportedInterfaceOrientations() const { return 2; }
  bool wantsFullScreenLayout = false;

  // Appearance calls, kept in order and balanced.
  void beginAppearance(bool appearing, bool animated);
  void endAppearance();

 protected:
  std::shared_ptr<View> view_;

 private:
  std::string nibName_;
  NavigationItem navItem_;
  NavigationController* nav_ = nullptr;
  ViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::shared_ptr<ViewController> presented_;
  ViewController* presenting_ = nullptr;
  bool visible_ = false;
  int transition_ = 0;  // 1 appearing, -1 disappearing
  bool transitionAnimated_ = false;
};

class NavigationController : public ViewController {
 public:
  explicit NavigationController(std::shared_ptr<ViewController> root = nullptr);
  ~NavigationController() override;
  const char* className() const override { return "NavigationController"; }

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  static constexpr double kPushSeconds = 0.35;
  void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
  std::shared_ptr<ViewController> popViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToViewController(ViewController* vc, bool animated);
  // Pops without animation, then plays a view transition of the kind
  // (2: flip from the right) over 0.5 s.
  std::shared_ptr<ViewController> popViewControllerAnimatedWithTransition(int kind);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }
  std::shared_ptr<ViewController> visibleViewController() const;
  bool isTransitioning() const { return transitioning_; }

  View* navigationBar();
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool h, bool animated = false);
  void setNavigationBarBackgroundColor(Color c);
  // Rebuilds the bar from the top screen's navigation item.
  void updateNavigationBar();

  std::function<void(ViewController&, bool)> willShow, didShow;

 private:
  void transitionTo(const std::shared_ptr<ViewController>& from, const std::shared_ptr<ViewController>& to,
                    bool animated, bool push);
  void finishTransition();
  std::vector<std::shared_ptr<ViewController>> stack_;
  std::shared_ptr<View> bar_;
  std::shared_ptr<View> container_;
  bool barHidden_ = false;
  bool transitioning_ = false;
  std::function<void()> pending_;
  std::shared_ptr<ViewController> leaving_;
};

}  // namespace ui
