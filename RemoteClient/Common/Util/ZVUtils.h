// Discovery-answer parser, the phone's IPv4 address, and the POSIX error record.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "Entity/ZVDevice.h"

struct ZVPosixError {
  int code = 0;
  std::string description;
  std::optional<std::string> failureReason;
};

class ZVUtils {
 public:
  // A record for a discovery answer text, or none. Besides the answer's own
  // rules: the IP must be dotted IPv4, given ports must lie in 1..65535, and
  // screen sizes of 0 or less count as unreported.
  static ZVDevicePtr parseDeviceInfo(const std::string& answer);
  // The second up IPv4 interface in the system's order (the first is normally
  // loopback), or none when there is no such entry.
  static std::optional<std::string> getLocalIpAddress();
  static ZVPosixError errnoErrorWithReason(const std::optional<std::string>& reason);
};
