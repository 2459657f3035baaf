// A program that ends while picture downloads run: this program runs itself
// once more as a child that starts thumbnail and full-size downloads from a
// peer that holds them, and leaves while they wait. The child must end its
// threads and exit cleanly at once, not wait out the downloads' time.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/wait.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "HttpPeer.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

constexpr const char* kChildBase = "CASTORA_EXIT_CHILD_BASE";
constexpr const char* kChildLog = "CASTORA_EXIT_CHILD_LOG";

struct Ignore : ImageCallBack {
  void imageCallBack(ZVImagePtr, const std::any&) override {}
};

std::size_t linesStarting(const std::string& file, const std::string& prefix) {
  std::ifstream in(file);
  std::size_t n = 0;
  for (std::string l; std::getline(in, l);) n += l.rfind(prefix, 0) == 0;
  return n;
}

std::string readAll(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The child: downloads on both providers, held by the peer; then the test
// ends and the program with it.
TEST(ImageDownloadsAtExitChild, LeavesWhileDownloadsRun) {
  const char* base = std::getenv(kChildBase);
  const char* log = std::getenv(kChildLog);
  if (!base || !log) GTEST_SKIP() << "run as a child by ImageDownloadsAtExit";
  auto images = ImageManager::getInstance();
  auto sink = std::make_shared<Ignore>();
  auto small = std::make_shared<ZVImageOtherInfo>();
  small->setSize({40, 40});
  for (int i = 0; i < 6; ++i) {
    ImageItemInfo item;
    item.isImage = true;
    item.url = std::string(base) + "/img/t" + std::to_string(i) + "_300x200.png?hold=exit";
    images->getThumbnailImageWithDelegate(sink, item, small, std::string("thumbnail"));
    item.url = std::string(base) + "/img/b" + std::to_string(i) + "_300x200.png?hold=exit";
    images->getBigImageWithDelegate(sink, item, nullptr, std::string("big"));
  }
  // Four at a time on each provider.
  testsupport::WaitUntil([&] { return linesStarting(log, "START /img/") >= 8; }, std::chrono::seconds(60),
                         std::chrono::milliseconds(10));
  ASSERT_GE(linesStarting(log, "START /img/"), 8u);
}

TEST(ImageDownloadsAtExit, AProgramEndingWhileDownloadsRunEndsCleanlyAtOnce) {
  if (std::getenv(kChildBase)) GTEST_SKIP() << "the child's own run";
  testsupport::TempDir dir("castora-images-exit");
  ASSERT_FALSE(dir.path().empty());
  testpeer::HttpPeer peer(dir / "peer");
  const std::string out = (dir / "child.out").string();

  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=ImageDownloadsAtExitChild.*"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kChildBase) + "=" + peer.url(""));
  env.push_back(std::string(kChildLog) + "=" + (dir / "peer" / "access.log").string());
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ASSERT_EQ(rc, 0);

  // The peer holds every download for 30 s and the downloads give up after
  // 10 s: a child that waited for them would still be here long after its
  // test ended. The deadline only ends a hang.
  int status = 0;
  if (!testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(120),
                              std::chrono::milliseconds(20))) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child hangs:\n" << readAll(out);
  }
  const std::string said = readAll(out);
  peer.release("exit");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
  for (const char* bad : {"threads still running at exit", "Sanitizer", "runtime error", "terminate"})
    EXPECT_EQ(said.find(bad), std::string::npos) << bad << "\n" << said;
}

}  // namespace
