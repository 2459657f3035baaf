#include "Castora/DLNA/Util/Util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "Castora/Log/Utf8.h"

namespace {
// The colon-separated fields at the start of a time text, at most three:
// blanks first, then decimal fields of any width. A fraction (".926" or
// ".9/10") or anything else after the last field ends the reading. A negative
// time reads as no fields, so it counts as 0 rather than wrapping.
std::vector<std::uint64_t> timeFields(const std::string& text) {
  std::vector<std::uint64_t> fields;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  while (fields.size() < 3) {
    std::size_t start = i;
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      v = std::min<std::uint64_t>(v * 10 + static_cast<std::uint64_t>(text[i] - '0'), UINT32_MAX);
    }
    if (i == start) break;
    fields.push_back(v);
    if (i >= text.size() || text[i] != ':') break;
    ++i;
  }
  return fields;
}

std::uint32_t clampSeconds(std::uint64_t hours, std::uint64_t minutes, std::uint64_t seconds) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(hours * 3600 + minutes * 60 + seconds, UINT32_MAX));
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
  // Fields count from the right: "13" is seconds, "3:25" minutes and seconds.
  std::vector<std::uint64_t> f = timeFields(text);
  std::uint64_t hms[3] = {0, 0, 0};
  std::copy(f.begin(), f.end(), hms + (3 - f.size()));
  return clampSeconds(hms[0], hms[1], hms[2]);
}

std::uint32_t Util::shortTimeStringToSeconds(const std::string& text) {
  std::vector<std::uint64_t> f = timeFields(text);
  if (f.size() == 3) return clampSeconds(f[0], f[1], f[2]);
  return clampSeconds(0, f.empty() ? 0 : f[0], f.size() > 1 ? f[1] : 0);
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
