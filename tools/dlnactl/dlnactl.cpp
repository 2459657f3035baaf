// dlnactl: starts the DLNA stack with an init option and hosts it. Events
// are JSON objects, one per line, on standard output; commands come one per
// line on standard input and each is answered by one JSON line. The stack's
// own log lines go to standard error, so standard output stays JSON only.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "DlnaHost.h"
#include "cache_commands.h"
#include "dmc_commands.h"
#include "dmr_commands.h"
#include "platform/runtime/HeapBounds.h"
#include "push_commands.h"
#include "share_commands.h"
#include "stb_commands.h"
#include "dlna/common/dlna_stack_config.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "upnp/api/upnp_init.h"

namespace {

// Every JSON line goes to this stream. It is stdout only until main points it at a duplicate of
// the original standard output, after fd 1 has been redirected to standard error.
FILE* gOut = stdout;
std::mutex gOutMutex;

// The stack's callback threads and the command loop both write through here. The mutex keeps each
// line whole, and the flush after every line lets the reader see an event at once rather than when
// the buffer fills.
void Line(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutMutex);
  std::fputs(line.c_str(), gOut);
  std::fputc('\n', gOut);
  std::fflush(gOut);
}

// A value of -1 in option or productType means the flag was not given; productType is applied only
// when it is 0 or more.
struct Options {
  int option = -1;
  std::string ip, mac, db, name;
  int productType = -1;
  int logLevel = 1;
  std::vector<std::string> shares;
};

void Usage() {
  std::fprintf(stderr,
               "usage: dlnactl --option N --ip ADDR --mac MAC --db DIR [--name NAME]\n"
               "               [--product-type 0-4] [--log-level 0-3] [--share DIR]...\n"
               "               [--cache DIR [--cache-max K]]\n");
}

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Flags are read strictly in pairs, so a flag left without a value at the end of argv makes
    // the whole parse fail.
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--option") o->option = std::atoi(v.c_str());
    else if (a == "--ip") o->ip = v;
    else if (a == "--mac") o->mac = v;
    else if (a == "--db") o->db = v;
    else if (a == "--name") o->name = v;
    else if (a == "--product-type") o->productType = std::atoi(v.c_str());
    else if (a == "--log-level") o->logLevel = std::atoi(v.c_str());
    else if (a == "--share") o->shares.push_back(v);
    else if (dlnactl::CacheOption(a, v)) continue;
    else return false;
  }
  // Only ip, mac and db are required; option stays -1 when --option is absent.
  return !o->ip.empty() && !o->mac.empty() && !o->db.empty();
}

// Makes DIR and any missing parents, private to the user; "" or the reason.
std::string MakeFolder(const std::string& dir) {
  struct stat st {};
  // Creates each prefix ending just before a '/' and then the whole path, so "/a/b" makes "/a" and
  // then "/a/b". Starting at 1 skips the root of an absolute path.
  for (std::size_t at = 1; at <= dir.size(); ++at) {
    if (at != dir.size() && dir[at] != '/') continue;
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  }
  // EEXIST is also returned when a file of that name exists, so the final stat confirms the result
  // really is a directory.
  if (stat(dir.c_str(), &st) != 0) return std::strerror(errno);
  return S_ISDIR(st.st_mode) ? "" : std::strerror(ENOTDIR);
}

std::string FolderError(const std::string& path, const std::string& reason) {
  return "{\"event\":\"error\",\"path\":" + dlnactl::JsonString(path) +
         ",\"reason\":" + dlnactl::JsonString(reason) + "}";
}

// The stack's folder is made when missing; a shared folder must exist.
bool CheckFolders(const Options& o) {
  std::string reason = MakeFolder(o.db);
  if (!reason.empty()) {
    Line(FolderError(o.db, reason));
    return false;
  }
  for (const std::string& dir : o.shares) {
    struct stat st {};
    // The errno of a failed stat is reported, or ENOTDIR when the path exists but is not a
    // directory.
    int err = stat(dir.c_str(), &st) != 0 ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (err != 0) {
      Line(FolderError(dir, std::strerror(err)));
      return false;
    }
  }
  return true;
}

// appPath keeps the db path as a NUL-terminated char buffer in the Host, so the buffer stays valid
// after Start returns.
struct Host {
  Options opts;
  std::vector<char> appPath;

  // Registers the slots and starts the stack as the bridge does.
  int Start(int option) {
    // Every start registers the host callbacks, then the controller, cache and renderer slots, so
    // a "start" after "stop" runs with the same slots as the first start.
    dlnactl::HostAddress address{opts.ip, opts.mac, dlnactl::BroadcastFor(opts.ip)};
    dlnactl::RegisterHostCallbacks(address, Line);
    dlnactl::RegisterDmcEventSlots(Line);
    dlnactl::PrepareCache(Line);
    dlnactl::RegisterDmrSlots(Line);
    appPath.assign(opts.db.begin(), opts.db.end());
    appPath.push_back('\0');
    DlnaStackInitConfig config{1, appPath.data()};
    DlnaStackInitParams params{0, &config};
    return DlnaApiStackInit(option, &params, 0);
  }

