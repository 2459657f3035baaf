#pragma once

// Wall-clock dates (seconds since 1970, UTC) and their text forms.

#include <string>

namespace platform {

class Date {
 public:
  Date() = default;
  static Date now();
  static Date fromUnix(double seconds) { return Date(seconds); }
  // Seconds since 2001-01-01 00:00:00 UTC, the property-list reference date.
  static Date fromReference(double seconds) { return Date(seconds + kReferenceOffset); }

  double unixSeconds() const { return s_; }
  double referenceSeconds() const { return s_ - kReferenceOffset; }
  // "2026-12-14 05:44:00 +0000"
  std::string description() const;

  bool operator==(const Date& o) const { return s_ == o.s_; }
  bool operator<(const Date& o) const { return s_ < o.s_; }

  static constexpr double kReferenceOffset = 978307200.0;

 private:
  explicit Date(double s) : s_(s) {}
  double s_ = 0;
};

}  // namespace platform
