#pragma once

// The application object of the toolkit: the screen, the windows and the key
// window, application state, background tasks, status bar, idle timer, URL
// opening, preferred languages, the bundle's "CustomInfo" property list and
// its localized strings, and a record of the alerts and URLs shown (tests).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/AppLifecycle.h"
#include "platform/runtime/AppContext.h"
#include "platform/ui/Geometry.h"

namespace platform {
class Timer;
}

namespace ui {

class Window;
class View;
class Animator;

// The lifecycle state is the runtime's (platform/runtime/AppLifecycle.h).
using ApplicationState = platform::ApplicationState;

// Lock-screen and headset controls (on the desktop: its media keys).
struct RemoteControlEvent {
  enum Subtype { Play = 100, Pause = 101, Stop = 102, TogglePlayPause = 103, NextTrack = 104, PreviousTrack = 105 };
  int type = 2;  // 2: remote control
  int subtype = 0;
};

// What the application object tells its delegate, on the main thread.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidBecomeActive() {}
  virtual void applicationDidEnterBackground() {}
  virtual void applicationWillEnterForeground() {}
  virtual void remoteControlReceivedWithEvent(const RemoteControlEvent&) {}
  // A URL handed to the application from outside; answers whether it was taken.
  virtual bool openURL(const std::string&, const std::string& /*sourceApplication*/) { return false; }
};

struct AlertRecord {
  std::string kind;  // "alert" or "actionSheet"
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
};

class Application {
 public:
  // The scope's application object, else the process's.
  static Application& shared();

  // A fresh application object and animator for the scope's lifetime (a
  // test, a picture of a screen), the lifecycle state active at its start and
  // end; nothing a scope changed is seen after it.
  class Scope {
   public:
    Scope();
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    Application& operator*() const { return *application_; }
    Application* operator->() const { return &*application_; }

   private:
    platform::AppContext::Hold<Application> application_;
    platform::AppContext::Hold<Animator> animator_;
  };

  // Screen: 320 x 568 points (or 320 x 480), drawn at scale 2.
  Rect screenBounds() const { return {0, 0, 320, screenHeight_}; }
  double screenScale() const { return scale_; }
  void setScreenHeight(double h);  // 568 or 480
  void setScreenScale(double s) { scale_ = s; }

  // Windows in drawing order (lowest level first, then in the order shown).
  std::vector<std::shared_ptr<Window>> windows() const;
  std::size_t windowCount() const { return windows().size(); }
  Window* keyWindow() const { return key_; }
  void setKeyWindow(Window* w);
  // The key window let go of the role (resigned, hidden for good or
  // removed): the topmost other visible window takes it, as the main window
  // does again once an alert or a toast has gone.
  void keyWindowResigned(const Window* w);
  void addWindow(const std::shared_ptr<Window>& w);
  void removeWindow(const Window* w);
  void windowOrderChanged() {}
  // The topmost visible window holding the point (screen coordinates).
  Window* windowAt(double x, double y) const;

  // State and life.
  ApplicationState applicationState() const { return platform::applicationState(); }
  void setApplicationState(ApplicationState s);
  // Background tasks: ids from 1; the handler runs when time runs out.
  unsigned long beginBackgroundTask(std::function<void()> expiration);
  void endBackgroundTask(unsigned long id);
  std::size_t backgroundTaskCount() const { return tasks_.size(); }
  void expireBackgroundTasks();

  // The delegate (not owned) hears the lifecycle, remote controls and URLs.
  void setDelegate(ApplicationDelegate* d) { delegate_ = d; }
  ApplicationDelegate* delegate() const { return delegate_; }
  // The lifecycle as the window host (or a test driver) sees it. Active at
  // launch and on every return; the background ends with the foreground. A
  // background task outstanding in the background runs its expiry handler
  // once the allowance has passed on the main loop's clock.
  void becomeActive();
  void enterBackground();
  void enterForeground();
  void setBackgroundTimeAllowance(double seconds) { allowance_ = seconds; }
  double backgroundTimeAllowance() const { return allowance_; }
  static constexpr double kDefaultBackgroundTimeAllowance = 180;

