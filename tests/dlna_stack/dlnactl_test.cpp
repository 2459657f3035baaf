// The command-line host: its JSON lines, its answers and its exit codes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "stack_test_support.h"

namespace {

// Each stdout line is parsed without throwing. A line that is not JSON fails the test and is
// skipped, so the size checks count only parsed lines.
std::vector<nlohmann::json> Lines(const std::string& out) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << "not JSON: " << line;
    if (!j.is_discarded()) lines.push_back(j);
  }
  return lines;
}

// Runs dlnactl with the given commands on its input; stderr (the stack's log) is dropped.
int RunHost(const std::string& args, const std::string& input, std::vector<nlohmann::json>* lines) {
  // Each run gets a fresh folder, which is passed as --db.
  stacktest::StackStart folder;
  std::string out;
  // The input goes through printf, so the callers' "\\n" become newlines. The result is the
  // shell's exit code.
  int rc = enginetest::Shell("(printf '" + input + "' | " DLNACTL_PATH " " + args + " --db " +
                                 folder.dir + " 2>/dev/null)",
                             &out);
  *lines = Lines(out);
  return rc;
}

TEST(Dlnactl, StartsAnswersAndQuits) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  std::vector<nlohmann::json> lines;
  // Six commands after the ready line give seven lines; the test expects rc 1, 1003 and 1000 for
  // product-type 9, bogus and config.
  int rc = RunHost("--option 9 --ip 127.0.0.1 --mac a0:b1:c2:d3:e4:f5",
               "status\\nshare 1\\nproduct-type 9\\nbogus\\nconfig 0 32767\\nquit\\n", &lines);
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["event"], "ready");
  // With option 9 the media server starts hidden, yet share still answers 0.
  EXPECT_EQ(lines[0]["modules"], 5);
  EXPECT_EQ(lines[0]["dms_visible"], 0);
  EXPECT_EQ(lines[1]["cmd"], "status");
  EXPECT_EQ(lines[1]["token"], lines[0]["token"]);
  EXPECT_EQ(lines[2]["cmd"], "share");
  EXPECT_EQ(lines[2]["rc"], 0);  // the hidden server shares too
  EXPECT_EQ(lines[3]["rc"], 1);
  EXPECT_EQ(lines[4]["rc"], 1003);
  EXPECT_EQ(lines[5]["rc"], 1000);
  EXPECT_EQ(lines[6]["cmd"], "quit");
}

TEST(Dlnactl, FailedStartPrintsTheCodeAndExitsNonZero) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  const struct {
    const char* option;
    int rc;
  } cases[] = {{"11", 1003}, {"13", 1003}};
  for (const auto& c : cases) {
    std::vector<nlohmann::json> lines;
    EXPECT_NE(RunHost(std::string("--option ") + c.option + " --ip 127.0.0.1 --mac a0b1c2d3e4f5", "", &lines), 0);
    ASSERT_EQ(lines.size(), 1u) << c.option;
    EXPECT_EQ(lines[0], (nlohmann::json{{"event", "error"}, {"rc", c.rc}})) << c.option;
  }
}

// A missing --db folder is made (private to the user); one that cannot be
// made, or a missing --share folder, fails the start with a line naming it.
TEST(Dlnactl, MissingFoldersAreMadeOrNamed) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  stacktest::StackStart folder;
  // A plain file where a folder is expected, so that plain/db cannot be made.
  ASSERT_EQ(enginetest::Shell("touch '" + folder.dir + "/plain'"), 0);
  const std::string made = folder.dir + "/new/db";
  const struct {
    std::string args;
    const char* path;  // named in the error line; null when the start succeeds
  } cases[] = {
      {"--db " + made, nullptr},
      {"--db " + folder.dir + "/plain/db", "/plain/db"},
      {"--db " + folder.dir + " --share " + folder.dir + "/absent", "/absent"},
  };
  for (const auto& c : cases) {
    std::string out;
    int rc = enginetest::Shell("(printf 'quit\\n' | " DLNACTL_PATH
                               " --option 9 --ip 127.0.0.1 --mac a0b1c2d3e4f5 " +
                                   c.args + " 2>/dev/null)",
                               &out);
    std::vector<nlohmann::json> lines = Lines(out);
    ASSERT_FALSE(lines.empty()) << c.args;
    if (c.path == nullptr) {
      EXPECT_EQ(rc, 0) << c.args;
      EXPECT_EQ(lines[0]["event"], "ready") << c.args;
      struct stat st {};
      ASSERT_EQ(stat(made.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // The made folder is private to the user, with mode 0700.
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    } else {
      EXPECT_NE(rc, 0) << c.args;
      ASSERT_EQ(lines.size(), 1u) << out;
      EXPECT_EQ(lines[0]["event"], "error") << out;
      // The error line names the full path.
      EXPECT_EQ(lines[0]["path"], folder.dir + c.path) << out;
      EXPECT_TRUE(lines[0]["reason"].is_string()) << out;
    }
  }
}

TEST(Dlnactl, StopAndStartAgainInOneProcess) {
  ASSERT_TRUE(enginetest::OwnNetwork());
  std::vector<nlohmann::json> lines;
  EXPECT_EQ(RunHost("--option 9 --ip 127.0.0.1 --mac a0:b1:c2:d3:e4:f5",
                "stop\\nstart 2\\nstop\\n", &lines), 0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1]["modules"], 0);
  EXPECT_EQ(lines[2]["rc"], 0);
  EXPECT_EQ(lines[2]["modules"], 5);
  EXPECT_EQ(lines[2]["dms_visible"], 1);
  // Starting again hands out a new token.
  EXPECT_NE(lines[2]["token"], lines[0]["token"]);
  EXPECT_EQ(lines[3]["modules"], 0);
}

}  // namespace
