// castora's URL argument: what is not one plain URL, given last, is refused
// before anything starts (the handler never sees it, nothing opens it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/wait.h"
#include "../support/x_window.h"

namespace {

TEST(CastoraUrlArgument, AnythingButOnePlainUrlGivenLastIsRefusedBeforeTheStart) {
  auto dir = std::filesystem::temp_directory_path() / ("castora-url-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::string binary = std::string(CASTORA_BINARY_DIR) + "/Castora/Main/castora";
  const std::string ok = "wx00000000castora0://platformId=wechat";
  struct Case {
    std::vector<std::string> args;
    const char* why;
  };
  const std::vector<Case> cases = {
      {{"no-scheme-here"}, "no scheme"},
      {{"wx00000000castora0://a b"}, "a space"},
      {{"wx00000000castora0://a\nurl x isSuc 1"}, "a line break that would forge a log line"},
      {{"1wx://a"}, "a scheme not starting with a letter"},
      {{"wx_0://a"}, "a scheme with a character schemes do not have"},
      {{ok, ok}, "two URLs"},
      {{ok, "--window"}, "an option after the URL"},
      {{"--"}, "nothing after the separator"},
      {{"--", "--home"}, "an option where the URL should be"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {binary, "--home", (dir / "home").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = xwindow::spawn(argv, {"ASAN_OPTIONS=detect_leaks=0"}, -1, err[1]);
    close(err[1]);
    ASSERT_GT(pid, 0);
    std::string text;
    // Refused at once; a start would run on, so a hang guard ends it.
    xwindow::waitFor(err[0], "\n", text, std::chrono::seconds(60));
    int status = 0;
    if (!testsupport::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(60),
                                std::chrono::milliseconds(10))) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    close(err[0]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.why << ": " << status << " " << text;
    EXPECT_TRUE(text.find("usage:") != std::string::npos || text.find("not a URL") != std::string::npos)
        << c.why << ": " << text;
  }
  // Nothing was started: no home was made.
  EXPECT_FALSE(std::filesystem::exists(dir / "home"));
  std::filesystem::remove_all(dir);
}

}  // namespace