  // Remote-control events reach the delegate only while received; the source
  // (the desktop's media keys) is told when reception starts and stops.
  void beginReceivingRemoteControlEvents();
  void endReceivingRemoteControlEvents();
  bool isReceivingRemoteControlEvents() const { return receivingRemote_; }
  std::function<void(bool receiving)> remoteControlSource;
  // Main thread. Answers whether the event reached the delegate.
  bool sendRemoteControlEvent(const RemoteControlEvent& event);
  // A URL from outside (the command line, the desktop's URL handler): only
  // the delegate sees it; nothing is opened.
  bool deliverOpenURL(const std::string& url, const std::string& sourceApplication);

  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool h, bool animated = false);
  int statusBarOrientation() const { return 1; }
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
  bool isNetworkActivityIndicatorVisible() const { return networkActivity_; }
  void setNetworkActivityIndicatorVisible(bool v) { networkActivity_ = v; }

  // URLs: recorded; the opener (if set) decides, else schemes in the
  // openable list answer true.
  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url) const;
  std::function<bool(const std::string&)> urlOpener;
  const std::vector<std::string>& openedURLs() const { return opened_; }

  // Languages, bundle information and strings.
  std::vector<std::string> preferredLanguages() const;
  void setPreferredLanguages(std::vector<std::string> langs);
  // The folder of bundle resources (strings tables, CustomInfo.plist, images).
  std::string resourcePath() const;
  void setResourcePath(std::string path);
  // Loads the strings table of the first preferred language that has one
  // ("zh-Hans" or "en") into the localized-strings table.
  void loadLocalizedStrings();
  // "CustomInfo" property list of the bundle, read as texts.
  std::map<std::string, std::string> customInfo() const;
  std::string bundleVersion() const { return bundleVersion_; }
  void setBundleVersion(std::string v) { bundleVersion_ = std::move(v); }

  // Alerts and action sheets shown, in order.
  const std::vector<AlertRecord>& alertHistory() const { return alerts_; }
  void recordAlert(AlertRecord r) { alerts_.push_back(std::move(r)); }

  // Keyboard: shown while a text input is first responder.
  bool isKeyboardVisible() const { return keyboard_; }
  static constexpr double kKeyboardHeight = 216;
  void firstResponderChanged(Window* w);
  // Where keys go: the key window's first responder, else that of the
  // topmost visible window holding one (a window shown over an edit, such as
  // a toast, does not take the typed keys away from it).
  View* firstResponder() const;

 ~Application();

 private:
  Application();
  void armExpiry();
  void disarmExpiry();
  double screenHeight_ = 568;
  double scale_ = 2;
  std::vector<std::weak_ptr<Window>> windows_;
  Window* key_ = nullptr;
  std::map<unsigned long, std::function<void()>> tasks_;
  unsigned long nextTask_ = 1;
  ApplicationDelegate* delegate_ = nullptr;
  double allowance_ = kDefaultBackgroundTimeAllowance;
  std::shared_ptr<platform::Timer> expiry_;
  bool receivingRemote_ = false;
  bool statusBarHidden_ = false;
  bool idleTimerDisabled_ = false;
  bool networkActivity_ = false;
  bool keyboard_ = false;
  std::vector<std::string> opened_;
  std::vector<std::string> languages_;
  std::string resources_;
  std::string bundleVersion_ = "1.0";
  std::vector<AlertRecord> alerts_;
};

// Notification names the toolkit posts (default notification centre).
inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
// The lifecycle notices (setApplicationState posts them) are the runtime's.
using platform::kApplicationDidBecomeActiveNotification;
using platform::kApplicationDidEnterBackgroundNotification;
using platform::kApplicationWillEnterForegroundNotification;

}  // namespace ui
