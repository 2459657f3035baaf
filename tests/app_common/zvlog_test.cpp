/*
 * Tests the ZVLog calls and the uncaught-exception handler through what they leave on standard
 * error, in the log file and in the stored settings. Each entry is checked as
 * "tag|level|function|line|message" after the system log's prefix. setLogParam(level, output) sets
 * the lowest level written and where output goes: 0 for standard error, 1 for the log file. The
 * level and the redirection stay set from one test to the next, so every test that redirects
 * restores its own descriptors with SavedStdio. The file test expects no log file at its start.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "Castora/Log/UncaughtExceptionHandler.h"
#include "Castora/Log/ZVLog.h"
#include "TestHome.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/RunLoop.h"

namespace fs = std::filesystem;

namespace {
// Keeps the test's own stdout/stderr across a redirection into the log file.
struct SavedStdio {
  // Copies of the current descriptors are taken at construction, so they still point at the
  // terminal or pipe after setLogParam(..., 1) redirects both streams into the log file.
  int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
  ~SavedStdio() {
    // The flush comes first so that buffered stdout text lands in the log file and is not written
    // to the restored stdout later.
    fflush(stdout);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
  }
};

std::string lineOf(const std::string& captured) {
  // Strip the system log's "date time process[pid:tid] " prefix.
  auto p = captured.find("] ");
  // For "d t castora[1:2] T|info|f|1|m\n" this gives "T|info|f|1|m\n". Text with no "] " is
  // returned whole.
  return p == std::string::npos ? captured : captured.substr(p + 2);
}

// Only stderr is captured, so each capture needs output 0 to see anything.
std::string capture(const std::function<void()>& f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}
}  // namespace

TEST(ZVLog, LineFormatLevelFilterAndRefusedParameters) {
  // Level 2 with output 0 is accepted. Each of the four refused pairs below returns -1 and leaves
  // level 2 in place.
  ASSERT_EQ(ZVLog::setLogParam(2, 0), 0);
  for (auto [level, output] : std::vector<std::pair<int, int>>{{4, 0}, {0, 2}, {-1, 0}, {0, -1}}) {
    EXPECT_EQ(ZVLog::setLogParam(level, output), -1) << level << "," << output;
  }
  EXPECT_EQ(ZVLog::currentLevel(), 2);
  // At level 2, debug and info are dropped. The error is dropped by its false flag, although its
  // level is high enough. Only the warning's line remains, with its printf-style arguments filled
  // in.
  auto out = capture([] {
    ZVLog::debug("T", true, "f", 1, "d");
    ZVLog::info("T", true, "f", 2, "i");
    ZVLog::warning("DeviceManager", true, "deviceAdded", 42, "value %d of %s", 7, "x");
    ZVLog::error("T", false, "f", 4, "never");
  });
  EXPECT_EQ(lineOf(out), "DeviceManager|warning|deviceAdded|42|value 7 of x\n");
  EXPECT_NE(out.find("castora"), 0u);  // the prefix is there

  // Level 0 lets debug through for the format checks below.
  ASSERT_EQ(ZVLog::setLogParam(0, 0), 0);
  out = capture([] {
    // Texts from outside pass as arguments or as plain messages, never as formats.
    ZVLog::debug("T", true, "f", 1, "%s", "a %@ b %d %n");
    ZVLog::error("T", true, "f", 2, std::string("c %s %n %x"));
  });
  // The length runs from just after the prefix up to and including the first newline, so only the
  // debug line is compared.
  EXPECT_EQ(out.substr(out.find("] ") + 2, out.find('\n') - out.find("] ") - 1), "T|debug|f|1|a %@ b %d %n\n");
  EXPECT_NE(out.find("T|error|f|2|c %s %n %x\n"), std::string::npos);
}

// Before any redirection there is no log file: the size is -1 and getLog returns no value.
TEST(ZVLog, FileOutputSizeAndPages) {
  const fs::path file = ZVLog::getLogFilePath();
  EXPECT_EQ(file.filename(), "castora.log");
  EXPECT_EQ(ZVLog::getLogFileSize(), -1);
  EXPECT_FALSE(ZVLog::getLog(0, 1024));
  int accepted = -1, again = -1;
  {
    SavedStdio saved;
    accepted = ZVLog::setLogParam(0, 1);
    // 3000 bytes make the file span several 1024-byte pages.
    ZVLog::info("Pager", true, "fill", 1, "%s", std::string(3000, 'a').c_str());
    std::printf("stdout too\n");
    fflush(stdout);
    // Output 0 is accepted, but the streams stay in the file until SavedStdio restores them.
    again = ZVLog::setLogParam(0, 0);  // does not undo the redirection
    ZVLog::info("Pager", true, "fill", 2, "still in the file");
    // "歌" is three bytes in UTF-8, so the file ends with four bytes, newline included.
    ZVLog::info("Pager", true, "fill", 3, "歌");
  }
  ASSERT_EQ(accepted, 0);
  ASSERT_EQ(again, 0);

  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const int size = ZVLog::getLogFileSize();
  EXPECT_EQ(size, static_cast<int>(st.st_size));
  EXPECT_GT(size, 3000);

  std::string whole;
  // With a size of 3200 this reads pages at 0, 1024, 2048 and 3072, the last one 128 bytes long.
  // Joined, the pages must give back the whole file.
  for (int page = 0; page * 1024 < size; ++page) {
    auto piece = ZVLog::getLog(page * 1024, 1024);
    ASSERT_TRUE(piece);
    EXPECT_LE(piece->size(), 1024u);
    whole += *piece;
  }
  EXPECT_EQ(static_cast<int>(whole.size()), size);
  EXPECT_NE(whole.find("stdout too\n"), std::string::npos);
  EXPECT_NE(whole.find("Pager|info|fill|2|still in the file\n"), std::string::npos);

  // Reading at or past the end gives an empty string, not an absent value.
  EXPECT_EQ(*ZVLog::getLog(size, 10), "");       // at the end: empty, not nothing
  EXPECT_EQ(*ZVLog::getLog(size + 50, 10), "");
  EXPECT_EQ(*ZVLog::getLog(-5, 8), whole.substr(0, 8));  // negative offset: from the start
  EXPECT_EQ(*ZVLog::getLog(-5, size + 100), whole);

  // A piece that cuts a multi-byte character is not text.
  EXPECT_FALSE(ZVLog::getLog(size - 3, 2));  // "歌\n" is 4 bytes; start inside it
}

// The log path is replaced by a symlink. Redirection still reports success, yet nothing reaches
// the link's target, and the size reads -1 as if there were no file.
TEST(ZVLog, RedirectionRefusesALinkInPlaceOfTheLogFile) {
  SavedStdio saved;
  const fs::path file = ZVLog::getLogFilePath();
  const fs::path target = testhome::dir() / "elsewhere";
  std::ofstream(target) << "";
  // create_symlink fails if the path exists, so the log file is removed first.
  fs::remove(file);
  fs::create_symlink(target, file);
  ASSERT_EQ(ZVLog::setLogParam(0, 1), 0);
  ZVLog::error("T", true, "f", 1, "secret");
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(ZVLog::getLogFileSize(), -1);
  fs::remove(file);
}

// The "threadsafe" style runs the death test in a fresh run of the test binary. The throw in the
// thread is logged to stderr as an error from handleUncaughtException before the process ends, and
// the regex is matched against that stderr.
TEST(ZVLogDeathTest, UncaughtExceptionIsLoggedBeforeTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ZVLog::setLogParam(0, 0);
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      "Exception\\|error\\|handleUncaughtException\\|[0-9]+\\|std::runtime_error boom");
}

// The presenter stands in for the alert. Button 1 ("continue") is posted first and keeps the loop
// running; button 0 ("exit") comes 5 ms later and ends it. handleException then re-raises the
// stored original, which is why out_of_range escapes.
TEST(UncaughtExceptionHandler, ReportIsTheLogTailStoredInSettingsThenReRaised) {
  SavedStdio saved;
  EXPECT_FALSE(UncaughtExceptionHandler::getLastUncaughtException());
  ASSERT_EQ(ZVLog::setLogParam(0, 1), 0);

  std::vector<std::string> shown;
  UncaughtExceptionHandler::setAlertPresenter([&](UncaughtExceptionHandler& h, const std::string& title,
                                                  const std::string&, const std::string& cancel,
                                                  const std::string& other) {
    shown = {title, cancel, other};
    auto& loop = platform::RunLoop::current();
    loop.post([&h] { h.alertViewClickedButtonAtIndex(1); });  // "continue": keeps spinning
    loop.postDelayed(platform::seconds(0.005), [&h] { h.alertViewClickedButtonAtIndex(0); });
  });
  HandledException e;
  e.name = "NSRangeException";
  e.reason = "index 3 beyond bounds";
  e.callStackSymbols = {"frame0", "frame1"};
  e.original = std::make_exception_ptr(std::out_of_range("index 3 beyond bounds"));
  UncaughtExceptionHandler handler;
  EXPECT_THROW(handler.handleException(e), std::out_of_range);
  // The presenter is cleared so that later tests get the default alert.
  UncaughtExceptionHandler::setAlertPresenter(nullptr);
  EXPECT_TRUE(handler.dismissed);
  EXPECT_EQ(shown, (std::vector<std::string>{"抱歉，程序出现了异常", "退出", "继续"}));

  // The setting holds the path of a report file, not the report text.
  auto path = platform::UserDefaults::standard().string("kLastUncaughtException");
  ASSERT_TRUE(path);
  EXPECT_NE(path->find("UncaughtException"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(lstat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto report = UncaughtExceptionHandler::getLastUncaughtException();
  ASSERT_TRUE(report);
  EXPECT_NE(report->find("UncaughtExceptionHandler|error|"), std::string::npos);
  EXPECT_NE(report->find("index 3 beyond bounds"), std::string::npos);
  // The report is the log's tail: the joined stack stays on its one line.
  EXPECT_NE(report->find("frame0\\r\\nframe1\\r\\n"), std::string::npos);
  EXPECT_LE(UncaughtExceptionHandler::backtrace().size(), 5u);
}

// A text with control characters (a file name with a newline, a peer's reply)
// never splits an entry or reaches a terminal raw, on standard error and in
// the file alike; every other byte is written as it came.
TEST(ZVLog, ControlCharactersAreWrittenAsTextSoAnEntryStaysOneLine) {
  // Each case pairs a message with how it must appear: control bytes are escaped as \n, \r, \t or
  // \xNN, while UTF-8, C1 bytes, backslashes, "%@" and "|" pass unchanged.
  struct Case {
    std::string message, written;
  } cases[] = {
      {"picked new\nline.jpg, saving it", "picked new\\nline.jpg, saving it"},
      {"a\r\nb\tc\n", "a\\r\\nb\\tc\\n"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"\x01\x1b[31mred\x1f\x7f", "\\x01\\x1B[31mred\\x1F\\x7F"},
      {"歌 \xc2\x85 é back\\slash %@ |", "歌 \xc2\x85 é back\\slash %@ |"},  // UTF-8, C1 and the rest as they are
  };
  ASSERT_EQ(ZVLog::setLogParam(0, 0), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    // The function name's newline is escaped too.
    auto out = capture([&] { ZVLog::info("Picker", true, "pick\ned", 7, c.message); });
    EXPECT_EQ(lineOf(out), "Picker|info|pick\\ned|7|" + c.written + "\n");
    // When the message arrives through %s, only the shape is checked: one newline and no carriage
    // return.
    out = capture([&] { ZVLog::warning("Picker", true, "f", 8, "name %s!", c.message.c_str()); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(out.find('\r'), std::string::npos);
    EXPECT_NE(out.find("Picker|warning|f|8|name "), std::string::npos);
  }

  std::string written;
  {
    SavedStdio saved;
    // A size of -1, meaning no file, counts as offset 0.
    const int before = std::max(ZVLog::getLogFileSize(), 0);
    ASSERT_EQ(ZVLog::setLogParam(0, 1), 0);
    for (const auto& c : cases) ZVLog::error("File", true, "f", 9, c.message);
    // systemLog writes its text without the tag|level fields, but it is escaped the same way.
    ZVLog::systemLog("plain\nentry");
    auto tail = ZVLog::getLog(before, 1 << 20);
    ASSERT_TRUE(tail);
    written = *tail;
  }
  std::vector<std::string> lines;
  // The file is split on real newlines. An escaped "\n" stays inside its line, so there is one
  // line per case plus the systemLog line.
  for (std::size_t at = 0, nl; (nl = written.find('\n', at)) != std::string::npos; at = nl + 1) {
    std::string line = written.substr(at, nl - at);
    if (line.find("File|error|") != std::string::npos || line.find("plain") != std::string::npos) {
      lines.push_back(lineOf(line));
    }
  }
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(lines[i], "File|error|f|9|" + cases[i].written);
  EXPECT_EQ(lines.back(), "plain\\nentry");
}
