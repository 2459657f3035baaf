#pragma once

// The phone and the box in two network namespaces of their own, joined by a
// veth pair: this process moves into the phone's before any thread starts, and
// the Python box simulator runs in the box's. Every event the simulator
// prints is kept; tests wait for the ones they need, with a deadline.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace boxnet {

inline constexpr const char* kPhoneIp = "10.78.0.1";
inline constexpr const char* kBoxIp = "10.78.0.2";

// Makes both namespaces and joins this process to the phone's; false with a
// reason when it cannot. Removed again at exit.
bool enterPhoneNamespace(std::string* why);
const std::string& boxNamespace();

class BoxSim {
 public:
  explicit BoxSim(std::vector<std::string> extraArgs = {});
  ~BoxSim();
  bool ready() const { return ready_; }
  void command(const nlohmann::json& c);
  std::size_t mark();
  // The events from `since` on that `pred` accepts; waits until there are `n`
  // of them or `seconds` of real time have passed, calling `pump` meanwhile.
  std::vector<nlohmann::json> waitFor(const std::function<bool(const nlohmann::json&)>& pred, std::size_t n,
                                      double seconds, const std::function<void()>& pump, std::size_t since = 0);
  std::vector<nlohmann::json> events(const std::function<bool(const nlohmann::json&)>& pred, std::size_t since = 0);

 private:
  void readLoop();
  int pid_ = -1, in_ = -1, out_ = -1;
  std::thread reader_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
  bool ready_ = false;
};

// A key request as the box decoded it: code and action, or none.
struct Key {
  std::string code;
  int action = -1;
  bool operator==(const Key&) const = default;
};
bool isKey(const nlohmann::json& e);
Key keyOf(const nlohmann::json& e);

}  // namespace boxnet
