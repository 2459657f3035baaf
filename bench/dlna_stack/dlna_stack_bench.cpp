// The application's start (option 9): time from DlnaApiStackInit to the first
// M-SEARCH on the wire, and whole start/stop cycles with their memory and
// descriptors, over 50 cycles. Run inside a private network namespace
// (scripts/bench.sh does): the searches go to loopback only.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dlna/common/dlnastack/dlna_api.h"

namespace {

int LoopbackAddress(int* category, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS*) {
  std::memcpy(ip->pucBuf, "127.0.0.1", 9);
  ip->ulLen = 9;
  std::memcpy(mac->pucBuf, "a0b1c2d3e4f5", 12);
  mac->ulLen = 12;
  *category = 0;
  return 0;
}

// Each Stack owns a fresh temporary directory as its app path. params points at this object's
// config, so a copy would still point at the original's config.
struct Stack {
  std::string dir;
  DlnaStackInitConfig config{1, nullptr};
  DlnaStackInitParams params{0, &config};
  Stack() {
    char templ[] = "/tmp/dlna_stack_bench_XXXXXX";
    // appPath points into dir's buffer, and dir is not changed afterward.
    dir = mkdtemp(templ);
    config.appPath = dir.data();
    DlnaApiSetLogLevel(0);
  }
  ~Stack() { std::system(("rm -rf '" + dir + "'").c_str()); }
  int Start() {
    // The address callback is registered again before every init.
    DlnaApiRegisterSysCallback(0, reinterpret_cast<void*>(LoopbackAddress));
    return DlnaApiStackInit(9, &params, 0);
  }
};

// Counts /proc/self/fd entries other than "." and "..". The descriptor opendir holds is counted
// each time, so before and after counts stay comparable.
int OpenFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// ru_maxrss is in KiB on Linux and is the peak over the whole process life.
double PeakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024.0;
}

// Receives SSDP on loopback with kernel arrival times.
int SsdpSocket() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(1900);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ip_mreq m{};
  m.imr_multiaddr.s_addr = inet_addr("239.255.255.250");
  m.imr_interface.s_addr = inet_addr("127.0.0.1");
  setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
  return fd;
}

// Arrival time of the next M-SEARCH, 0 when none comes within 3 s.
double NextSearchArrival(int fd) {
  char buf[2048];
  char control[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Returns 0 when nothing arrives within 3 s.
    if (poll(&p, 1, 3000) <= 0) return 0;
    // One byte is kept free for the terminator written after the datagram.
    iovec iov{buf, sizeof buf - 1};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd, &msg, 0);
    if (n <= 0) continue;
    buf[n] = '\0';
    // Only M-SEARCH counts. Other SSDP traffic is skipped and the wait goes on.
    if (std::strncmp(buf, "M-SEARCH", 8) != 0) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        // The kernel stamp is in CLOCK_REALTIME, the same clock Now reads, so the two can be
        // subtracted.
        return ts.tv_sec + ts.tv_nsec / 1e9;
      }
    }
  }
}

double Now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Discards queued datagrams so an earlier cycle's M-SEARCH is not taken for this one.
void Drain(int fd) {
  char buf[2048];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

// Each iteration time is the kernel arrival of the first M-SEARCH minus the time just before init.
// Destroy runs with timing paused.
void BM_StartToFirstMSearch(benchmark::State& state) {
  Stack stack;
  int fd = SsdpSocket();
  for (auto _ : state) {
    Drain(fd);
    double t0 = Now();
    if (stack.Start() != 0) state.SkipWithError("start failed");
    double arrival = NextSearchArrival(fd);
    if (arrival == 0) state.SkipWithError("no M-SEARCH seen");
    state.SetIterationTime(arrival - t0);
    state.PauseTiming();
    DlnaApiStackDestroy();
    state.ResumeTiming();
  }
  close(fd);
}
BENCHMARK(BM_StartToFirstMSearch)->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StartStopCycle(benchmark::State& state) {
  Stack stack;
  // One cycle first, so lazily made process-wide state is not counted as growth.
  stack.Start();
  DlnaApiStackDestroy();
  int fdsBefore = OpenFds();
  // uordblks is the heap bytes in use.
  size_t heapBefore = mallinfo2().uordblks;
  size_t heapAfterFirst = 0, heapAtHalf = 0;
  int cycle = 0;
  double startSeconds = 0, stopSeconds = 0;
  for (auto _ : state) {
    double t0 = Now();
    if (stack.Start() != 0) state.SkipWithError("start failed");
    double t1 = Now();
    DlnaApiStackDestroy();
    startSeconds += t1 - t0;
    stopSeconds += Now() - t1;
    // Snapshots are taken after cycles 1 and 25 of 50, so "first_to_last" leaves out the first
    // cycle and "second_half" covers the last 25.
    if (++cycle == 1) heapAfterFirst = mallinfo2().uordblks;
    if (cycle == 25) heapAtHalf = mallinfo2().uordblks;
  }
  size_t heapAfter = mallinfo2().uordblks;
  state.counters["fds_growth"] = OpenFds() - fdsBefore;
  state.counters["heap_growth_KiB_first_to_last"] =
      (static_cast<double>(heapAfter) - static_cast<double>(heapAfterFirst)) / 1024.0;
  state.counters["heap_growth_KiB"] =
      (static_cast<double>(heapAfter) - static_cast<double>(heapBefore)) / 1024.0;
  state.counters["heap_growth_KiB_second_half"] =
      (static_cast<double>(heapAfter) - static_cast<double>(heapAtHalf)) / 1024.0;
  state.counters["peak_rss_MiB"] = PeakRssMiB();
  // Means over the cycles. Start time ends when DlnaApiStackInit returns.
  state.counters["start_ms"] = startSeconds * 1000 / cycle;
  state.counters["stop_ms"] = stopSeconds * 1000 / cycle;
}
BENCHMARK(BM_StartStopCycle)->Iterations(50)->Unit(benchmark::kMillisecond);

// The peer: GSSDP from a fresh client and browser to its first M-SEARCH, 50
// rounds measured the same way (it has no engine, database or device to set up).
void BM_PeerGssdpStartToFirstMSearch(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    // The script is asked for 50 rounds and prints the times after a '['. CASTORA_SOURCE_DIR has
    // to be defined when this is compiled.
    std::string cmd = std::string("/usr/bin/python3 ") + CASTORA_SOURCE_DIR +
                      "/bench/dlna_stack/gssdp_search_start.py 50 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
      state.SkipWithError("no peer");
      return;
    }
    char buf[16384] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    std::string line(buf, n);
    size_t at = line.find('[');
    // Parses numbers one separator apart, with strtod skipping spaces. For "[12.5, 13.1]" it reads
    // 12.5 and then 13.1, then stops when nothing converts.
    for (size_t i = at == std::string::npos ? line.size() : at + 1; i < line.size();) {
      char* end = nullptr;
      double v = std::strtod(line.c_str() + i, &end);
      if (end == line.c_str() + i) break;
      ms.push_back(v);
      i = static_cast<size_t>(end - line.c_str()) + 1;
    }
  }
  if (ms.empty()) {
    state.SkipWithError("the peer measured nothing");
    return;
  }
  std::sort(ms.begin(), ms.end());
  state.counters["peer_rounds"] = static_cast<double>(ms.size());
  // With an even count this takes the upper middle: 50 values give index 25.
  state.counters["peer_median_ms"] = ms[ms.size() / 2];
  state.counters["peer_max_ms"] = ms.back();
}
// A single iteration, since the script runs its own 50 rounds.
BENCHMARK(BM_PeerGssdpStartToFirstMSearch)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
