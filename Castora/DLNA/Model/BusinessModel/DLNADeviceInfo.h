/*
 * Getters and setters over plain fields with no locking, so users that share a record between
 * threads must order their own access.
 */
#pragma once

// One DLNA device the stack has found: a media server or a renderer. Plain
// record shared by reference; every field zero or empty after construction.

#include <memory>
#include <string>

enum DLNADeviceType { DLNADeviceTypeDMR = 0, DLNADeviceTypeDMS = 2, DLNADeviceTypeOther = -1 };

class DLNADeviceInfo {
 public:
  int dlnaDeviceType() const { return dlnaDeviceType_; }
  void setDlnaDeviceType(int v) { dlnaDeviceType_ = v; }
  unsigned dlnaDeviceID() const { return dlnaDeviceID_; }
  void setDlnaDeviceID(unsigned v) { dlnaDeviceID_ = v; }
  const std::string& deviceName() const { return deviceName_; }
  void setDeviceName(std::string v) { deviceName_ = std::move(v); }
  const std::string& udn() const { return udn_; }
  void setUdn(std::string v) { udn_ = std::move(v); }
  unsigned char isRunning() const { return isRunning_; }
  void setIsRunning(unsigned char v) { isRunning_ = v; }
  int isOwner() const { return isOwner_; }
  void setIsOwner(int v) { isOwner_ = v; }
  const std::string& baseURL() const { return baseURL_; }
  void setBaseURL(std::string v) { baseURL_ = std::move(v); }
  const std::string& imageName() const { return imageName_; }
  void setImageName(std::string v) { imageName_ = std::move(v); }

 private:
  // A plain int defaulting to 0, so a fresh record reads as DLNADeviceTypeDMR, and values outside
  // the three enum values can be stored.
  int dlnaDeviceType_ = 0;
  unsigned dlnaDeviceID_ = 0;
  std::string deviceName_;
  std::string udn_;
  unsigned char isRunning_ = 0;
  int isOwner_ = 0;
  std::string baseURL_;
  std::string imageName_;
};
