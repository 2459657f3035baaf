/*
 * Turns a caught crash into a report. handleException() builds one text from the reason, addresses
 * and stack, and logs it through ZVLog. It copies the tail of the log file into a file in the tmp
 * folder whose name carries the date, and records that file's path in the settings, where
 * getLastUncaughtException() reads it back later. It then hands the text to the presenter
 * registered by setAlertPresenter() and waits until alertViewClickedButtonAtIndex(0) sets
 * dismissed. Finally it restores the default terminate and signal handlers and re-raises the
 * signal or the stored exception.
 */
#include "Castora/Log/UncaughtExceptionHandler.h"

#include <execinfo.h>
#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/AppPaths.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/foundation/PrivateFile.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"

const char* const UncaughtExceptionHandlerSignalExceptionName = "UncaughtExceptionHandlerSignalExceptionName";
const char* const UncaughtExceptionHandlerSignalKey = "UncaughtExceptionHandlerSignalKey";
const char* const UncaughtExceptionHandlerAddressesKey = "UncaughtExceptionHandlerAddressesKey";
const char* const kLastUncaughtException = "kLastUncaughtException";

namespace {
// Who asks the user, a lasting setting: a failure may come at any time.
struct Presenter {
  std::mutex m;
  // Guarded by m: setAlertPresenter() replaces it under the lock and handleException() copies it
  // out under the same lock.
  UncaughtExceptionHandler::AlertPresenter present;
};
Presenter& presenterSetting() {
  return platform::AppContext::lasting<Presenter>([] { return new Presenter; });
}

// Fills the first "%@" placeholders of a localized format with texts, in order.
std::string fill(std::string format, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0, i = 0;
  while (i < format.size()) {
    // Only as many placeholders as there are texts are replaced, in order. For example, "%@ and
    // %@" with the one text "a" becomes "a and %@". A "%" in the last position is copied as it is,
    // because fewer than two characters never match.
    if (format.compare(i, 2, "%@") == 0 && next < args.size()) {
      out += args[next++];
      i += 2;
    } else {
      out += format[i++];
    }
  }
  return out;
}
}  // namespace

void UncaughtExceptionHandler::setAlertPresenter(AlertPresenter presenter) {
  auto& s = presenterSetting();
  std::lock_guard<std::mutex> g(s.m);
  s.present = std::move(presenter);
}

std::optional<std::string> UncaughtExceptionHandler::getLastUncaughtException() {
  auto path = platform::UserDefaults::standard().string(kLastUncaughtException);
  // A missing recorded path and a file that cannot be opened both give nullopt; an empty file
  // gives an empty string.
  if (!path) return std::nullopt;
  platform::UniqueFd fd = platform::openPrivateFile(*path, O_RDONLY);
  if (!fd) return std::nullopt;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    // Interrupted reads are retried; any other error, or the end of the file, ends the loop with
    // what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<std::string> UncaughtExceptionHandler::backtrace() {
  void* frames[128];
  int n = ::backtrace(frames, 128);
  std::vector<std::string> lines;
  if (char** syms = ::backtrace_symbols(frames, n)) {
    // Keeps at most five frames, indices 4 through 8. With n = 7 the result holds frames 4, 5 and
    // 6; with four frames or fewer it is empty.
    for (int i = 4; i < n && i < 9; ++i) lines.emplace_back(syms[i]);
    std::free(syms);
  }
  return lines;
}

std::string UncaughtExceptionHandler::getSaveExceptionPath() {
  std::string path =
      (platform::AppPaths::tmp() / ("UncaughtException" + platform::Date::now().description() + ".log")).string();
  ZVLog::debug("UncaughtExceptionHandler", true, __func__, __LINE__, "saveExceptionPath =" + path);
  return path;
}

void UncaughtExceptionHandler::handleException(const HandledException& exception) {
  validateAndSaveCriticalApplicationData();
  std::string stack;
  for (const auto& s : exception.callStackSymbols) stack += s + "\r\n";
  std::string report = fill(platform::localized("异常原因如下:\n%@\n%@\n%@"),
                            {exception.reason, exception.addresses, stack});
  ZVLog::error("UncaughtExceptionHandler", true, __func__, __LINE__, report);

  std::string path = getSaveExceptionPath();
  // Asks for the report's length plus 1000 bytes from the end of the log file, capped at 1 GiB so
  // it fits in an int. A 3000-byte report asks for the last 4000 bytes. A shorter file gives a
  // negative offset, which getLog() reads from the start.
  const int n = static_cast<int>(std::min<std::size_t>(report.size() + 1000, 1u << 30));
  if (auto tail = ZVLog::getLog(ZVLog::getLogFileSize() - n, n)) {
    platform::UniqueFd fd = platform::openPrivateFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd) {
      [[maybe_unused]] ssize_t w = ::write(fd.get(), tail->data(), tail->size());
    }
  }
  // The path is recorded even when nothing was written, so getLastUncaughtException() may later
  // find no file and return nullopt.
  platform::UserDefaults::standard().setString(kLastUncaughtException, path);

  // Copied out so that the presenter runs without holding the setting's lock.
  AlertPresenter presenter;
  {
    auto& s = presenterSetting();
    std::lock_guard<std::mutex> g(s.m);
    presenter = s.present;
  }
  if (presenter) {
    presenter(*this, platform::localized("抱歉，程序出现了异常"),
              fill(platform::localized("如果点击继续，程序有可能会出现其他的问题，建议您还是点击退出按钮并重新打开\n\n %@"),
                   {report}),
              platform::localized("退出"), platform::localized("继续"));
    while (!dismissed) platform::RunLoop::current().runFor(platform::seconds(0.001));
  }
  // Without a presenter there is nobody to ask: the answer is "quit".

  std::set_terminate(nullptr);
  // Default dispositions come first, so a re-raised signal takes its default action instead of
  // reaching a handler again.
  for (int sig : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS}) std::signal(sig, SIG_DFL);
  // An exception made from a signal is re-raised as that signal. Any other kind re-throws the
  // stored exception_ptr. With neither, the method simply returns.
  if (exception.name == UncaughtExceptionHandlerSignalExceptionName) {
    std::raise(exception.signal);
    return;
  }
  if (exception.original) std::rethrow_exception(exception.original);
}

void UncaughtExceptionHandler::alertViewClickedButtonAtIndex(long buttonIndex) {
  // Only index 0 sets dismissed and so ends the wait in handleException(); index 1 is only logged.
  if (buttonIndex == 0) {
    dismissed = true;
    ZVLog::debug("UncaughtExceptionHandler", true, __func__, __LINE__, std::string("程序异常退出"));
  } else if (buttonIndex == 1) {
    ZVLog::debug("UncaughtExceptionHandler", true, __func__, __LINE__, std::string("不管异常，继续操作"));
  }
}
