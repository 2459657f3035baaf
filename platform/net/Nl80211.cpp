// Wi-Fi identity through nl80211 (generic netlink): the associated BSS of an
// interface from the scan results, with its BSSID and the SSID element.
// Every length read from the kernel is checked before use.

#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/foundation/PrivateFile.h"
#include "platform/net/NetworkStatus.h"

namespace platform::net {

namespace {

struct Attr {
  std::uint16_t type;
  const std::uint8_t* data;
  std::size_t len;
};

// Splits a run of netlink attributes; stops at the first malformed one.
std::vector<Attr> attrs(const std::uint8_t* p, std::size_t len) {
  std::vector<Attr> out;
  // Each attribute's nla_len counts its 4-byte header plus payload, and the next attribute starts
  // at that length rounded up to 4: nla_len 6 gives 2 payload bytes and a step of 8.
  while (len >= NLA_HDRLEN) {
    nlattr a;
    std::memcpy(&a, p, sizeof a);
    // A length shorter than a header or longer than what remains ends the parse; the attributes
    // collected so far are still returned.
    if (a.nla_len < NLA_HDRLEN || a.nla_len > len) break;
    out.push_back({static_cast<std::uint16_t>(a.nla_type & NLA_TYPE_MASK), p + NLA_HDRLEN,
                   a.nla_len - static_cast<std::size_t>(NLA_HDRLEN)});
    std::size_t step = NLA_ALIGN(a.nla_len);
    // The last attribute may be unpadded, so its aligned step can reach or pass the end; stopping
    // here keeps len from wrapping.
    if (step >= len) break;
    p += step;
    len -= step;
  }
  return out;
}

// nla_len records the unpadded size, and the bytes appended are zero-padded to 4: the 8-byte
// "nl80211" name becomes nla_len 12 with 12 bytes appended.
void putAttr(std::vector<std::uint8_t>& msg, std::uint16_t type, const void* data, std::size_t len) {
  nlattr a{static_cast<std::uint16_t>(NLA_HDRLEN + len), type};
  std::size_t at = msg.size();
  msg.resize(at + NLA_ALIGN(NLA_HDRLEN + len), 0);
  std::memcpy(msg.data() + at, &a, sizeof a);
  std::memcpy(msg.data() + at + NLA_HDRLEN, data, len);
}

// The length field is left zero here; sendMsg fills it in, so every attribute must be appended
// before sending.
std::vector<std::uint8_t> request(std::uint16_t family, std::uint16_t flags, std::uint8_t cmd,
                                  std::uint32_t seq) {
  std::vector<std::uint8_t> msg(NLMSG_HDRLEN + GENL_HDRLEN, 0);
  nlmsghdr h{};
  h.nlmsg_type = family;
  h.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
  h.nlmsg_seq = seq;
  std::memcpy(msg.data(), &h, sizeof h);
  genlmsghdr g{};
  g.cmd = cmd;
  g.version = 1;
  std::memcpy(msg.data() + NLMSG_HDRLEN, &g, sizeof g);
  return msg;
}

bool sendMsg(int fd, std::vector<std::uint8_t>& msg) {
  std::uint32_t len = static_cast<std::uint32_t>(msg.size());
  // nlmsg_len is the first field of nlmsghdr, so writing the final size at offset 0 sets it.
  std::memcpy(msg.data(), &len, sizeof len);
  sockaddr_nl to{};
  to.nl_family = AF_NETLINK;
  // A short send counts as a failure.
  return ::sendto(fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(msg.size());
}

// Reads replies until NLMSG_DONE (or one reply without NLM_F_MULTI); calls `each`
// with the attributes after the generic header.
template <typename F>
bool receive(int fd, std::uint32_t seq, F each) {
  std::vector<std::uint8_t> buf(32768);
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    // An error or the caller's 1-second receive timeout ends the receive with false.
    if (n <= 0) return false;
    std::size_t left = static_cast<std::size_t>(n);
    const std::uint8_t* p = buf.data();
    while (left >= NLMSG_HDRLEN) {
      nlmsghdr h;
      std::memcpy(&h, p, sizeof h);
      // A message claiming more bytes than were received aborts the whole receive.
      if (h.nlmsg_len < NLMSG_HDRLEN || h.nlmsg_len > left) return false;
      // Messages with another sequence number are skipped.
      if (h.nlmsg_seq == seq) {
        if (h.nlmsg_type == NLMSG_DONE) return true;
        if (h.nlmsg_type == NLMSG_ERROR) {
          nlmsgerr e{};
          if (h.nlmsg_len >= NLMSG_HDRLEN + sizeof e) std::memcpy(&e, p + NLMSG_HDRLEN, sizeof e);
          // An error message carrying 0 is the kernel's acknowledgement and counts as success; any
          // nonzero code is a failure.
          return e.error == 0;
        }
        if (h.nlmsg_len >= NLMSG_HDRLEN + GENL_HDRLEN) {
          each(attrs(p + NLMSG_HDRLEN + GENL_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN - GENL_HDRLEN));
        }
        // A reply without the multi-part flag is complete by itself.
        if (!(h.nlmsg_flags & NLM_F_MULTI)) return true;
      }
      std::size_t step = NLMSG_ALIGN(h.nlmsg_len);
      if (step >= left) break;
      p += step;
      left -= step;
    }
  }
}

// Yields a result only when the BSS has a BSSID of exactly 6 bytes and its status is associated or
// IBSS-joined; a BSS with only an SSID yields nothing.
std::optional<WifiInfo> fromBss(const Attr& bss) {
  std::optional<std::uint32_t> status;
  std::optional<WifiInfo> info;
  WifiInfo w;
  bool haveBssid = false;
  for (const Attr& a : attrs(bss.data, bss.len)) {
    if (a.type == NL80211_BSS_STATUS && a.len >= 4) {
      std::uint32_t s;
      std::memcpy(&s, a.data, 4);
      status = s;
    } else if (a.type == NL80211_BSS_BSSID && a.len == 6) {
      std::array<std::uint8_t, 6> mac{};
      std::memcpy(mac.data(), a.data, 6);
      w.bssid = macToHex(mac, true, false);
      haveBssid = true;
    } else if (a.type == NL80211_BSS_INFORMATION_ELEMENTS) {
      // Elements: id, length, body; the SSID is element 0.
      std::size_t i = 0;
      // The walk stops at the first element whose length runs past the attribute: bytes 00 04 'h'
      // 'o' 'm' 'e' give the SSID "home".
      while (i + 2 <= a.len) {
        std::uint8_t id = a.data[i], l = a.data[i + 1];
        if (i + 2 + l > a.len) break;
        // An SSID element longer than 32 bytes is skipped, and the walk goes on.
        if (id == 0 && l <= 32) {
          w.ssid.assign(reinterpret_cast<const char*>(a.data + i + 2), l);
          break;
        }
        i += 2u + l;
      }
    }
  }
  if (haveBssid && status &&
      (*status == NL80211_BSS_STATUS_ASSOCIATED || *status == NL80211_BSS_STATUS_IBSS_JOINED)) {
    info = w;
  }
  return info;
}

}  // namespace

std::optional<WifiInfo> queryNl80211(const std::string& ifname) {
  unsigned index = if_nametoindex(ifname.c_str());
  // Zero means no interface has that name.
  if (index == 0) return std::nullopt;
  UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_GENERIC));
  if (!fd) return std::nullopt;
  // The 1-second receive timeout keeps a silent kernel from blocking the caller.
  timeval tv{1, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::nullopt;

  // The family id of nl80211; absent when no Wi-Fi driver is loaded.
  auto msg = request(GENL_ID_CTRL, 0, CTRL_CMD_GETFAMILY, 1);
  // sizeof includes the terminating NUL, which is sent as part of the family name.
  putAttr(msg, CTRL_ATTR_FAMILY_NAME, "nl80211", sizeof "nl80211");
  if (!sendMsg(fd.get(), msg)) return std::nullopt;
  std::uint16_t family = 0;
  bool ok = receive(fd.get(), 1, [&](const std::vector<Attr>& as) {
    for (auto& a : as) {
      if (a.type == CTRL_ATTR_FAMILY_ID && a.len >= 2) std::memcpy(&family, a.data, 2);
    }
  });
  // A family id of zero means the reply carried no id attribute.
  if (!ok || family == 0) return std::nullopt;

  auto scan = request(family, NLM_F_DUMP, NL80211_CMD_GET_SCAN, 2);
  // Copied into a 32-bit value because the interface-index attribute is 4 bytes.
  std::uint32_t idx = index;
  putAttr(scan, NL80211_ATTR_IFINDEX, &idx, sizeof idx);
  if (!sendMsg(fd.get(), scan)) return std::nullopt;
  std::optional<WifiInfo> found;
  // The result of receive is ignored, so a dump cut short still returns any BSS already matched.
  receive(fd.get(), 2, [&](const std::vector<Attr>& as) {
    for (auto& a : as) {
      // The first BSS that qualifies wins, and later ones are not examined.
      if (a.type == NL80211_ATTR_BSS && !found) found = fromBss(a);
    }
  });
  return found;
}

}  // namespace platform::net
