/*
 * Implements the application object: the window registry and key-window choice, hit testing across
 * windows, lifecycle transitions that notify the delegate and the default notification centre,
 * background-task expiry on a main-loop timer, remote-control and URL routing, language and
 * resource lookup, and keyboard visibility. Windows are held weakly and sorted by level on every
 * query, so callers must keep them alive. Lifecycle state lives in the runtime
 * (changeApplicationState), not in this object. enterBackground arms the expiry timer, and
 * enterForeground disarms it before passing through Inactive back to Active.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Animator.h"
#include "platform/ui/Window.h"

#ifndef CASTORA_UI_RESOURCES
// This is the build-time fallback for the resource folder, used only when the environment variable
// of the same name is unset.
#define CASTORA_UI_RESOURCES ""
#endif

namespace ui {

Application& Application::shared() {
  return platform::AppContext::lasting<Application>([] { return new Application; });
}

// Both construction and destruction set the runtime state directly to Active without posting
// notices, so the state a scope leaves behind matches the state it started in.
Application::Scope::Scope()
    : application_(std::shared_ptr<Application>(new Application)), animator_(std::make_shared<Animator>()) {
  platform::changeApplicationState(ApplicationState::Active);
}

Application::Scope::~Scope() { platform::changeApplicationState(ApplicationState::Active); }

// The environment variable takes precedence over the build-time default.
Application::Application() {
  if (const char* r = std::getenv("CASTORA_UI_RESOURCES")) resources_ = r;
  else resources_ = CASTORA_UI_RESOURCES;
}

// Invalidates a pending expiry timer, whose callback captures this, so it cannot run after
// destruction.
Application::~Application() { disarmExpiry(); }

void Application::setScreenHeight(double h) { screenHeight_ = h; }

std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& w : windows_) {
    if (auto s = w.lock()) out.push_back(s);
  }
  // stable_sort keeps registration order within a level, so among equal levels the last window
  // added is drawn last and searched first by the reverse loops below.
  std::stable_sort(out.begin(), out.end(), [](auto& a, auto& b) { return a->windowLevel() < b->windowLevel(); });
  return out;
}

void Application::addWindow(const std::shared_ptr<Window>& w) {
  // Re-adding a window moves it to the end, the top of its level; expired entries are pruned on
  // the way.
  std::erase_if(windows_, [&](auto& x) { return x.expired() || x.lock() == w; });
  windows_.push_back(w);
}

void Application::removeWindow(const Window* w) {
  std::erase_if(windows_, [&](auto& x) { return x.expired() || x.lock().get() == w; });
  // Removing the key window hands the role on at once.
  if (key_ == w) keyWindowResigned(w);
}

void Application::setKeyWindow(Window* w) { key_ = w; }

void Application::keyWindowResigned(const Window* w) {
  if (key_ != w) return;
  key_ = nullptr;
  auto ws = windows();
  // Walks from the topmost window down, skipping the resigning window and hidden ones; if none
  // qualifies, key_ stays null.
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
    if (it->get() != w && !(*it)->isHidden()) {
      key_ = it->get();
      return;
    }
  }
}

Window* Application::windowAt(double x, double y) const {
  auto ws = windows();
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
    auto& w = *it;
    if (w->isHidden() || !w->isUserInteractionEnabled()) continue;
    // Shifts the screen point by the window's frame origin before conversion; the first window
    // from the top whose hitTest finds a view wins.
    Point p = w->convertPointFrom(Point{x - w->frame().x(), y - w->frame().y()}, nullptr);
    if (w->hitTest(p)) return w.get();
  }
  return nullptr;
}

void Application::setApplicationState(ApplicationState s) {
  auto& nc = platform::NotificationCenter::defaultCenter();
  // changeApplicationState returns the notice names the transition implies, and each is posted in
  // order.
  for (const char* notice : platform::changeApplicationState(s)) nc.post(notice);
}

unsigned long Application::beginBackgroundTask(std::function<void()> expiration) {
  // Ids start at 1 and only grow, so an ended id is never handed out again.
  unsigned long id = nextTask_++;
  tasks_[id] = std::move(expiration);
  // A task begun while already in the background starts the timer; armExpiry ignores the call if
  // one is already running.
  if (applicationState() == ApplicationState::Background) armExpiry();
  return id;
}

void Application::endBackgroundTask(unsigned long id) { tasks_.erase(id); }

void Application::expireBackgroundTasks() {
  // Iterates a copy so a handler may end or begin tasks without breaking the loop. Handlers run in
  // id order, and tasks are not removed here.
  auto copy = tasks_;
  for (auto& [id, fn] : copy) {
    if (fn) fn();
  }
}

void Application::armExpiry() {
  // One timer serves all tasks. With none outstanding nothing is armed, and a task begun later in
  // the background arms it itself.
  if (expiry_ || tasks_.empty()) return;
  expiry_ = platform::Timer::schedule(
      platform::seconds(allowance_), false,
      [this](platform::Timer&) {
        // expiry_ is cleared first so a handler that begins a new task can arm a fresh timer.
        expiry_.reset();
        expireBackgroundTasks();
      },
      platform::RunLoop::main());
}

void Application::disarmExpiry() {
  if (expiry_) expiry_->invalidate();
  expiry_.reset();
}

void Application::becomeActive() {
  platform::changeApplicationState(ApplicationState::Active);
  if (delegate_) delegate_->applicationDidBecomeActive();
  platform::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
  // Repeated calls are ignored, so the delegate and the notification fire once per transition.
  if (applicationState() == ApplicationState::Background) return;
  platform::changeApplicationState(ApplicationState::Background);
  if (delegate_) delegate_->applicationDidEnterBackground();
  platform::NotificationCenter::defaultCenter().post(kApplicationDidEnterBackgroundNotification);
  // The allowance runs from here, for the tasks begun on the way out too.
  armExpiry();
}

void Application::enterForeground() {
  // Only a return from the background passes through Inactive and WillEnterForeground. The expiry
  // is disarmed first so no handler runs during the return.
  if (applicationState() != ApplicationState::Background) return;
  disarmExpiry();
  platform::changeApplicationState(ApplicationState::Inactive);
  if (delegate_) delegate_->applicationWillEnterForeground();
  platform::NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
  // Finishes with the same delegate call and notice as a plain activation.
  becomeActive();
}

void Application::beginReceivingRemoteControlEvents() {
  // The source hears only real start and stop transitions; repeated calls are ignored.
  if (receivingRemote_) return;
  receivingRemote_ = true;
  if (remoteControlSource) remoteControlSource(true);
}

void Application::endReceivingRemoteControlEvents() {
  if (!receivingRemote_) return;
  receivingRemote_ = false;
  if (remoteControlSource) remoteControlSource(false);
}

bool Application::sendRemoteControlEvent(const RemoteControlEvent& event) {
  // The event is dropped, returning false, while events are not being received or when no delegate
  // is set.
  if (!receivingRemote_ || !delegate_) return false;
  delegate_->remoteControlReceivedWithEvent(event);
  return true;
}

bool Application::deliverOpenURL(const std::string& url, const std::string& sourceApplication) {
  return delegate_ && delegate_->openURL(url, sourceApplication);
}

// The animated flag is ignored; only the hidden state is stored.
void Application::setStatusBarHidden(bool h, bool) { statusBarHidden_ = h; }

bool Application::openURL(const std::string& url) {
  // Every URL is recorded, even one that fails to open.
  opened_.push_back(url);
  if (urlOpener) return urlOpener(url);
  return canOpenURL(url);
}

bool Application::canOpenURL(const std::string& url) const {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

std::vector<std::string> Application::preferredLanguages() const {
  // An explicit list from setPreferredLanguages overrides the environment.
  if (!languages_.empty()) return languages_;
  std::string lang;
  if (const char* l = std::getenv("LANGUAGE")) lang = l;
  if (lang.empty()) {
    // LANG is read only when LANGUAGE is unset or empty. For example, LANG=zh_CN.UTF-8 gives
    // zh-Hans first, and anything else gives en first.
    if (const char* l = std::getenv("LANG")) lang = l;
  }
  if (lang.rfind("zh", 0) == 0) return {"zh-Hans", "en"};
  return {"en", "zh-Hans"};
}

void Application::setPreferredLanguages(std::vector<std::string> langs) { languages_ = std::move(langs); }

std::string Application::resourcePath() const { return resources_; }
void Application::setResourcePath(std::string path) { resources_ = std::move(path); }

void Application::loadLocalizedStrings() {
  namespace fs = std::filesystem;
  for (auto& lang : preferredLanguages()) {
    // Any tag starting with "zh" maps to the zh-Hans folder; other tags use their first two
    // letters, so "en-GB" looks in en.lproj.
    std::string base = lang.rfind("zh", 0) == 0 ? "zh-Hans" : lang.substr(0, 2);
    fs::path file = fs::path(resources_) / (base + ".lproj") / "Localizable.strings";
    if (fs::exists(file)) {
      // Only the first table found is loaded; if none exists, nothing is loaded.
      platform::LocalizedStrings::loadFile(file);
      return;
    }
  }
}

std::map<std::string, std::string> Application::customInfo() const {
  std::map<std::string, std::string> out;
  auto v = platform::readPropertyListFile(std::filesystem::path(resources_) / "CustomInfo.plist");
  // A missing or unreadable file yields an empty map.
  if (!v) return out;
  if (auto* d = v->asDictionary()) {
    for (auto& [k, val] : *d) {
      // Integers become decimal text; values of other types are left out.
      if (auto* s = val.asString()) out[k] = *s;
      else if (auto i = val.asInteger()) out[k] = std::to_string(*i);
    }
  }
  return out;
}

void Application::firstResponderChanged(Window* w) {
  // Keyboard visibility follows whether the given window (null meaning none) has a first
  // responder.
  bool show = w && w->firstResponder();
  // Posts only on a change, so repeated calls with the same outcome are silent.
  if (show == keyboard_) return;
  keyboard_ = show;
  platform::NotificationCenter::defaultCenter().post(show ? kKeyboardWillShowNotification
                                                          : kKeyboardWillHideNotification);
}

View* Application::firstResponder() const {
  // The key window's responder takes precedence even when a higher window also has one.
  if (key_ && !key_->isHidden() && key_->firstResponder()) return key_->firstResponder();
  auto ws = windows();
  for (auto it = ws.rbegin(); it != ws.rend(); ++it) {
    if (!(*it)->isHidden() && (*it)->firstResponder()) return (*it)->firstResponder();
  }
  return nullptr;
}

}  // namespace ui
