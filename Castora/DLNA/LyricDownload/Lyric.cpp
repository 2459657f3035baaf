#include "Castora/DLNA/LyricDownload/Lyric.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unordered_map>

#include "Castora/Log/ZVLog.h"

Lyric::Lyric(std::string textContent) : textContent_(std::move(textContent)) {
  ZVLog::systemLog("Lyric parse!!");
}

bool Lyric::isLRC() {
  bool hasTitle = textContent_.find("ti:") != std::string::npos || textContent_.find("TI:") != std::string::npos;
  if (!hasTitle || textContent_.find("00:") == std::string::npos) return false;
  auto p = textContent_.find("ti:");
  if (p == std::string::npos) p = textContent_.find("TI:");
  p += 3;
  auto end = textContent_.find(']', p);
  musicName_ = end == std::string::npos ? std::nullopt : std::optional<std::string>(textContent_.substr(p, end - p));
  return true;
}

bool Lyric::isPureFloat(const std::string& text) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  std::strtof(begin, &end);
  return end != begin && *end == '\0';
}

std::optional<std::string> Lyric::timeToSecond(const std::string& tag, float offset) {
  auto open = tag.find('[');
  auto colon = tag.find(':');
  auto close = tag.find(']');
  if (open == std::string::npos || colon == std::string::npos || close == std::string::npos) return std::nullopt;
  if (colon < open || close < colon) return std::nullopt;
  std::string minutes = tag.substr(open + 1, colon - open - 1);
  std::string seconds = tag.substr(colon + 1, close - colon - 1);
  if (!isPureFloat(minutes) || !isPureFloat(seconds)) return std::nullopt;
  float t = std::strtof(minutes.c_str(), nullptr) * 60 + std::strtof(seconds.c_str(), nullptr) + offset;
  // "nan", "inf" or an overflow read as floats but are no time; nor is a
  // time before the song starts or past any song's end.
  if (!std::isfinite(t) || t < 0 || t > kLatestSeconds) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", static_cast<double>(t));
  return std::string(buf);
}

void Lyric::parseLrcLine(const std::string& line) {
  auto off = line.find("offset:");
  if (off != std::string::npos) {
    auto close = line.find(']', off + 7);
    if (close != std::string::npos && close > off + 7) {
      long ms = std::strtol(line.c_str() + off + 7, nullptr, 10);
      offSetTime_ = static_cast<float>(ms / 1000);  // whole seconds, truncated
    }
  }
  std::size_t from = 0;
  for (;;) {
    auto close = line.find(']', from);
    if (close == std::string::npos) {
      if (from < line.size()) tempArrayList_.push_back(line.substr(from));
      break;
    }
    tempArrayList_.push_back(line.substr(from, close + 1 - from));
    from = close + 1;
  }
}

void Lyric::parseTempArray() {
  if (tempArrayList_.empty()) return;
  const std::string& last = tempArrayList_.back();
  // Tags without text wait for the next line's text.
  if (last.find('[') != std::string::npos && last.find(']') != std::string::npos) return;
  if (tempArrayList_.size() > 1) {
    for (std::size_t i = 0; i + 1 < tempArrayList_.size(); ++i)
      if (auto t = timeToSecond(tempArrayList_[i], offSetTime_)) arrayItemList_.emplace_back(*t, last);
  }
  tempArrayList_.clear();
}

void Lyric::sortAllItem(std::vector<LyricItem>& items) {
  if (items.size() < 2) return;
  std::vector<float> t;
  t.reserve(items.size());
  for (const auto& i : items) t.push_back(std::strtof(i.first.c_str(), nullptr));
  if (items.size() > kExchangeSortLimit) {
    // The exchange sort is quadratic: a huge file from the service would hold
    // the parsing thread for hours. Equal times then keep their file order.
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return t[a] < t[b]; });
    std::vector<LyricItem> sorted;
    sorted.reserve(items.size());
    for (auto i : order) sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
    return;
  }
  for (std::size_t p = 0; p + 1 < items.size(); ++p)
    for (std::size_t q = p + 1; q < items.size(); ++q)
      if (t[p] > t[q]) {
        std::swap(items[p], items[q]);
        std::swap(t[p], t[q]);
      }
}

// The list is sorted. An item goes when a later one has its text less than
// 15 s after it; the first later item with the same text is the earliest of
// them, so it alone decides. The item after a removed one is not looked at.
void Lyric::deleteItem(std::vector<LyricItem>& items) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<float> t(n);
  for (std::size_t i = 0; i < n; ++i) t[i] = std::strtof(items[i].first.c_str(), nullptr);
  std::vector<std::size_t> nextSame(n, n);
  std::unordered_map<std::string_view, std::size_t> seen;
  for (std::size_t i = n; i-- > 0;) {
    auto [it, fresh] = seen.try_emplace(items[i].second, i);
    if (!fresh) {
      nextSame[i] = it->second;
      it->second = i;
    }
  }
  std::vector<bool> gone(n, false);
  std::size_t removed = 0;
  for (std::size_t p = 0; p + 1 < n - removed; ++p) {
    std::size_t i = p + removed;  // every removed item lies before this one
    if (nextSame[i] < n && t[nextSame[i]] - t[i] < 15) {
      gone[i] = true;
      ++removed;
    }
  }
  std::size_t out = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!gone[i]) {
      if (out != i) items[out] = std::move(items[i]);
      ++out;
    }
  items.resize(out);
}

std::vector<LyricItem> Lyric::getList() {
  std::size_t start = 0;
  while (start <= textContent_.size()) {
    auto nl = textContent_.find('\n', start);
    std::string line = textContent_.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // CRLF files are common: the carriage return is not part of the text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) {
      parseLrcLine(line);
      parseTempArray();
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  sortAllItem(arrayItemList_);
  deleteItem(arrayItemList_);
  return arrayItemList_;
}

std::optional<std::string> decodeGb18030(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  std::vector<char> in(bytes.begin(), bytes.end());
  char* inPtr = in.data();
  std::size_t inLeft = in.size();
  char buf[4096];
  bool ok = true;
  while (inLeft > 0) {
    char* outPtr = buf;
    std::size_t outLeft = sizeof buf;
    std::size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    out.append(buf, static_cast<std::size_t>(outPtr - buf));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}
