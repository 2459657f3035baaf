#pragma once

// One app the market can install onto the box.

#include <string>

// Install states of a market row.
enum StbAppInstallState {
  StbAppNotInstalled = 10,
  StbAppInstalling = 11,
  StbAppInstalled = 12,
};

struct ZVStbAppInfo {
  std::string packageName;
  std::string downloadUrl;
  std::string name;
  std::string fileName;
  long fileSize = 0;
  int versionCode = 0;
  std::string version;
  std::string description;
  std::string iconUrl;  // a bundle image name
  int installSate = StbAppNotInstalled;
};
