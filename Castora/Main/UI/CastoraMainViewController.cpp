/*
 * Keeps one root controller in a function-local static and routes the static calls to it. Each
 * call does nothing, or reports false or null, until setMainViewInstance has stored a root, and
 * again after resetForTesting.
 */
#include "Castora/Main/UI/CastoraMainViewController.h"

namespace {
std::shared_ptr<CastoraMainViewController>& instance() {
  static std::shared_ptr<CastoraMainViewController> root;
  return root;
}
}  // namespace

void CastoraMainViewController::setMainViewInstance(const std::shared_ptr<CastoraMainViewController>& root) {
  instance() = root;
}

CastoraMainViewController* CastoraMainViewController::mainViewInstance() { return instance().get(); }

void CastoraMainViewController::resetForTesting() { instance().reset(); }

void CastoraMainViewController::backHome() {
  if (auto& root = instance()) root->backToMainView();
}

void CastoraMainViewController::onViewDraging(ui::PanGestureRecognizer& g) {
  if (auto& root = instance()) root->handlePanelDrag(g);
}

bool CastoraMainViewController::isSubviewShowing() {
  auto& root = instance();
  return root && root->panelCoversMenu();
}

// With a root and a pan gesture present, enabling turns the gesture on. A disable request is
// ignored unless the remote screen's tag is current and its panel covers the menu.
void CastoraMainViewController::setDragingEnable(bool enable) {
  auto& root = instance();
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
