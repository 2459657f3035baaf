#pragma once

// A veth pair made inside the test's own network namespace (scripts/test.sh
// runs the suite in one); the real interfaces are never touched.

#include <nlohmann/json.hpp>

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
    ok_ = inPrivateNamespace() && sh("ip link add " + a_ + " type veth peer name " + b_);
  }
  ~VethPair() {
    if (ok_) sh("ip link del " + a_);
  }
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
  bool ok_ = false;
};

}  // namespace testsupport
