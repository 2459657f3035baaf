// The main of every test program. Each process gets a home of its own (HOME
// and the XDG folders point into a fresh temporary folder), so nothing a test
// or the code under test stores reaches the user's home; it is removed at
// the end, and one left by a process that was killed is removed by the next
// test program that starts. The session bus points into that home (none is
// there). At the end the runtime's threads are ended and the program fails
// when any thread is still running: a thread left behind would run on while
// statics are destroyed.
// Programs run with CASTORA_TEST_LIBRARY_THREADS only list the unnamed threads
// their libraries keep.

#include <algorithm>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sanitizers.h"
#include "wait.h"

#if defined(CASTORA_TEST_ASAN)
#include <sanitizer/lsan_interface.h>
#endif

extern "C" int castora_end_runtime_threads(int limitMs) __attribute__((weak));

#if defined(CASTORA_TEST_ASAN)
// The address sanitizer of this compiler guesses where a loaded library's
// thread storage lies from a header glibc no longer writes; a wrong guess
// handed the leak checker a range starting near address zero and crashed it
// ("Tracer caught signal 11", seen in the GL programs under load). Without the
// guess that storage goes unscanned: our code and the libraries a program
// starts with keep theirs in the static block, which is still scanned.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif

namespace {

constexpr const char* kHomePrefix = "castora-test-home-";

// A home left by a test program that could not remove it (killed, or ended by
// a sanitizer) is removed by the next one: its name carries the process id.
void removeHomesOfEndedProcesses(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kHomePrefix, 0) != 0) continue;
    const char* digits = name.c_str() + std::strlen(kHomePrefix);
    char* end = nullptr;
    long pid = std::strtol(digits, &end, 10);
    if (end == digits || *end != '-' || pid <= 0) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

std::string makeHome() {
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  removeHomesOfEndedProcesses(tmp);
  std::string base = tmp / (kHomePrefix + std::to_string(getpid()) + "-XXXXXX");
  if (!mkdtemp(base.data())) {
    std::perror("mkdtemp");
    std::exit(2);
  }
  setenv("HOME", base.c_str(), 1);
  setenv("XDG_DATA_HOME", (base + "/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (base + "/.config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (base + "/.cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (base + "/.local/state").c_str(), 1);
  unsetenv("CASTORA_HOME");
  // No session bus of the user's: castora's player object would show up on
  // the desktop. Tests that want a bus start their own.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + base + "/no-session-bus").c_str(), 1);
  return base;
}

// A thread's name as /proc shows it: at most 15 bytes.
std::string programName() { return std::string(program_invocation_short_name).substr(0, 15); }

// Threads of libraries we load, which live as long as the library does and
// run none of our code: the software GL driver's and the movie player's.
bool libraryThread(const std::string& name) {
#if defined(CASTORA_TEST_TSAN)
  // ThreadSanitizer's background thread starts after main and carries the
  // program's name; the ThreadSanitizer build checks races, the others exits.
  if (name == programName()) return true;
#endif
  return name.rfind("llvmpipe-", 0) == 0 || name.find(":disk$") != std::string::npos || name.rfind("mpv/", 0) == 0;
}

// Threads that were there before main ran belong to the runtime (a
// sanitizer's background thread), not to the code under test.
std::vector<std::string> gBeforeMain;

// Set in programs whose libraries start unnamed threads of their own.
bool gLibraryThreads = false;

// A thread that never named itself carries the program's name. In programs
// with library threads those are the libraries' (a GL driver's work queues),
// which live to the end: waiting for them would only spend the whole limit.
bool unnamed(const std::string& name) { return name == programName(); }

// Names of the threads other than this one and the libraries'; `unnamedToo`
// keeps the unnamed ones of a program with library threads.
std::vector<std::string> otherThreads(bool unnamedToo = false) {
  std::vector<std::string> names;
  DIR* d = opendir("/proc/self/task");
  if (!d) return names;
  const std::string self = std::to_string(gettid());
  while (dirent* e = readdir(d)) {
    std::string tid = e->d_name;
    if (tid == "." || tid == ".." || tid == self) continue;
    if (std::find(gBeforeMain.begin(), gBeforeMain.end(), tid) != gBeforeMain.end()) continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (libraryThread(name)) continue;
    if (gLibraryThreads && !unnamedToo && unnamed(name)) continue;
    names.push_back(tid + " " + name);
  }
  closedir(d);
  return names;
}

// Threads end a moment after they say so; wait for that, bounded.
bool threadsEnded(std::chrono::milliseconds limit) {
  if (castora_end_runtime_threads && !castora_end_runtime_threads(static_cast<int>(limit.count()))) return false;
  return testsupport::WaitUntil([] { return otherThreads().empty(); }, limit, std::chrono::milliseconds(2));
}

}  // namespace

int main(int argc, char** argv) {
  gLibraryThreads = std::getenv("CASTORA_TEST_LIBRARY_THREADS") != nullptr;
  for (const auto& t : otherThreads(true)) gBeforeMain.push_back(t.substr(0, t.find(' ')));
  const std::string home = makeHome();
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!threadsEnded(std::chrono::seconds(60))) {
    std::fprintf(stderr, "threads still running at exit:\n");
    for (const auto& t : otherThreads()) std::fprintf(stderr, "  %s\n", t.c_str());
    std::fflush(stderr);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    // Exiting now would destroy statics under them.
    _exit(1);
  }
  if (gLibraryThreads) {
    // The libraries' own threads are listed and left to the end.
    for (const auto& t : otherThreads(true)) std::fprintf(stderr, "library thread left at exit: %s\n", t.c_str());
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
#if defined(CASTORA_TEST_ASAN)
  // The leak check runs now, while the libraries' threads (the GL driver's)
  // idle, not at exit while the libraries end them. A report ends the program
  // with the same status as at exit; the exit's check is then skipped.
  __lsan_do_leak_check();
#endif
  return rc;
}
