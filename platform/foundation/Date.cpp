/*
 * Reads the system clock as fractional Unix seconds and formats dates as UTC text.
 */
#include "platform/foundation/Date.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace platform {

Date Date::now() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  return Date(std::chrono::duration<double>(t).count());
}

std::string Date::description() const {
  // Flooring drops the fraction, so 1.9 prints as second 1 and -0.5 as second -1.
  std::time_t t = static_cast<std::time_t>(std::floor(s_));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace platform
