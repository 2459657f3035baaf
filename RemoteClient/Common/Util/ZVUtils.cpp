/*
 * Turns a discovery answer into a device record and finds the phone's own IPv4 address from the
 * kernel's interface table. The errno record captures errno at the moment it is built.
 */
#include "Common/Util/ZVUtils.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "Common/Util/ZVProtocol.h"
#include "Common/Util/ZVText.h"
#include "platform/foundation/UniqueFd.h"

namespace {

std::u16string u16(const char* s) {
  std::u16string out;
  for (; *s; ++s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));
  return out;
}

// Returns false when a given port lies outside 1..65535.
bool portInRange(int32_t port) { return port >= 1 && port <= 65535; }

}  // namespace

ZVDevicePtr ZVUtils::parseDeviceInfo(const std::string& answer) {
  auto text = zvtext::utf8ToUtf16(answer);
  if (!text) return nullptr;
  // The body is the text after the first '{', less its last two code units. Example: "A{N:x}\n"
  // has 7 units, giving start 2, length 3 and the body "N:x".
  size_t brace = text->find(u'{');
  if (brace == std::u16string::npos) return nullptr;
  long start = static_cast<long>(brace) + 1;
  long n = static_cast<long>(text->size()) - start - 2;
  // Compares the start position with the part's length, as boxes expect.
  if (start >= n) return nullptr;
  std::u16string part = text->substr(static_cast<size_t>(start), static_cast<size_t>(n));

  auto device = std::make_shared<ZVDevice>();
  bool hasName = false, hasIp = false;
  size_t pos = 0;
  // Splits the body on commas; using <= lets a trailing empty item be seen, and moving pos past
  // the end stops the loop. An item without a colon is skipped, a value stops at a second colon,
  // and a later duplicate key overwrites an earlier one. Unknown keys are ignored.
  while (pos <= part.size()) {
    size_t comma = part.find(u',', pos);
    std::u16string item = part.substr(pos, comma == std::u16string::npos ? std::u16string::npos : comma - pos);
    pos = comma == std::u16string::npos ? part.size() + 1 : comma + 1;
    size_t colon = item.find(u':');
    if (colon == std::u16string::npos) continue;
    std::u16string key = item.substr(0, colon);
    size_t second = item.find(u':', colon + 1);
    std::string value = zvtext::utf16ToUtf8(
        item.substr(colon + 1, second == std::u16string::npos ? std::u16string::npos : second - colon - 1));
    // Keys are matched exactly against the ASCII constants widened by u16, so " Name" or "name"
    // does not match.
    if (key == u16(zvproto::kKeyName)) {
      device->setDeviceName(value);
      hasName = true;
    } else if (key == u16(zvproto::kKeyIp)) {
      device->setDeviceIpAddr(value);
      hasIp = true;
    } else if (key == u16(zvproto::kKeyPort)) {
      int32_t port = zvtext::parseIntSaturating(value);
      // An out-of-range Port, and likewise AIRPLAYPORT below, rejects the whole answer rather than
      // just that key. Example: "Port:70000" gives no record.
      if (!portInRange(port)) return nullptr;
      device->setDevicePort(port);
    } else if (key == u16(zvproto::kKeyFeature)) {
      device->setDeviceFeature(value);
    } else if (key == u16(zvproto::kKeyVersion)) {
      device->setDeviceVersion(value);
    } else if (key == u16(zvproto::kKeyDeviceId)) {
      device->setDeviceID(value);
    } else if (key == u16(zvproto::kKeyScreenWidth)) {
      device->setDeviceScreenWidth(std::max(0, zvtext::parseIntSaturating(value)));
    } else if (key == u16(zvproto::kKeyScreenHeight)) {
      device->setDeviceScreenHeight(std::max(0, zvtext::parseIntSaturating(value)));
    } else if (key == u16(zvproto::kKeyAirplayPort)) {
      int32_t port = zvtext::parseIntSaturating(value);
      if (!portInRange(port)) return nullptr;
      device->setDeviceAirplayPort(port);
    }
  }
  // Without "ports" anywhere in the body, the feature is forced to the legacy value, replacing any
  // feature the answer gave.
  if (part.find(u16(zvproto::kNewerBoxMarker)) == std::u16string::npos) {
    device->setDeviceFeature(std::string(zvproto::kLegacyFeature));
  }
  if (!hasName || !hasIp) return nullptr;
  if (!zvtext::isDottedIPv4(*device->getDeviceIpAddr())) return nullptr;
  return device;
}

std::optional<std::string> ZVUtils::getLocalIpAddress() {
  // The interface tables are process-wide in spirit: one listing at a time.
  static std::mutex listingMutex;
  std::lock_guard lock(listingMutex);
  constexpr int kMaxEntries = 32;
  std::vector<std::string> ipNames;

  platform::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    std::fprintf(stderr, "socket failed\n");
    return std::nullopt;
  }
  char buffer[4000];
  struct ifconf ifc {};
  ifc.ifc_len = sizeof(buffer);
  ifc.ifc_buf = buffer;
  // SIOCGIFCONF fills the 4000-byte buffer and sets ifc_len to the bytes it used. Entries that do
  // not fit are not listed.
  if (::ioctl(fd.get(), SIOCGIFCONF, &ifc) < 0) {
    std::fprintf(stderr, "ioctl error\n");
    return std::nullopt;
  }
  std::string lastName;
  // Linux entries are fixed-size struct ifreq records.
  for (char* p = buffer; p + sizeof(struct ifreq) <= buffer + ifc.ifc_len; p += sizeof(struct ifreq)) {
    struct ifreq entry;
    std::memcpy(&entry, p, sizeof(entry));
    // Only IPv4 entries count. Alias names such as "eth0:1" are cut to "eth0", and an entry with
    // the same name as the one just before it is skipped.
    if (entry.ifr_addr.sa_family != AF_INET) continue;
    std::string name(entry.ifr_name, strnlen(entry.ifr_name, IFNAMSIZ));
    if (size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    if (name == lastName) continue;
    lastName = name;
    struct ifreq flags {};
    std::memcpy(flags.ifr_name, entry.ifr_name, IFNAMSIZ);
    // Interfaces whose flags cannot be read, or that are down, are left out. At most 32 addresses
    // are kept.
    if (::ioctl(fd.get(), SIOCGIFFLAGS, &flags) < 0 || !(flags.ifr_flags & IFF_UP)) continue;
    struct sockaddr_in sin;
    std::memcpy(&sin, &entry.ifr_addr, sizeof(sin));
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text));
    if (static_cast<int>(ipNames.size()) < kMaxEntries) ipNames.emplace_back(text);
  }
  if (ipNames.size() < 2) return std::nullopt;
  return ipNames[1];
}

ZVPosixError ZVUtils::errnoErrorWithReason(const std::optional<std::string>& reason) {
  ZVPosixError err;
  // errno is read first, so this must run right after the failing call, before anything else can
  // overwrite it.
  err.code = errno;
  err.description = std::strerror(err.code);
  err.failureReason = reason;
  return err;
}
