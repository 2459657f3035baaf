/*
 * Holds the logger's process-wide state and output path. setLogParam() sets the minimum level and
 * output mode and installs a terminate handler. Each level method filters by enable and level,
 * builds a "tag|level|function|line|message" line and passes it to systemLog(). systemLog() adds a
 * timestamp and the process and thread ids, escapes control characters, and writes to standard
 * error and to the copy descriptor opened by copySystemLogToFile().
 * redirectNSlogToDocumentFolder() instead points both standard streams at the log file and drops
 * that copy. getLogFileSize() and getLog() read the file back.
 */
#include "Castora/Log/ZVLog.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <typeinfo>

#include "Castora/Log/Utf8.h"
#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PrivateFile.h"

namespace {
// Minimum level (0 to 3) and output mode (0 or 1); the logging path reads them without taking
// gClassLock.
std::atomic<int> gLevel{0};
std::atomic<int> gOutput{0};
std::mutex gClassLock;  // the class-wide lock of setLogParam
// The log file, when the system log's entries are copied into it while the
// standard streams stay where they are (-1: no copy).
std::atomic<int> gCopyFd{-1};

// Indexed by level: the level methods pass only the fixed levels 0 to 3, so every index is in
// bounds.
const char* const kLevelWords[] = {"debug", "info", "warning", "error"};

std::string vformat(const char* format, va_list ap) {
  va_list copy;
  // The first vsnprintf call consumes its va_list, so it works on a copy and leaves ap intact for
  // the second pass.
  va_copy(copy, ap);
  char small[512];
  // Tries a 512-byte stack buffer first. vsnprintf returns the full length needed, so a
  // 700-character result gives n = 700. It is then redone into a 701-byte string that has room for
  // the terminator, and trimmed back to 700.
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // A formatting error yields an empty message rather than dropping the entry.
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, ap);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// One entry is one line whatever its texts hold (a file name with a newline,
// a peer's reply): control characters are written as text, "\n", "\r" and
// "\t" by letter, the other C0 controls and DEL as "\xHH". Every other byte,
// UTF-8 included, passes as it is.
std::string escapeControls(const std::string& text) {
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
  // Fast path: text without any control character is returned unchanged, with no copy into a new
  // buffer.
  if (std::none_of(text.begin(), text.end(), [&](char c) { return control(static_cast<unsigned char>(c)); })) {
    return text;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 16);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (!control(c)) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      // High nibble, then low nibble: ESC (0x1B) becomes the four characters "\x1B".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void writeLine(int level, const std::string& tag, const std::string& function, int line,
               const std::string& message) {
  std::string text;
  text.reserve(tag.size() + function.size() + message.size() + 24);
  text += tag;
  text += '|';
  text += kLevelWords[level];
  text += '|';
  text += function;
  text += '|';
  text += std::to_string(line);
  text += '|';
  text += message;
  ZVLog::systemLog(text);
}

// A call is dropped when enable is false or its level is below the minimum. With the minimum at 0,
// every enabled call passes.
bool allowed(int level, bool enable) { return enable && level >= gLevel.load(std::memory_order_relaxed); }

// Installed by setLogParam(). It collects the demangled type name, what() for objects derived from
// std::exception, and the full backtrace, logs them, then aborts, since a terminate handler must
// not return.
void terminateHandler() {
  UncaughtException e;
  if (auto* type = abi::__cxa_current_exception_type()) {
    int status = 0;
    char* name = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    // Falls back to the mangled name when demangling fails; free() of a null name does nothing.
    e.name = status == 0 && name ? name : type->name();
    std::free(name);
  }
  if (auto p = std::current_exception()) {
    try {
      // Rethrowing is the only way to reach what(). Other thrown types leave reason empty.
      std::rethrow_exception(p);
    } catch (const std::exception& ex) {
      e.reason = ex.what();
    } catch (...) {
    }
  }
  void* frames[128];
  int n = ::backtrace(frames, 128);
  if (char** syms = ::backtrace_symbols(frames, n)) {
    for (int i = 0; i < n; ++i) e.callStackSymbols.emplace_back(syms[i]);
    std::free(syms);
  }
  handleUncaughtException(e);
  std::abort();
}
}  // namespace

int ZVLog::setLogParam(int level, int output) {
  // The cast to unsigned turns negatives into huge values, so one comparison per argument also
  // rejects them; level -1 fails as if above 3.
  if (static_cast<unsigned>(level) > 3u || static_cast<unsigned>(output) > 1u) return -1;
  std::lock_guard<std::mutex> g(gClassLock);
  gLevel = level;
  gOutput = output;
  // Every accepted call installs the terminate handler again, and output 1 redirects the standard
  // streams again.
  if (output == 1) redirectNSlogToDocumentFolder();
  std::set_terminate(terminateHandler);
  return 0;
}

int ZVLog::currentLevel() { return gLevel.load(); }
int ZVLog::currentOutput() { return gOutput.load(); }

// Each level gets both overloads. The level check runs before va_start, so a filtered call never
// formats its message.
#define ZVLOG_LEVEL_METHOD(method, level)                                                        \
  void ZVLog::method(const std::string& tag, bool enable, const std::string& function, int line, \
                     const char* format, ...) {                                                  \
    if (!allowed(level, enable)) return;                                                         \
    va_list ap;                                                                                  \
    va_start(ap, format);                                                                        \
    std::string message = vformat(format, ap);                                                   \
    va_end(ap);                                                                                  \
    writeLine(level, tag, function, line, message);                                              \
  }                                                                                              \
  void ZVLog::method(const std::string& tag, bool enable, const std::string& function, int line, \
                     const std::string& message) {                                               \
    if (!allowed(level, enable)) return;                                                         \
    writeLine(level, tag, function, line, message);                                              \
  }

