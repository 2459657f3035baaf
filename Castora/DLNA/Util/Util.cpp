#include "Castora/DLNA/Util/Util.h"

#include <algorithm>
#include <cstdio>

#include "Castora/Log/Utf8.h"

namespace {
// The leading integer of a short field: blanks skipped, an optional sign, 0
// without digits. Fields are at most two characters, so no overflow.
int fieldValue(const std::string& text, std::size_t at, std::size_t len) {
  if (at >= text.size()) return 0;
  std::string f = text.substr(at, len);
  std::size_t i = 0;
  while (i < f.size() && (f[i] == ' ' || f[i] == '\t')) ++i;
  bool neg = false;
  if (i < f.size() && (f[i] == '+' || f[i] == '-')) neg = f[i++] == '-';
  int v = 0;
  while (i < f.size() && f[i] >= '0' && f[i] <= '9') v = v * 10 + (f[i++] - '0');
  // A negative field would wrap the unsigned answer; it counts as 0.
  return neg ? 0 : v;
}
}  // namespace

std::string Util::secondsToLongTimeString(std::uint32_t seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
  return buf;
}

std::string Util::secondsToShortTimeString(std::uint32_t seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02u:%02u", seconds / 60, seconds % 60);
  return buf;
}

std::uint32_t Util::longTimeStringToSeconds(const std::string& text) {
  std::string t = text.size() == 7 ? "0" + text : text;
  return static_cast<std::uint32_t>(fieldValue(t, 0, 2)) * 3600u +
         static_cast<std::uint32_t>(fieldValue(t, 3, 2)) * 60u +
         static_cast<std::uint32_t>(fieldValue(t, 6, 2));
}

std::uint32_t Util::shortTimeStringToSeconds(const std::string& text) {
  return static_cast<std::uint32_t>(fieldValue(text, 0, 2)) * 60u +
         static_cast<std::uint32_t>(fieldValue(text, 3, 2));
}

CGSize Util::getImageSize(const std::optional<CGSize>& image, CGSize screen) {
  if (!image) return screen;
  double w = image->width / 2, h = image->height / 2;
  if (w == 0 || h == 0) return screen;
  double scale = std::min(screen.width / w, screen.height / h);
  return {w * scale, h * scale};
}

std::string Util::getSubString(const std::string& text, std::uint32_t length) {
  std::u16string units = castora::toUtf16(text);
  if (units.size() <= length) return text;
  std::size_t cut = length;
  // Never split a surrogate pair.
  if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] <= 0xDBFF) --cut;
  return castora::toUtf8(units.substr(0, cut)) + "...";
}
