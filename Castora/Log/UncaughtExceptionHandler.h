#pragma once

// The last crash report: a text file in the private tmp folder whose path is
// kept in the settings under "kLastUncaughtException". handleException()
// writes one, asks the user through the alert presenter whether to quit, then
// re-raises. Nothing in the application installs it.

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Castora/Log/ZVLog.h"

extern const char* const UncaughtExceptionHandlerSignalExceptionName;  // "UncaughtExceptionHandlerSignalExceptionName"
extern const char* const UncaughtExceptionHandlerSignalKey;            // "UncaughtExceptionHandlerSignalKey"
extern const char* const UncaughtExceptionHandlerAddressesKey;         // "UncaughtExceptionHandlerAddressesKey"
extern const char* const kLastUncaughtException;                       // "kLastUncaughtException"

// An exception as handleException() reads it.
struct HandledException {
  std::string name;
  std::string reason;
  std::vector<std::string> callStackSymbols;
  std::string addresses;          // user info "UncaughtExceptionHandlerAddressesKey"
  int signal = 0;                 // user info "UncaughtExceptionHandlerSignalKey"
  std::exception_ptr original;    // re-raised at the end when not a signal
};

class UncaughtExceptionHandler {
 public:
  // Shows the crash alert: title, message, cancel button, other button; the
  // answer comes back through alertViewClickedButtonAtIndex(). Set by the UI.
  using AlertPresenter = std::function<void(UncaughtExceptionHandler& delegate, const std::string& title,
                                            const std::string& message, const std::string& cancel,
                                            const std::string& other)>;
  static void setAlertPresenter(AlertPresenter presenter);

  static std::optional<std::string> getLastUncaughtException();
  static std::vector<std::string> backtrace();

  void handleException(const HandledException& exception);
  std::string getSaveExceptionPath();
  void validateAndSaveCriticalApplicationData() {}
  void alertViewClickedButtonAtIndex(long buttonIndex);

  bool dismissed = false;
};
