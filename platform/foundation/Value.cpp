/*
 * Implements the typed reads of Value, which convert among bool, integer and real and answer
 * nullopt for other types. Also provides a dictionary lookup that never fails.
 */
#include "platform/foundation/Value.h"

namespace platform {

std::optional<bool> Value::asBool() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_);
    case Type::Integer: return std::get<std::int64_t>(v_) != 0;
    case Type::Real: return std::get<double>(v_) != 0.0;
    case Type::String: {
      // Settings written as text ("YES", "true", "1") read as booleans.
      const auto& s = std::get<std::string>(v_);
      if (s.empty()) return false;
      char c = s[0];
      // Only the first character counts: "yes" and "7" read true, while "NO", "0" and "-1" read
      // false.
      return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> Value::asInteger() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1 : 0;
    case Type::Integer: return std::get<std::int64_t>(v_);
    case Type::Real: {
      double d = std::get<double>(v_);
      // The bounds lie inside the int64 range, so the cast is defined. NaN fails the test and
      // yields nullopt, and 2.9 truncates to 2.
      if (!(d > -9.2e18 && d < 9.2e18)) return std::nullopt;
      return static_cast<std::int64_t>(d);
    }
    default: return std::nullopt;
  }
}

std::optional<double> Value::asReal() const {
  switch (type()) {
    case Type::Bool: return std::get<bool>(v_) ? 1.0 : 0.0;
    case Type::Integer: return static_cast<double>(std::get<std::int64_t>(v_));
    case Type::Real: return std::get<double>(v_);
    default: return std::nullopt;
  }
}

const Value& Value::operator[](const std::string& key) const {
  // A static null lets a missing key still return a reference.
  static const Value null;
  if (auto* d = asDictionary()) {
    auto it = d->find(key);
    if (it != d->end()) return it->second;
  }
  return null;
}

}  // namespace platform
