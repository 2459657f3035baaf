/*
 * Each host slot forwards to a POSIX call on a plain file and records what it saw in the one
 * process-wide HostLog, always under its mutex. A handle is a heap-allocated int holding the
 * descriptor, so every handle FileOpen returns must reach FileClose to be closed and freed.
 * Tracing is decided per handle at open: FileRead fills the trace, FileSeek marks it, and
 * FileClose settles it. The photo slots answer from the copies map and log each close.
 */
#pragma once

// Shared by the push tests: host file-access slots on plain files that count
// what the web server asks, a compressed-copy host for photos, fixtures made
// with ffmpeg, and curl.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "../dlna_dmc/dmc_test_support.h"
#include "dlna/common/dlna_mime.h"
#include "dlna/common/dlnastack/dlna_private_file.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "dlna/dms/dlnadms/dlna_dms_private.h"
#include "dlna/dms/dlnadmscontent/dlna_dms_mime_default.h"

namespace pushtest {

// Shared by every test in the process and by the server's threads, so each access takes mutex;
// nothing here clears opened, compressedClosed or servedWhole.
struct HostLog {
  std::mutex mutex;
  std::vector<std::string> opened;
  std::vector<std::string> compressedClosed;
  std::map<std::string, int64_t> sizeOverride;  // path -> answer of slot 20
  std::map<std::string, std::string> copies;    // photo path -> compressed copy
  // While set, what each handle reads from offset 0 without a seek is kept,
  // and at close the files whose whole bytes went out are listed.
  bool trace = false;
  struct Trace {
    std::string path;
    std::string bytes;
    bool seeked = false;
  };
  // Keyed by the handle pointer FileOpen returned; an entry lives only while that handle is open.
  std::map<void*, Trace> traces;
  std::vector<std::string> servedWhole;
};

inline HostLog& Log() {
  static HostLog log;
  return log;
}

// The path is logged before the open, so failed opens are listed too; a trace starts only if trace
// is already set when the file is opened.
inline void* FileOpen(const char* path) {
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    Log().opened.emplace_back(path);
  }
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  void* h = fd < 0 ? nullptr : new int(fd);
  std::lock_guard<std::mutex> lock(Log().mutex);
  if (h != nullptr && Log().trace) Log().traces[h].path = path;
  return h;
}
// Declared ahead because FileClose compares a trace with the file's current contents.
inline std::string ReadAll(const std::string& path);
// A traced file counts as served whole only if it was never seeked and the bytes read equal the
// whole file as it is now, so ranged or partial reads are not listed; the trace is dropped either
// way.
inline void FileClose(void* f) {
  if (f == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    auto it = Log().traces.find(f);
    if (it != Log().traces.end()) {
      if (!it->second.seeked && it->second.bytes == ReadAll(it->second.path))
        Log().servedWhole.push_back(it->second.path);
      Log().traces.erase(it);
    }
  }
  ::close(*static_cast<int*>(f));
  delete static_cast<int*>(f);
}
inline int FileRead(void* f, char* buf, uint32_t len) {
  // Returns read's result as is, 0 at end and -1 on error; only positive counts are appended to a
  // trace.
  int n = static_cast<int>(::read(*static_cast<int*>(f), buf, len));
  std::lock_guard<std::mutex> lock(Log().mutex);
  auto it = Log().traces.find(f);
  if (it != Log().traces.end() && n > 0) it->second.bytes.append(buf, static_cast<size_t>(n));
  return n;
}
inline int64_t FileSeek(void* f, int64_t off, int origin) {
  // Origin 0 and 1 map to SEEK_SET and SEEK_CUR; any other value is taken as SEEK_END.
  int64_t at = ::lseek(*static_cast<int*>(f), off, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
  std::lock_guard<std::mutex> lock(Log().mutex);
  auto it = Log().traces.find(f);
  // A seek landing on 0 leaves the trace intact, so a rewind before a full read still counts; any
  // other result, a failed -1 included, marks it.
  if (it != Log().traces.end() && at != 0) it->second.seeked = true;
  return at;
}
inline int64_t FileSize(const char* path) {
  {
    std::lock_guard<std::mutex> lock(Log().mutex);
    auto it = Log().sizeOverride.find(path);
    if (it != Log().sizeOverride.end()) return it->second;
  }
  struct stat st{};
  return ::stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}
// The stack frees the record only: the text lives in its tail.
inline DlnaStringS* Record(const std::string& text) {
  // An empty text gives no record, so names such as 'a.' or '.lrc' yield null from FileExtension
  // or FileTitle.
  if (text.empty()) return nullptr;
  // One block holds the header, then the bytes and a terminator: for 'mp3' that is
  // sizeof(DlnaStringS) plus 4, with length 3.
  auto* r = static_cast<DlnaStringS*>(std::malloc(sizeof(DlnaStringS) + text.size() + 1));
  auto* bytes = reinterpret_cast<unsigned char*>(r + 1);
  std::memcpy(bytes, text.c_str(), text.size() + 1);
  *r = DlnaStringS{bytes, static_cast<unsigned int>(text.size())};
  return r;
}
inline std::string Base(const char* path) {
  const char* s = std::strrchr(path, '/');
  return s ? s + 1 : path;
}
inline DlnaStringS* FileExtension(const char* path) {
  std::string b = Base(path);
  // The last dot counts: 'x.tar.gz' gives 'gz'; no dot gives null.
  size_t dot = b.rfind('.');
  return dot == std::string::npos ? nullptr : Record(b.substr(dot + 1));
}
inline DlnaStringS* FileTitle(const char* path) {
  std::string b = Base(path);
  size_t dot = b.rfind('.');
  return Record(dot == std::string::npos ? b : b.substr(0, dot));
}
inline int Compress(const char* path, char* out) {
  std::lock_guard<std::mutex> lock(Log().mutex);
  auto it = Log().copies.find(path);
  // Writes the copy's path into out, cut to 1024 bytes with its terminator; an unknown path leaves
  // out untouched. Either way 0 is returned.
  if (it != Log().copies.end()) std::snprintf(out, 1024, "%s", it->second.c_str());
  return 0;
}
inline int CompressedClose(const char* path) {
  std::lock_guard<std::mutex> lock(Log().mutex);
  Log().compressedClosed.emplace_back(path);
  return 0;
}

inline void RegisterFileSlots() {
  // Tests call this again to restore slots they set to null.
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_OPEN, reinterpret_cast<void*>(FileOpen));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_CLOSE, reinterpret_cast<void*>(FileClose));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_READ, reinterpret_cast<void*>(FileRead));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_SEEK, reinterpret_cast<void*>(FileSeek));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_SIZE, reinterpret_cast<void*>(FileSize));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_EXTENSION, reinterpret_cast<void*>(FileExtension));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_TITLE, reinterpret_cast<void*>(FileTitle));
}

inline void RegisterPhotoSlots() {
  DlnaApiRegisterDmsCallback(DLNA_DMS_PHOTO_COMPRESS, reinterpret_cast<void*>(Compress));
  DlnaApiRegisterDmsCallback(DLNA_DMS_SET_WEBSERVER_OPEN_PHOTO_IND, reinterpret_cast<void*>(Compress));
  DlnaApiRegisterDmsCallback(DLNA_DMS_NOTIFY_COMPRESSED_PHOTO_CLOSE,
                             reinterpret_cast<void*>(CompressedClose));
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

inline std::string ReadAll(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  std::string out;
  if (f == nullptr) return out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  // Each quote closes the quoting, adds an escaped quote and reopens: it's becomes 'it'\''s'.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline std::string Sha256(const std::string& path) {
  std::string out;
  enginetest::Shell("sha256sum " + Quote(path) + " | cut -c1-64", &out);
  return out.substr(0, 64);
}

inline DlnaStringS Counted(const std::string& s) {
  // No copy is made: the record points into s, which must outlive it.
  return DlnaStringS{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())),
                     static_cast<unsigned int>(s.size())};
}

}  // namespace pushtest
