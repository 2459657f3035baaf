// The 20-byte motion sample: five big-endian 32-bit integers.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Common/Util/ZVProtocol.h"

namespace zvproto {

// x * 720 in single precision, truncated toward zero; NaN counts as 0 and
// out-of-range values clamp rather than overflow.
inline int32_t sensorAxis(float v) {
  float scaled = v * kSensorScale;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 2147483520.0f) return std::numeric_limits<int32_t>::max();
  if (scaled <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(scaled);
}

inline std::array<uint8_t, kSensorPacketSize> buildSensorPacket(float x, float y, float z, int32_t type) {
  std::array<uint8_t, kSensorPacketSize> out{};
  const int32_t values[5] = {kSensorMagic, type, sensorAxis(x), sensorAxis(y), sensorAxis(z)};
  for (int i = 0; i < 5; ++i) {
    auto u = static_cast<uint32_t>(values[i]);
    out[i * 4 + 0] = static_cast<uint8_t>(u >> 24);
    out[i * 4 + 1] = static_cast<uint8_t>(u >> 16);
    out[i * 4 + 2] = static_cast<uint8_t>(u >> 8);
    out[i * 4 + 3] = static_cast<uint8_t>(u);
  }
  return out;
}

}  // namespace zvproto
