/*
 * Builds a phone and box network pair: two named namespaces joined by a veth, with the calling
 * thread moved into the phone side. It then runs a Python box simulator inside the box namespace.
 * Commands go to the simulator as JSON lines on its stdin. A reader thread parses its stdout lines
 * into `events_`, and tests wait on those events under `m_` and `cv_`. `enterPhoneNamespace` must
 * run first, because `BoxSim` execs into the namespace named by `gBox`.
 */
#include "tests/remote_screens/link/BoxNet.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "tests/support/wait.h"

namespace boxnet {

namespace {
// Both names are empty until `enterPhoneNamespace` sets them, and `removeNamespaces` skips empty
// names.
std::string gPhone, gBox;

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

void removeNamespaces() {
  if (!gPhone.empty()) run("ip netns del " + gPhone);
  if (!gBox.empty()) run("ip netns del " + gBox);
}
}  // namespace

const std::string& boxNamespace() { return gBox; }

bool enterPhoneNamespace(std::string* why) {
  // The tag comes from the pid modulo 100000. For example, pid 1234567 gives namespaces crs34567p
  // and crs34567b, and veths rp34567 and rb34567.
  std::string tag = std::to_string(getpid() % 100000);
  gPhone = "crs" + tag + "p";
  gBox = "crs" + tag + "b";
  std::string vp = "rp" + tag, vb = "rb" + tag;
  // Registered before any step runs, so namespaces from a partly failed setup are still deleted at
  // exit.
  std::atexit(removeNamespaces);
  const std::vector<std::string> steps = {
      "ip netns add " + gPhone,
      "ip netns add " + gBox,
      "ip link add " + vp + " type veth peer name " + vb,
      "ip link set " + vp + " netns " + gPhone,
      "ip link set " + vb + " netns " + gBox,
      "ip -n " + gPhone + " addr add " + std::string(kPhoneIp) + "/24 dev " + vp,
      "ip -n " + gBox + " addr add " + std::string(kBoxIp) + "/24 dev " + vb,
      "ip -n " + gPhone + " link set lo up",
      "ip -n " + gBox + " link set lo up",
      "ip -n " + gPhone + " link set " + vp + " up",
      "ip -n " + gBox + " link set " + vb + " up",
      // The limited broadcast of discovery leaves by the default route: the veth only.
      "ip -n " + gPhone + " route add default dev " + vp,
  };
  // Stops at the first failing command and puts that command into `*why`.
  for (auto& s : steps) {
    if (!run(s)) {
      if (why) *why = "failed: " + s;
      return false;
    }
  }
  int fd = open(("/run/netns/" + gPhone).c_str(), O_RDONLY | O_CLOEXEC);
  // `setns` moves only the calling thread, plus threads it starts afterwards, into the phone
  // namespace.
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    if (why) *why = "cannot enter " + gPhone;
    if (fd >= 0) close(fd);
    return false;
  }
  close(fd);
  return true;
}

BoxSim::BoxSim(std::vector<std::string> extraArgs) {
  int toChild[2], fromChild[2];
  // Both pipes are close-on-exec. `dup2` below makes fds 0 and 1 without that flag, so the child
  // keeps only its stdin and stdout across exec.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv = {"ip", "netns", "exec", gBox, "/usr/bin/python3",
                                   std::string(CASTORA_BOX_SIM), "--ip", kBoxIp};
  for (auto& a : extraArgs) argv.push_back(a);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // `_exit` skips `atexit` handlers, so a failed exec in the child does not delete the
    // namespaces the parent still uses.
    _exit(127);
  }
  // The parent closes the child's ends, so `readLoop` sees EOF once the simulator exits.
  close(toChild[0]);
  close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  reader_ = std::thread([this] { readLoop(); });
  std::unique_lock lock(m_);
  // `ready_` is true only if a "ready" event arrives within 60 s.
  ready_ = cv_.wait_for(lock, std::chrono::seconds(60), [this] {
    for (auto& e : events_)
      if (e.value("ev", "") == "ready") return true;
    return false;
  });
}

BoxSim::~BoxSim() {
  if (in_ >= 0) {
    // Sends quit, then closes stdin, so the simulator also sees EOF.
    const char quit[] = "{\"cmd\":\"quit\"}\n";
    (void)!write(in_, quit, sizeof quit - 1);
    close(in_);
  }
  if (pid_ > 0) {
    int status = 0;
    // `waitpid` with `WNOHANG` returns 0 while the child runs. The child gets 3 s, checked every
    // 10 ms, before `SIGKILL`.
    if (!testsupport::WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, std::chrono::seconds(3),
                                std::chrono::milliseconds(10))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  // The reader ends on EOF after the child has exited, so joining happens after the wait.
  if (reader_.joinable()) reader_.join();
  if (out_ >= 0) close(out_);
}

void BoxSim::readLoop() {
  std::string buf;
  char chunk[4096];
  for (;;) {
    ssize_t n = read(out_, chunk, sizeof chunk);
    // Ends on EOF or a read error. A partial line still in `buf` is dropped.
    if (n <= 0) return;
    buf.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      auto j = nlohmann::json::parse(line, nullptr, false);
      // Lines that are not JSON are skipped. Each parsed line is appended and wakes every waiter.
      if (j.is_discarded()) continue;
      std::lock_guard lock(m_);
      events_.push_back(std::move(j));
      cv_.notify_all();
    }
  }
}

void BoxSim::command(const nlohmann::json& c) {
  std::string line = c.dump() + "\n";
  (void)!write(in_, line.data(), line.size());
}

// The count returned here serves as `since` for later calls, so they only look at newer events.
std::size_t BoxSim::mark() {
  std::lock_guard lock(m_);
  return events_.size();
}

std::vector<nlohmann::json> BoxSim::events(const std::function<bool(const nlohmann::json&)>& pred, std::size_t since) {
  std::lock_guard lock(m_);
  std::vector<nlohmann::json> out;
  for (std::size_t i = since; i < events_.size(); ++i)
    if (pred(events_[i])) out.push_back(events_[i]);
  return out;
}

std::vector<nlohmann::json> BoxSim::waitFor(const std::function<bool(const nlohmann::json&)>& pred, std::size_t n,
                                            double seconds, const std::function<void()>& pump, std::size_t since) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    auto got = events(pred, since);
    // Returns the matches it has at the deadline, even if there are fewer than n.
    if (got.size() >= n || std::chrono::steady_clock::now() > deadline) return got;
    // `pump` runs between checks, for example to turn the caller's loop. The 2 ms wait bounds how
    // long a pump can be delayed.
    if (pump) pump();
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::milliseconds(2));
  }
}

bool isKey(const nlohmann::json& e) {
  return e.value("ev", "") == "request" && e.value("cmd", "") == "key_event";
}

// Reads the Key-Code and Action header lines from the event text. A missing line leaves that field
// at its default.
Key keyOf(const nlohmann::json& e) {
  static const std::regex code("Key-Code: *([^\\r\\n]*)"), action("Action: *([0-9]+)");
  std::string text = e.value("text", "");
  std::smatch m;
  Key k;
  if (std::regex_search(text, m, code)) k.code = m[1];
  if (std::regex_search(text, m, action)) k.action = std::stoi(m[1]);
  return k;
}

}  // namespace boxnet
