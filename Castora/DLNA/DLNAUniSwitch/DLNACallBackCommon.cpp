/*
 * Forwards the stack's file-access callbacks to one file-reader delegate kept per application
 * context. It also reports, and remembers, the device's IP and MAC. Each forwarding call copies
 * the delegate out under the state's mutex and then calls it unlocked. When no delegate is set,
 * each call returns a fixed default: null, -1, nullopt or 0. The remembered IP changes only when
 * DlnaGetIPAndMAC finds both an address and a MAC.
 */
#include "Castora/DLNA/DLNAUniSwitch/DLNACallBackCommon.h"

#include <mutex>
#include <utility>

#include "Castora/DLNA/WifiManger/WifiListenerManager.h"
#include "platform/runtime/AppContext.h"

namespace {
// The file-reader delegate and the stack's address of one application context.
struct CommonCallbackState {
  std::mutex mutex;
  std::shared_ptr<DlnaIosFileReaderDelegate> reader;
  std::optional<std::string> stackIP;

  static std::shared_ptr<CommonCallbackState> current() {
    // The factory runs when the current context has no CommonCallbackState yet.
    return platform::AppContext::current()->service<CommonCallbackState>(
        [] { return std::make_shared<CommonCallbackState>(); });
  }
};

// The delegate is copied out so a call never holds the lock while it reads.
std::shared_ptr<DlnaIosFileReaderDelegate> reader() {
  auto s = CommonCallbackState::current();
  std::lock_guard<std::mutex> g(s->mutex);
  return s->reader;
}
}  // namespace

void DLNACallBackCommon::setDeviceUpDelegate(std::shared_ptr<DlnaIosFileReaderDelegate> delegate) {
  auto s = CommonCallbackState::current();
  // old is declared before the lock guard, so it is destroyed after the mutex is released. The
  // previous delegate's last reference is therefore dropped unlocked.
  std::shared_ptr<DlnaIosFileReaderDelegate> old;
  std::lock_guard<std::mutex> g(s->mutex);
  old = std::exchange(s->reader, std::move(delegate));
}

void* DLNACallBackCommon::DlnaIosFileOpen(const std::string& url) {
  auto r = reader();
  // Null when no delegate is set.
  return r ? r->DlnaIosFileOpen(url) : nullptr;
}

void DLNACallBackCommon::DlnaIosFileClose(void* handle) {
  if (auto r = reader()) r->DlnaIosFileClose(handle);
}

int DLNACallBackCommon::DlnaIosFileRead(void* handle, char* buffer, unsigned length) {
  auto r = reader();
  // Read, seek and size calls report -1 when no delegate is set.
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
  // Reports 0 when no delegate is set.
  return r ? r->DlnaNotifyCompressedImageOutputStremClosed(url) : 0;
}

std::optional<std::string> DLNACallBackCommon::DlnaGetIPAndMAC() {
  std::string ip = WifiListenerManager::getIPAddress();
  std::optional<std::string> mac = WifiListenerManager::getMacAddress();
  // An empty address, the text "error", or a missing or empty MAC yields nullopt and leaves the
  // stored IP untouched. Otherwise the result reads "ip,mac".
  if (ip.empty() || ip == "error" || !mac || mac->empty()) return std::nullopt;
  auto s = CommonCallbackState::current();
  std::lock_guard<std::mutex> g(s->mutex);
  s->stackIP = ip;
  return ip + "," + *mac;
}

std::optional<std::string> DLNACallBackCommon::getProtocolStackIP() {
  auto s = CommonCallbackState::current();
  std::lock_guard<std::mutex> g(s->mutex);
  // Nullopt until a DlnaGetIPAndMAC call in this context has succeeded.
  return s->stackIP;
}
