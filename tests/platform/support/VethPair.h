#pragma once

// A veth pair in a network namespace of the test's own: the calling thread
// (and the threads and commands it starts) moves into a fresh namespace for
// the pair's lifetime, so tests running side by side never see each other's
// links and the machine's interfaces are never touched.

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace testsupport {

inline std::string run(const std::string& cmd) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = fread(buf.data(), 1, buf.size(), p.get())) out.append(buf.data(), n);
  return out;
}

inline bool sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Only in a namespace of our own: lo must be the sole interface before we add ours.
inline bool inPrivateNamespace() {
  auto links = nlohmann::json::parse(run("ip -j link show"), nullptr, false);
  if (!links.is_array()) return false;
  for (auto& l : links) {
    if (l.value("ifname", "") != "lo") return false;
  }
  return true;
}

class VethPair {
 public:
  VethPair(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    saved_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0 || ::unshare(CLONE_NEWNET) != 0) return;
    moved_ = true;
    ok_ = inPrivateNamespace() && sh("ip link set lo up") &&
          sh("ip link add " + a_ + " type veth peer name " + b_);
  }
  ~VethPair() {
    if (ok_) sh("ip link del " + a_);
    if (moved_) ::setns(saved_, CLONE_NEWNET);
    if (saved_ >= 0) ::close(saved_);
  }
  VethPair(const VethPair&) = delete;
  VethPair& operator=(const VethPair&) = delete;
  bool ok() const { return ok_; }
  bool up(const std::string& cidr) {
    return sh("ip addr add " + cidr + " dev " + a_) && sh("ip link set " + b_ + " up") &&
           sh("ip link set " + a_ + " up");
  }
  bool down() { return sh("ip link set " + a_ + " down"); }
  const std::string& name() const { return a_; }

  // What `ip -j addr` says of the interface: its IPv4 addresses and its MAC.
  struct Seen {
    std::vector<std::string> ipv4;
    std::string mac;
  };
  Seen seen() const {
    Seen s;
    auto j = nlohmann::json::parse(run("ip -j addr show dev " + a_), nullptr, false);
    if (!j.is_array() || j.empty()) return s;
    s.mac = j[0].value("address", "");
    for (auto& ai : j[0]["addr_info"]) {
      if (ai.value("family", "") == "inet") s.ipv4.push_back(ai.value("local", ""));
    }
    return s;
  }

 private:
  std::string a_, b_;
  int saved_ = -1;
  bool moved_ = false;
  bool ok_ = false;
};

}  // namespace testsupport
