// Web server throughput against nginx on loopback, in one run.
//
// Serves a 200 MB file and a 4 KB file from a temporary folder through the
// engine's virtual-file operations, and the same folder through nginx; then
// downloads the big file with 1, 8 and 11 concurrent curl clients (11 is the
// miniserver pool's worker count less its loop) and measures requests per
// second for the small one with wrk. Prints both figures and their ratio, and
// the process's peak resident size, which the slice size bounds.
// Run it inside a private network namespace (scripts/bench.sh does).

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "upnp/api/dlna_string.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnp_log.h"
#include "upnp/genlib/net/http/webserver.h"

namespace {

std::string gRoot;
constexpr int64_t kBigSize = 200LL * 1024 * 1024;
constexpr int kNginxPort = 18080;

// Reports loopback and a fixed MAC as the host's address; lengths are set explicitly because the
// copied text carries no terminator.
int Address(int* category, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS*) {
  std::memcpy(ip->pucBuf, "127.0.0.1", 9);
  ip->ulLen = 9;
  std::memcpy(mac->pucBuf, "02:00:00:00:00:01", 17);
  mac->ulLen = 17;
  *category = 0;
  return 0;
}

// Cuts the virtual directory prefix off the request path: "/upnp/service/big.bin" becomes gRoot +
// "/big.bin".
std::string Local(const char* name) {
  std::string n(name);
  return gRoot + n.substr(std::strlen("/upnp/service"));
}

int GetInfo(const char* name, VirtualFileInfo* info) {
  struct stat st;
  if (stat(Local(name).c_str(), &st) != 0) return -1;
  info->file_length = st.st_size;
  info->last_modified = st.st_mtime;
  info->is_readable = 1;
  info->content_type = strdup("application/octet-stream");
  return 0;
}

UpnpWebFileHandle Open(const char* name, int mode) {
  if (mode != UPNP_READ) return nullptr;
  int fd = open(Local(name).c_str(), O_RDONLY | O_CLOEXEC);
  // The descriptor is stored plus one, so descriptor 0 still gives a non-null handle and null can
  // mean failure; Fd undoes the shift.
  return fd < 0 ? nullptr : reinterpret_cast<UpnpWebFileHandle>(static_cast<intptr_t>(fd) + 1);
}
int Fd(UpnpWebFileHandle h) { return static_cast<int>(reinterpret_cast<intptr_t>(h) - 1); }
int Read(UpnpWebFileHandle h, char* buf, size_t len) {
  return static_cast<int>(read(Fd(h), buf, len));
}
// Nothing is ever written; Open already refuses any mode but reading.
int Write(UpnpWebFileHandle, char*, size_t) { return 0; }
int64_t Seek(UpnpWebFileHandle h, int64_t off, int origin) {
  // Origins 0 and 1 map to SEEK_SET and SEEK_CUR; every other value is taken as SEEK_END.
  return lseek(Fd(h), off, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
}
int Close(UpnpWebFileHandle h) { return close(Fd(h)); }

bool WaitPort(int port) {
  // Up to 200 attempts 25 ms apart, about five seconds, for nginx to start listening.
  for (int i = 0; i < 200; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// MB/s for `clients` concurrent downloads of the big file.
double Stream(int port, int clients) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/upnp/service/big.bin";
  // Every client starts in the background at once and the shell waits for all, so the timed span
  // ends with the slowest download.
  std::string cmd = "for i in $(seq " + std::to_string(clients) +
                    "); do curl -s -o /dev/null --max-time 120 " + url + " & done; wait";
  auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return 0;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Total bytes over elapsed time: 8 clients finishing in 4 s give 200 × 8 / 4 = 400 MB/s. A
  // nonzero shell status gives 0 instead.
  return static_cast<double>(kBigSize) * clients / (1024.0 * 1024.0) / secs;
}

// Requests per second for the 4 KB file, from wrk's summary line.
double Rps(int port) {
  std::string out = Capture("wrk -t2 -c8 -d3s http://127.0.0.1:" + std::to_string(port) +
                            "/upnp/service/small.bin 2>&1");
  size_t at = out.find("Requests/sec:");
  if (at == std::string::npos) {
    std::fprintf(stderr, "wrk: %s\n", out.c_str());
    return 0;
  }
  // Skips the 13 characters of the label and parses the number after it; atof skips the leading
  // spaces.
  return std::atof(out.c_str() + at + 13);
}

pid_t StartNginx() {
  std::string conf = gRoot + "/nginx.conf";
  std::ofstream f(conf);
  // Only when the benchmark runs as root are the nginx workers told to run as root too.
  if (geteuid() == 0) f << "user root root;\n";
  f << "daemon off;\nworker_processes 2;\npid " << gRoot << "/nginx.pid;\nerror_log " << gRoot
    << "/nginx.err;\nevents { worker_connections 256; }\nhttp {\n access_log off;\n sendfile on;\n"
    << " server {\n  listen 127.0.0.1:" << kNginxPort << ";\n  location /upnp/service/ { alias "
    << gRoot << "/; }\n }\n}\n";
  f.close();
  pid_t pid = fork();
  if (pid == 0) {
    // With daemon off, the child that execs is the server itself, so main can later kill and reap
    // it by this pid; a failed exec exits with 127.
    execlp("nginx", "nginx", "-q", "-p", gRoot.c_str(), "-c", conf.c_str(), nullptr);
    _exit(127);
  }
  return pid;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/castora-webbench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  gRoot = tmpl;
  {
    std::vector<char> block(1 << 20);
    // 200 writes of this 1 MiB block make big.bin exactly kBigSize bytes; small.bin is the block's
    // first 4,096 bytes.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 % 251);
    std::ofstream big(gRoot + "/big.bin", std::ios::binary);
    for (int64_t i = 0; i < kBigSize / static_cast<int64_t>(block.size()); ++i)
      big.write(block.data(), static_cast<std::streamsize>(block.size()));
    std::ofstream small(gRoot + "/small.bin", std::ios::binary);
    small.write(block.data(), 4096);
  }

  gulUpnpLogLevel = 0;
  UpnpSetGetIPAndMACCallback(Address);
  if (UpnpInit() != 0) return 1;
  UpnpEnableWebserver(1);
  // Together these six callbacks serve every request under /upnp/service from the temporary
  // folder.
  UpnpVirtualDir_set_GetInfoCallback(GetInfo);
  UpnpVirtualDir_set_OpenCallback(Open);
  UpnpVirtualDir_set_ReadCallback(Read);
  UpnpVirtualDir_set_WriteCallback(Write);
  UpnpVirtualDir_set_SeekCallback(Seek);
  UpnpVirtualDir_set_CloseCallback(Close);
  UpnpAddVirtualDir("/upnp/service");
  int ours = LOCAL_PORT_V4[0];

  pid_t nginx = StartNginx();
  bool have_nginx = WaitPort(kNginxPort);
  if (!have_nginx) std::printf("nginx did not start; only the engine's figures follow\n");

  std::printf("web server vs nginx on loopback (slice %d bytes)\n", giWebServiceBufSize);
  // Each client count is measured on the engine first, then on nginx; the ratio is engine over
  // nginx, and 0 when nginx has no figure.
  for (int clients : {1, 8, 11}) {
    double a = Stream(ours, clients);
    double b = have_nginx ? Stream(kNginxPort, clients) : 0;
    std::printf("stream 200 MB, %2d clients: engine %8.1f MB/s  nginx %8.1f MB/s  ratio %.2f\n",
                clients, a, b, b > 0 ? a / b : 0.0);
  }
  bool have_wrk = std::system("command -v wrk >/dev/null 2>&1") == 0;
  if (have_wrk) {
    double a = Rps(ours);
    double b = have_nginx ? Rps(kNginxPort) : 0;
    std::printf("4 KB file, wrk 8 connections: engine %9.0f req/s  nginx %9.0f req/s  ratio %.2f\n",
                a, b, b > 0 ? a / b : 0.0);
  } else {
    std::printf("wrk not installed: requests per second skipped\n");
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // On Linux ru_maxrss is in kilobytes.
  std::printf("engine process peak resident size: %ld KB\n", ru.ru_maxrss);

  // Skipped when fork failed and returned -1.
  if (nginx > 0) {
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
  }
  UpnpPreFinish();
  UpnpFinish();
  // Both servers are stopped before the folder they serve is removed.
  std::filesystem::remove_all(gRoot);
  return 0;
}
