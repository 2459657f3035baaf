#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"

#include <mutex>

#include "Castora/DLNA/WifiManger/WifiListenerManager.h"

namespace {
std::mutex gMutex;
std::shared_ptr<DlnaIosFileReaderDelegate> gReader;
std::optional<std::string> gStackIP;

// The delegate is copied out so a call never holds the lock while it reads.
std::shared_ptr<DlnaIosFileReaderDelegate> reader() {
  std::lock_guard<std::mutex> g(gMutex);
  return gReader;
}
}  // namespace

void DLNACallBackCommon::setDeviceUpDelegate(std::shared_ptr<DlnaIosFileReaderDelegate> delegate) {
  std::lock_guard<std::mutex> g(gMutex);
  gReader = std::move(delegate);
}

void* DLNACallBackCommon::DlnaIosFileOpen(const std::string& url) {
  auto r = reader();
  return r ? r->DlnaIosFileOpen(url) : nullptr;
}

void DLNACallBackCommon::DlnaIosFileClose(void* handle) {
  if (auto r = reader()) r->DlnaIosFileClose(handle);
}

int DLNACallBackCommon::DlnaIosFileRead(void* handle, char* buffer, unsigned length) {
  auto r = reader();
  return r ? r->DlnaIosFileRead(handle, buffer, length) : -1;
}

int DLNACallBackCommon::DlnaIosFileSeek(void* handle, std::int64_t offset, int whence) {
  auto r = reader();
  return r ? r->DlnaIosFileSeek(handle, offset, whence) : -1;
}

std::int64_t DLNACallBackCommon::getDlnaIosFileSize(const std::string& url) {
  auto r = reader();
  return r ? r->getDlnaIosFileSize(url) : -1;
}

std::optional<std::string> DLNACallBackCommon::getDlnaIosFileExtension(const std::string& url) {
  auto r = reader();
  return r ? r->getDlnaIosFileExtension(url) : std::nullopt;
}

std::optional<std::string> DLNACallBackCommon::getDlnaIosFileTitle(const std::string& url) {
  auto r = reader();
  return r ? r->getDlnaIosFileTitle(url) : std::nullopt;
}

std::optional<std::string> DLNACallBackCommon::getCompressedImagePath(const std::string& url) {
  auto r = reader();
  return r ? r->getCompressedImagePath(url) : std::nullopt;
}

std::optional<std::string> DLNACallBackCommon::getCompressedOutputStreamImagePath(
    const std::string& url) {
  auto r = reader();
  return r ? r->getCompressedOutputStreamImagePath(url) : std::nullopt;
}

int DLNACallBackCommon::DlnaNotifyCompressedImageOutputStremClosed(const std::string& url) {
  auto r = reader();
  return r ? r->DlnaNotifyCompressedImageOutputStremClosed(url) : 0;
}

std::optional<std::string> DLNACallBackCommon::DlnaGetIPAndMAC() {
  std::string ip = WifiListenerManager::getIPAddress();
  std::optional<std::string> mac = WifiListenerManager::getMacAddress();
  if (ip.empty() || ip == "error" || !mac || mac->empty()) return std::nullopt;
  std::lock_guard<std::mutex> g(gMutex);
  gStackIP = ip;
  return ip + "," + *mac;
}

std::optional<std::string> DLNACallBackCommon::getProtocolStackIP() {
  std::lock_guard<std::mutex> g(gMutex);
  return gStackIP;
}

void DLNACallBackCommon::resetForTesting() {
  std::lock_guard<std::mutex> g(gMutex);
  gReader.reset();
  gStackIP.reset();
}
