#pragma once

// An error value: domain, code and a human-readable description.

#include <string>

namespace platform {

struct Error {
  std::string domain;
  long code = 0;
  std::string description;

  const std::string& localizedDescription() const { return description; }
  bool operator==(const Error&) const = default;
};

}  // namespace platform
