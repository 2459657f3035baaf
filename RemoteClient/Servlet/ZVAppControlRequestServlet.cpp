/*
 * Turns an app_control request into a text-input prompt. handleRequest splits the text into lines,
 * and parse checks the first line against the request line and gathers the lines with a known
 * header prefix into a map. handleReq then accepts only the text App with the open Type and posts
 * the Info value to the input delegate on the main thread. The delegate is held weakly and locked
 * again inside the posted task, so a delegate that is gone by then is skipped.
 */
#include "Servlet/ZVAppControlRequestServlet.h"

#include <vector>

#include "Common/Util/ZVDispatch.h"
#include "Common/Util/ZVLogUtil.h"
#include "Common/Util/ZVProtocol.h"
#include "Common/Util/ZVText.h"

namespace {
const char* kAppControlRequestServletTag = "AppControlRequestServlet";
}

std::optional<std::map<std::string, std::string>> ZVAppControlRequestServlet::parse(const std::string& request) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (true) {
    size_t lf = request.find('\n', pos);
    // The piece after the last newline is kept too, so "a\nb" gives two lines and a trailing
    // newline gives an empty last line.
    lines.push_back(request.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos));
    if (lf == std::string::npos) break;
    pos = lf + 1;
  }
  if (lines.empty() || lines[0] != zvproto::kAppControlLine) return std::nullopt;

  static const std::pair<const char*, const char*> kPrefixes[] = {
      {zvproto::kHeaderApp, "App"},
      {zvproto::kHeaderType, "Type"},
      {zvproto::kHeaderInfo, "Info"},
      {zvproto::kHeaderContentLength, "Content-Length"},
  };
  std::map<std::string, std::string> headers;
  bool inInfo = false;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    bool prefixed = false;
    for (const auto& [prefix, key] : kPrefixes) {
      if (zvtext::startsWith(line, prefix)) {
        // A header that appears twice keeps its later value.
        headers[key] = line.substr(std::string_view(prefix).size());
        inInfo = std::string_view(key) == "Info";
        prefixed = true;
        break;
      }
    }
    // inInfo stays set only while the latest prefixed line was Info, so unprefixed lines after
    // Info are appended to it, each after a newline; elsewhere they are dropped.
    if (!prefixed && inInfo) headers["Info"] += "\n" + line;
  }
  return headers;
}

bool ZVAppControlRequestServlet::handleRequest(const std::optional<std::string>& request) {
  ZVLogUtil::printInfoLog(true, kAppControlRequestServletTag, "handleRequest",
                          request ? zvFormat("request of %zu bytes", request->size()) : std::string("no text"));
  if (!request) return false;
  auto headers = parse(*request);
  if (!headers) return false;
  return handleReq(*headers);
}

bool ZVAppControlRequestServlet::handleReq(const std::map<std::string, std::string>& headers) {
  auto app = headers.find("App");
  auto type = headers.find("Type");
  if (app == headers.end() || app->second != zvproto::kAppText || type == headers.end() ||
      type->second != zvproto::kTypeOpen) {
    return false;
  }
  auto weakDelegate = mInputDelegate;
  // Checked here so that a missing delegate makes the request count as not taken.
  if (!weakDelegate.lock()) {
    ZVLogUtil::printErrorLog(true, kAppControlRequestServletTag, "handleReq", "Input delegate is nil!");
    return false;
  }
  std::optional<std::string> info;
  if (auto it = headers.find("Info"); it != headers.end()) info = it->second;
  zvdispatch::mainAsync([weakDelegate, info] {
    if (auto delegate = weakDelegate.lock()) delegate->onDeviceNeedInput(info);
  });
  return true;
}

std::string ZVAppControlRequestServlet::getName() const { return "AppControlServlet"; }
