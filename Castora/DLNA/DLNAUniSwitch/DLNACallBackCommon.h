#pragma once

// File access, photo compression and the host's addresses, as the stack's
// callback functions hand them to the application. Class methods only; the
// file-reader delegate (the reader registry) is held strongly by the
// application context (AppContext) current when it is set.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What the media server reads phone items through.
class DlnaIosFileReaderDelegate {
 public:
  virtual ~DlnaIosFileReaderDelegate() = default;
  virtual void* DlnaIosFileOpen(const std::string& url) = 0;  // null on failure
  virtual void DlnaIosFileClose(void* handle) = 0;
  virtual int DlnaIosFileRead(void* handle, char* buffer, unsigned length) = 0;  // -1 on error
  // whence 0 start, 1 current, 2 end; 0 success, 1 failure.
  virtual int DlnaIosFileSeek(void* handle, std::int64_t offset, int whence) = 0;
  virtual std::int64_t getDlnaIosFileSize(const std::string& url) = 0;  // -1 unknown
  virtual std::optional<std::string> getDlnaIosFileExtension(const std::string& url) = 0;
  virtual std::optional<std::string> getDlnaIosFileTitle(const std::string& url) = 0;
  virtual std::optional<std::string> getCompressedImagePath(const std::string& url) = 0;
  virtual std::optional<std::string> getCompressedOutputStreamImagePath(const std::string& url) = 0;
  virtual int DlnaNotifyCompressedImageOutputStremClosed(const std::string& url) = 0;
};

class DLNACallBackCommon {
 public:
  // Sets the file-reader delegate (the name is the operation's own).
  static void setDeviceUpDelegate(std::shared_ptr<DlnaIosFileReaderDelegate> delegate);

  static void* DlnaIosFileOpen(const std::string& url);
  static void DlnaIosFileClose(void* handle);
  static int DlnaIosFileRead(void* handle, char* buffer, unsigned length);
  static int DlnaIosFileSeek(void* handle, std::int64_t offset, int whence);
  static std::int64_t getDlnaIosFileSize(const std::string& url);
  static std::optional<std::string> getDlnaIosFileExtension(const std::string& url);
  static std::optional<std::string> getDlnaIosFileTitle(const std::string& url);
  static std::optional<std::string> getCompressedImagePath(const std::string& url);
  static std::optional<std::string> getCompressedOutputStreamImagePath(const std::string& url);
  static int DlnaNotifyCompressedImageOutputStremClosed(const std::string& url);

  // "IP,MAC" of the phone's network interface (the IPv4 address and twelve
  // upper-case hex digits); nullopt when the interface has no IPv4 address or
  // no MAC, so the stack is never handed a placeholder as its address. The IP
  // becomes the protocol-stack IP.
  static std::optional<std::string> DlnaGetIPAndMAC();
  // The IP last handed to the stack; nullopt before the first.
  static std::optional<std::string> getProtocolStackIP();
};
