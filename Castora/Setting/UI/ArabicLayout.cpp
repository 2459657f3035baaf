#include "Castora/Setting/UI/ArabicLayout.h"

#include <string>

#include "platform/ui/Application.h"

// Takes the first preferred language's two-letter prefix (ar, he, fa, ur) and mirrors x: container
// 320 with item x 16 and width 215 gives x 89.
bool ArabicLayout::isRTLUI() {
  auto langs = ui::Application::shared().preferredLanguages();
  if (langs.empty()) return false;
  std::string l = langs.front().substr(0, 2);
  return l == "ar" || l == "he" || l == "fa" || l == "ur";
}

ui::Rect ArabicLayout::getRTLRect(ui::Rect container, ui::Rect item) {
  if (!isRTLUI()) return item;
  return {container.width() - item.width() - item.x(), item.y(), item.width(), item.height()};
}