ZVLOG_LEVEL_METHOD(debug, 0)
ZVLOG_LEVEL_METHOD(info, 1)
ZVLOG_LEVEL_METHOD(warning, 2)
ZVLOG_LEVEL_METHOD(error, 3)
#undef ZVLOG_LEVEL_METHOD

void ZVLog::systemLog(const std::string& text) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  localtime_r(&tv.tv_sec, &tm);
  char stamp[64];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  // After the seconds it appends milliseconds, the program's short name, the process id and the
  // kernel thread id.
  std::snprintf(stamp + n, sizeof stamp - n, ".%03ld %s[%d:%ld] ", static_cast<long>(tv.tv_usec / 1000),
                program_invocation_short_name, static_cast<int>(getpid()),
                static_cast<long>(syscall(SYS_gettid)));
  std::string entry = stamp;
  entry += escapeControls(text);
  entry += '\n';
  // One write so that lines of different threads never interleave.
  auto writeAll = [&entry](int fd) {
    const char* p = entry.data();
    std::size_t left = entry.size();
    while (left > 0) {
      ssize_t w = ::write(fd, p, left);
      // Retries on EINTR and continues after short writes. Any other failure drops the rest of
      // this entry without a report.
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return;
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  };
  writeAll(STDERR_FILENO);
  // Standard error first, then the copy only while one is open.
  int copy = gCopyFd.load();
  if (copy >= 0) writeAll(copy);
}

bool ZVLog::copySystemLogToFile() {
  std::lock_guard<std::mutex> g(gClassLock);
  // Repeated calls, or a call after redirection, change nothing and report success.
  if (gCopyFd.load() >= 0) return true;
  // With output 1 standard error goes to the file already.
  if (gOutput.load() == ZVLogOutputFile) return true;
  std::string path = getLogFilePath();
  platform::UniqueFd fd = platform::openPrivateFile(path, O_WRONLY | O_APPEND | O_CREAT);
  if (!fd) {
    systemLog("log file cannot be opened: " + path);
    return false;
  }
  // Kept open for the life of the process, as the redirection would be.
  gCopyFd = fd.release();
  systemLog("logFilePath == " + path);
  return true;
}

std::string ZVLog::getLogFilePath() {
  // Computed once per process; the first call fixes the path for the whole run.
  static const std::string path = (platform::AppPaths::tmp() / "castora.log").string();
  return path;
}

void ZVLog::redirectNSlogToDocumentFolder() {
  std::string path = getLogFilePath();
  systemLog("logFilePath == " + path);
  // Opened without following links, private; appended, never truncated.
  platform::UniqueFd fd = platform::openPrivateFile(path, O_RDWR | O_APPEND | O_CREAT);
  if (!fd) return;
  // Flushed first so that text still buffered for the old targets goes there and not into the
  // file.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(fd.get(), STDOUT_FILENO);
  ::dup2(fd.get(), STDERR_FILENO);
  // Standard error reaches the file now: a copy would write every entry twice.
  int copy = gCopyFd.exchange(-1);
  if (copy >= 0) ::close(copy);
}

int ZVLog::getLogFileSize() {
  platform::UniqueFd fd = platform::openPrivateFile(getLogFilePath(), O_RDONLY);
  if (!fd) return -1;
  off_t end = ::lseek(fd.get(), 0, SEEK_END);
  if (end < 0) return -1;
  // Sizes above INT_MAX are clamped, so for such a file the result is INT_MAX, not its real
  // length.
  return end > INT_MAX ? INT_MAX : static_cast<int>(end);
}

std::optional<std::string> ZVLog::getLog(int offset, int maxLen) {
  platform::UniqueFd fd = platform::openPrivateFile(getLogFilePath(), O_RDONLY);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return std::nullopt;
  if (::lseek(fd.get(), offset >= 0 ? offset : 0, SEEK_SET) < 0) return std::nullopt;
  // Example: size 10000, offset 6000 and maxLen 4000 give remainder 4000. That is not less than
  // maxLen, so exactly 4000 bytes are read.
  const long long remainder = static_cast<long long>(st.st_size) - offset;
  // Read to the end when less than maxLen remains, else exactly maxLen bytes.
  long long want = remainder < maxLen ? static_cast<long long>(st.st_size) : std::max(maxLen, 0);
  std::string out;
  char buf[65536];
  while (want > 0) {
    ssize_t n = ::read(fd.get(), buf, static_cast<std::size_t>(std::min<long long>(want, sizeof buf)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    want -= n;
  }
  // The whole read is refused when it is not valid UTF-8, for example when offset falls inside a
  // multibyte character.
  if (!castora::isValidUtf8(out)) return std::nullopt;
  return out;
}

// Writes the name and reason as one entry and the whole stack as a second. escapeControls() turns
// the "\r\n" separators into visible text, so the stack stays a single line.
void handleUncaughtException(const UncaughtException& exception) {
  std::string stack;
  for (const auto& s : exception.callStackSymbols) {
    stack += s;
    stack += "\r\n";
  }
  ZVLog::error("Exception", true, "handleUncaughtException", __LINE__,
               exception.name + " " + exception.reason);
  ZVLog::error("Exception", true, "handleUncaughtException", __LINE__, stack);
}
