/*
 * Reads the bundle's CustomInfo property list from the resource directory and falls back to the
 * built-in dictionary when the file is absent, cannot be parsed or has a root that is not a
 * dictionary. Each typed reader calls read() again, so every lookup reopens and reparses the file
 * and logs again when it is unusable.
 */
#include "Castora/Main/Common/CustomInfo.h"

#include "Castora/Log/ZVLog.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Application.h"

namespace {
const char* kCustomInfoTag = "CustomInfo";

// One main-menu row: its screen key under "Name" and whether it starts highlighted under
// "Selected".
platform::Dictionary menuRow(const char* name, bool selected) {
  return platform::Dictionary{{"Name", platform::Value(name)}, {"Selected", platform::Value(selected)}};
}
}  // namespace

std::filesystem::path CustomInfo::path() {
  return std::filesystem::path(ui::Application::shared().resourcePath()) / "CustomInfo.plist";
}

platform::Dictionary CustomInfo::builtIn() {
  platform::Dictionary d;
  // Only the first row, castoraMenu, starts selected; the other four start unselected.
  d["MainMenuLists"] = platform::Array{menuRow("castoraMenu", true), menuRow("remoteClientMenu", false),
                                       menuRow("mirrorMenu", false), menuRow("tvMarketMenu", false),
                                       menuRow("ottMenu", false)};
  d["DefaultRightView"] = "castora";
  d["IsJumpToSubView"] = false;
  d["IsDisplayShareButton"] = true;
  d["SettingViewDatas"] = platform::Array{"k410", "help", "about", "log"};
  d["SharePlaforms"] = platform::Array{"weixin friends", "weixin moments"};
  return d;
}

platform::Dictionary CustomInfo::read() {
  auto file = path();
  std::error_code ec;
  // A missing file is only a warning; an error from exists() also ends here, since exists() then
  // answers false.
  if (!std::filesystem::exists(file, ec)) {
    ZVLOG_WARNING(kCustomInfoTag, "no %s, using the built-in configuration", file.c_str());
    return builtIn();
  }
  auto v = platform::readPropertyListFile(file);
  if (!v || !v->asDictionary()) {
    ZVLOG_ERROR(kCustomInfoTag, "%s is damaged, using the built-in configuration", file.c_str());
    return builtIn();
  }
  return *v->asDictionary();
}

bool CustomInfo::boolValue(const std::string& key) {
  auto d = read();
  auto it = d.find(key);
  if (it == d.end()) return false;
  // A present key holding a non-boolean value answers false, the same as a missing key.
  return it->second.asBool().value_or(false);
}

std::optional<std::string> CustomInfo::stringValue(const std::string& key) {
  auto d = read();
  auto it = d.find(key);
  if (it == d.end() || !it->second.asString()) return std::nullopt;
  return *it->second.asString();
}

platform::Array CustomInfo::arrayValue(const std::string& key) {
  auto d = read();
  auto it = d.find(key);
  if (it == d.end() || !it->second.asArray()) return {};
  return *it->second.asArray();
}
