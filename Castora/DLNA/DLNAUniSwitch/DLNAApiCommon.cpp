/*
 * Starts, renames and stops the DLNA stack. Every call except the version query runs under one
 * lasting recursive lock, and a running flag records whether the stack is up. A start registers
 * the callbacks, rebuilds the stack's working folder and calls the stack's init. A rename whose
 * re-announcement fails clears the flag, and a destroy clears it too. Calls made while the flag is
 * false either refuse or do nothing.
 */
#include "Castora/DLNA/DLNAUniSwitch/DLNAApiCommon.h"

#include <filesystem>
#include <mutex>
#include <new>

#include "Castora/DLNA/DLNAUniSwitch/DLNAUniSwitch.h"
#include "Castora/Log/ZVLog.h"
#include "dlna/common/dlna_config.h"
#include "dlna/common/dlnastack/dlna_api.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/AppContext.h"

namespace {
const char* const kApiCommonTag = "DLNAApiCommon";
// Sent as the stack's compress-size setting after each successful start.
constexpr int kCompressImageSize = 524288;
// Whether the stack runs, and the lock its start and end take: the stack is
// the process's, so this is a lasting object.
struct StackState {
  std::recursive_mutex lock;
  bool running = false;
};
StackState& stack() {
  // The factory runs only when no StackState exists yet. Later calls return that same object.
  return platform::AppContext::lasting<StackState>([] { return new StackState; });
}
}  // namespace

bool DLNAApiCommon::DlnaApiStackInit(int option) {
  auto& state = stack();
  std::lock_guard<std::recursive_mutex> lock(state.lock);
  if (state.running) {
    ZVLog::error(kApiCommonTag, true, __func__, __LINE__, "Dlna stack already inited");
    return true;
  }
  // A stop clears the controller's and the media server's tables: register
  // every slot again before each start.
  DLNARegisterAllCallbacks();

  // Both records are freed as soon as the stack's init returns. config->appPath points into the
  // local appPath string, which outlives that call.
  auto* params = new (std::nothrow) DlnaStackInitParams{0, nullptr};
  if (params == nullptr) {
    state.running = false;
    ZVLog::error(kApiCommonTag, true, __func__, __LINE__, "Malloc dlna stack init param failed");
    return false;  // nothing was started
  }
  auto* config = new (std::nothrow) DlnaStackInitConfig{0, nullptr};
  if (config == nullptr) {
    state.running = false;
    delete params;
    ZVLog::error(kApiCommonTag, true, __func__, __LINE__, "Malloc dlna stack init dbconfig failed");
    return false;
  }
  std::filesystem::path folder = platform::AppPaths::documents() / "DLNAStack";
  std::error_code ec;
  // Any older folder is wiped on each start, so the stack begins with an empty folder. Filesystem
  // errors land in ec and are ignored, and the start goes on regardless.
  if (std::filesystem::exists(folder, ec)) std::filesystem::remove_all(folder, ec);
  config->dbMode = 1;
  std::filesystem::create_directories(folder, ec);
  std::string appPath = folder.string();
  config->appPath = appPath.data();
  params->config = config;

  DlnaRetCode rc = ::DlnaApiStackInit(option, params, 0);
  delete config;
  delete params;
  if (rc != 0) {
    state.running = false;
    ZVLog::error(kApiCommonTag, true, __func__, __LINE__, "Dlna stack init failed");
    return false;
  }
  DlnaApiSetProductType(DLNA_PRODUCT_PHONE);
  // A failed compress-size setting is only logged. The start still counts as successful.
  if (::DlnaApiSetConfig(DLNA_CONFIG_COMPRESS_SIZE, kCompressImageSize) == 0) {
    ZVLog::error(kApiCommonTag, true, __func__, __LINE__, "Config dlna stack compress image size success");
  } else {
    ZVLog::error(kApiCommonTag, true, __func__, __LINE__, "Config dlna stack compress image size failed");
  }
  state.running = true;
  return true;
}

bool DLNAApiCommon::DlnaApiStackDestroy() {
  auto& state = stack();
  std::lock_guard<std::recursive_mutex> lock(state.lock);
  // The stack is only torn down while running, so a second destroy does nothing.
  if (state.running) {
    ::DlnaApiStackDestroy();
    state.running = false;
  }
  return true;
}

bool DLNAApiCommon::DlnaApiSetDeviceName(const std::string& name) {
  auto& state = stack();
  std::lock_guard<std::recursive_mutex> lock(state.lock);
  if (!state.running) return false;
  DlnaRetCode rc = ::DlnaApiSetDeviceName(name.c_str());
  // A failed re-announcement has destroyed the stack: it no longer runs.
  if (rc == DLNA_RET_WEB_SETUP_FAILED) state.running = false;
  return rc == 0;
}

bool DLNAApiCommon::DlnaApiSetLogLevel(int level) {
  auto& state = stack();
  // Sets the level whether or not the stack is running.
  std::lock_guard<std::recursive_mutex> lock(state.lock);
  ::DlnaApiSetLogLevel(level);
  return true;
}

bool DLNAApiCommon::isDLNAStackInited() {
  auto& state = stack();
  std::lock_guard<std::recursive_mutex> lock(state.lock);
  return state.running;
}

std::string DLNAApiCommon::DlnaApiGetVersion() {
  // Runs without the lock. A null version from the stack becomes an empty string.
  const char* v = ::DlnaApiGetVersion();
  return v ? v : "";
}

// Ignores its argument.
bool DLNAApiCommon::DlnaApiSetConfig(int) { return true; }
