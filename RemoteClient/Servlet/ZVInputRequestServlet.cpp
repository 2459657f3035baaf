/*
 * Both input servlets share offerKeyword and differ only in the keyword and the text they pass.
 * The new one passes an empty text and the old one passes none.
 */
#include "Servlet/ZVInputRequestServlet.h"

#include "Common/Util/ZVDispatch.h"
#include "Common/Util/ZVProtocol.h"
#include "Servlet/ZVOldInputRequestServlet.h"

namespace {

// Taken when the keyword stands after some prefix and someone listens.
bool offerKeyword(const std::optional<std::string>& request, const char* keyword,
                  const std::weak_ptr<ZVInputRequestDelegate>& weakDelegate, std::optional<std::string> text) {
  if (!request) return false;
  size_t pos = request->find(keyword);
  // A keyword at position 0 is refused even though find succeeds, so the request must carry some
  // prefix before it.
  if (pos == std::string::npos || pos == 0) return false;
  if (!weakDelegate.lock()) return false;
  // The weak pointer is locked again in the task, so a delegate released before it runs is
  // skipped.
  zvdispatch::mainAsync([weakDelegate, text = std::move(text)] {
    if (auto delegate = weakDelegate.lock()) delegate->onDeviceNeedInput(text);
  });
  return true;
}

}  // namespace

bool ZVInputRequestServlet::handleRequest(const std::optional<std::string>& request) {
  return offerKeyword(request, zvproto::kStartEditText, mDelegate, std::string());
}

std::string ZVInputRequestServlet::getName() const { return "InputServlet"; }

bool ZVOldInputRequestServlet::handleRequest(const std::optional<std::string>& request) {
  return offerKeyword(request, zvproto::kShowSoftKeyboard, mDelegate, std::nullopt);
}

std::string ZVOldInputRequestServlet::getName() const { return "OldInputServlet"; }