  // Each field begins with a comma, so the result can be appended directly after "option" or "rc".
  // dms_port is 0 while the media server has no device handle.
  std::string Status() const {
    return ",\"modules\":" + std::to_string(g_ulCurrentRunningModules.load()) +
           ",\"token\":" + std::to_string(ulDlnaResetToken.load()) +
           ",\"dms_visible\":" + std::to_string(g_IsDmsVisibleToDmc) +
           ",\"dms_port\":" + std::to_string(DlnaDmsDeviceHandle() > 0
                                                 ? UpnpGetServerPort(DlnaDmsDeviceHandle())
                                                 : 0) +
           dlnactl::DmrStatusFields();
  }

  std::string Ready(int option) const {
    return "{\"event\":\"ready\",\"option\":" + std::to_string(option) + Status() + "}";
  }
};

// Any extra text must begin with a comma and hold complete JSON fields.
std::string Reply(const std::string& cmd, int rc, const std::string& extra = "") {
  return "{\"cmd\":" + dlnactl::JsonString(cmd) + ",\"rc\":" + std::to_string(rc) + extra + "}";
}

}  // namespace

int main(int argc, char** argv) {
  platform::boundHeap();  // before any thread starts
  Host host;
  if (!Parse(argc, argv, &host.opts)) {
    Usage();
    return 2;
  }
  // JSON keeps the real standard output; the stack's printf log goes to stderr.
  int jsonFd = dup(STDOUT_FILENO);
  // A failure to duplicate or redirect exits with 2, the same code as a usage error; folder and
  // start failures exit with 1.
  if (jsonFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;
  gOut = fdopen(jsonFd, "w");
  if (gOut == nullptr) return 2;

  if (!CheckFolders(host.opts)) return 1;
  DlnaApiSetLogLevel(host.opts.logLevel);
  int rc = host.Start(host.opts.option);
  if (rc != 0) {
    Line("{\"event\":\"error\",\"rc\":" + std::to_string(rc) + "}");
    return 1;
  }
  // The product type and device name are set only after a successful start.
  if (host.opts.productType >= 0) DlnaApiSetProductType(host.opts.productType);
  if (!host.opts.name.empty()) DlnaApiSetDeviceName(host.opts.name.c_str());
  for (const std::string& dir : host.opts.shares) dlnactl::ShareFolder(dir);
  Line(host.Ready(host.opts.option));

  std::string line;
  // The first word of each line is the command and the rest, after leading whitespace, is its
  // argument; blank lines are skipped.
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd.empty()) continue;
    std::string rest;
    std::getline(in >> std::ws, rest);
    if (cmd == "quit") {
      DlnaApiStackDestroy();
      Line(Reply(cmd, 0));
      return 0;
    } else if (cmd == "stop" && rest.empty()) {  // "stop ID" is the renderer's Stop
      DlnaApiStackDestroy();
      Line(Reply(cmd, 0, host.Status()));
    } else if (cmd == "start") {
      // A bare "start" reuses the --option value.
      int option = rest.empty() ? host.opts.option : std::atoi(rest.c_str());
      int r = host.Start(option);
      Line(Reply(cmd, r, host.Status()));
    } else if (cmd == "status") {
      Line(Reply(cmd, 0, host.Status()));
    } else if (cmd == "name") {
      Line(Reply(cmd, DlnaApiSetDeviceName(rest.c_str())));
    } else if (cmd == "product-type") {
      Line(Reply(cmd, DlnaApiSetProductType(std::atoi(rest.c_str()))));
    } else if (int r = 0; dlnactl::ShareCommand(cmd, rest, &r)) {
      Line(Reply(cmd, r));
    } else if (cmd == "stb-sample") {
      int r = 0;
      std::string extra;
      dlnactl::StbCommand(cmd, rest, &r, &extra);
      Line(Reply(cmd, r, extra));
    } else if (cmd == "log-level") {
      DlnaApiSetLogLevel(std::atoi(rest.c_str()));
      Line(Reply(cmd, 0));
    } else if (cmd == "config") {
      int option = 0, value = 0;
      std::istringstream(rest) >> option >> value;
      Line(Reply(cmd, DlnaApiSetConfig(option, value)));
    } else if (std::string pushed; dlnactl::RunPushCommand(cmd, rest, &pushed)) {
      Line(pushed);
    } else if (std::string dmr; dlnactl::RunDmrCommand(cmd, rest, &dmr)) {
      Line(dmr);
    } else if (std::string answer; dlnactl::RunDmcCommand(cmd, rest, &answer)) {
      Line(answer);
    } else if (std::string cached; dlnactl::RunCacheCommand(cmd, rest, &cached)) {
      Line(cached);
    } else {
      // Any command that no handler claims is answered with DLNA_RET_UNSUPPORTED.
      Line(Reply(cmd, DLNA_RET_UNSUPPORTED, ",\"error\":\"unknown command\""));
    }
  }
  // End of input stops the stack like quit.
  DlnaApiStackDestroy();
  return 0;
}
