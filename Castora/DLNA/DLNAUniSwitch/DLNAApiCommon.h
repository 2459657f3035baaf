#pragma once

// Starts, names and stops the DLNA stack. Class methods only; each runs under
// the class's own recursive lock, so a start in progress holds off the others
// (and isDLNAStackInited waits for it).

#include <string>

class DLNAApiCommon {
 public:
  // Registers every callback slot, recreates Documents/"DLNAStack" and starts
  // the stack with the init option (the application passes 9, the controller
  // with its hidden media server). YES when started or already running; NO
  // when the stack (or the making of its start records) failed.
  static bool DlnaApiStackInit(int option);
  static bool DlnaApiStackDestroy();  // always YES
  // NO before a start, or when the stack refuses the name; a rename whose
  // re-announcement failed has stopped the stack, which then counts as stopped.
  static bool DlnaApiSetDeviceName(const std::string& name);
  static bool DlnaApiSetLogLevel(int level);  // always YES
  static bool isDLNAStackInited();
  static std::string DlnaApiGetVersion();
  static bool DlnaApiSetConfig(int value);  // does nothing, YES
};
