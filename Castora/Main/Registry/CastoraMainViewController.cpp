/*
 * Keeps the registered root screen in a mutex-guarded slot owned by the current application
 * context and forwards the static panel operations to it. Each call takes a strong reference under
 * the lock and releases the lock before calling into the root screen, so the virtual hooks run
 * unlocked. With no root registered, every call does nothing and isSubviewShowing answers false.
 */
#include "Castora/Main/Registry/CastoraMainViewController.h"

#include <mutex>

#include "platform/runtime/AppContext.h"

namespace {
// The registered root screen, kept by the application context.
struct RegisteredRootScreen {
  std::mutex m;
  std::shared_ptr<CastoraMainViewController> root;
};
std::shared_ptr<RegisteredRootScreen> rootSlot() {
  return platform::AppContext::current()->service<RegisteredRootScreen>(
      [] { return std::make_shared<RegisteredRootScreen>(); });
}
std::shared_ptr<CastoraMainViewController> registeredRoot() {
  auto slot = rootSlot();
  std::lock_guard<std::mutex> g(slot->m);
  return slot->root;
}
}  // namespace

void CastoraMainViewController::setMainViewInstance(const std::shared_ptr<CastoraMainViewController>& root) {
  auto slot = rootSlot();
  std::lock_guard<std::mutex> g(slot->m);
  slot->root = root;
}

// The raw pointer stays valid only while the slot still holds the root, because the slot's
// shared_ptr is what keeps it alive.
CastoraMainViewController* CastoraMainViewController::mainViewInstance() { return registeredRoot().get(); }

void CastoraMainViewController::backHome() {
  if (auto root = registeredRoot()) root->backToMainView();
}

void CastoraMainViewController::onViewDraging(ui::PanGestureRecognizer& g) {
  if (auto root = registeredRoot()) root->handlePanelDrag(g);
}

bool CastoraMainViewController::isSubviewShowing() {
  auto root = registeredRoot();
  return root && root->panelCoversMenu();
}

// Enabling takes effect whenever a pan exists, but disabling is ignored unless tag 103 shows in an
// open panel, so a pan disabled there stays off until enabled again.
void CastoraMainViewController::setDragingEnable(bool enable) {
  auto root = registeredRoot();
  if (!root) return;
  auto* pan = root->panelPanGesture();
  if (!pan) return;
  if (enable) {
    pan->setEnabled(true);
  } else if (root->currentTag() == kRemoteScreenTag && root->panelCoversMenu()) {
    // Only the remote screen, open in the panel, may lock the panel.
    pan->setEnabled(false);
  }
}
