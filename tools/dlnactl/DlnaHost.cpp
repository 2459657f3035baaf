/*
 * Implements the host callbacks the DLNA stack calls: an address answer for one configured
 * interface, controller indications turned into JSON event lines, renderer file access on plain
 * files through descriptors held on the heap, and media-server photo hooks that do nothing.
 * RegisterHostCallbacks stores the address and the sink in file-level state and then installs
 * every slot with the stack. The callbacks read that state later, with the sink guarded by a
 * mutex. The address is copied without a lock, which is why registration must come before each
 * start. All event text is built by hand with JsonString.
 */
#include "DlnaHost.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "dlna/common/dlna_config.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"
#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"
#include "dlna/dms/dlnadms/dlna_dms.h"
#include "platform/foundation/UniqueFd.h"

namespace dlnactl {

namespace {
HostAddress gAddress;
EventSink gHostSink;
std::mutex gHostSinkMutex;

// Drops the line when no sink is set. The lock also keeps an event from running against
// RegisterHostCallbacks while it replaces the sink.
void Emit(const std::string& line) {
  std::lock_guard<std::mutex> lock(gHostSinkMutex);
  if (gHostSink) gHostSink(line);
}

// Copies text into the stack's buffer with no terminator and sets ulLen. The text must be shorter
// than capacity: for example, a capacity of 22 admits at most 21 bytes, which is enough for a
// dotted IPv4 address. A null record, a null buffer or text that is too long returns 1 and leaves
// the buffer untouched.
int PutText(DlnaStringS* s, const std::string& text, size_t capacity) {
  if (s == nullptr || s->pucBuf == nullptr || text.size() >= capacity) return 1;
  std::memcpy(s->pucBuf, text.data(), text.size());
  s->ulLen = static_cast<unsigned int>(text.size());
  return 0;
}

// System slot 0: the engine's address, MAC and broadcast address.
int GetIpAndMac(int* category, DlnaStringS* ip, DlnaStringS* mac, DlnaStringS* broadcast) {
  // The address and MAC are required. The broadcast address is filled only when it is known, and a
  // failure to fill it is ignored, leaving the stack's buffer as it was.
  if (PutText(ip, gAddress.ip, 22) != 0 || PutText(mac, gAddress.mac, 40) != 0) return 1;
  if (!gAddress.broadcast.empty()) PutText(broadcast, gAddress.broadcast, 22);
  *category = 0;
  return 0;
}

// Counted text from the stack, copied by length so embedded bytes survive. A null pointer gives an
// empty string.
std::string HostText(const char* p, uint32_t len) { return p ? std::string(p, len) : std::string(); }
std::string HostText(const DlnaStringS* s) {
  return s && s->pucBuf ? std::string(reinterpret_cast<const char*>(s->pucBuf), s->ulLen)
                        : std::string();
}

// Writes one device_up line. The upload record's UDN, base URL, manufacturer, owner and version
// are added only when the stack passes a record.
int DeviceUp(int devType, uint32_t id, const char* name, uint32_t nameLen,
             DlnaDmpDeviceUploadS* info) {
  std::string line = "{\"event\":\"device_up\",\"id\":" + std::to_string(id) +
                     ",\"type\":" + std::to_string(devType) +
                     ",\"name\":" + JsonString(HostText(name, nameLen));
  if (info != nullptr) {
    line += ",\"udn\":" + JsonString(HostText(info->pstUDN)) +
            ",\"base_url\":" + JsonString(HostText(info->pstBaseURL)) +
            ",\"manufacturer\":" + JsonString(HostText(info->pstManufacturer)) +
            ",\"owner\":" + std::to_string(info->iOwner) +
            ",\"version\":" + std::to_string(info->iVersion);
  }
  Emit(line + "}");
  return 0;
}

int DeviceDown(uint32_t id, void*) {
  Emit("{\"event\":\"device_down\",\"id\":" + std::to_string(id) + "}");
  return 0;
}

// Passes the DIDL document through as one JSON string, byte for byte as the stack gave it.
int BrowseResult(uint32_t id, const char* didl, uint32_t len, DlnaBrowseIndFlags*) {
  Emit("{\"event\":\"browse\",\"id\":" + std::to_string(id) +
       ",\"didl\":" + JsonString(HostText(didl, len)) + "}");
  return 0;
}

int SyncMute(uint32_t id, uint32_t instance, int channel, int mute, void*) {
  Emit("{\"event\":\"mute\",\"id\":" + std::to_string(id) + ",\"instance\":" +
       std::to_string(instance) + ",\"channel\":" + std::to_string(channel) +
       ",\"mute\":" + std::to_string(mute) + "}");
  return 0;
}

int SyncVolume(uint32_t id, uint32_t instance, int channel, int volume, void*) {
  Emit("{\"event\":\"volume\",\"id\":" + std::to_string(id) + ",\"instance\":" +
       std::to_string(instance) + ",\"channel\":" + std::to_string(channel) +
       ",\"volume\":" + std::to_string(volume) + "}");
  return 0;
}

// File access on plain files: the handle is a descriptor on the heap.
int Descriptor(void* file) { return static_cast<platform::UniqueFd*>(file)->get(); }

// O_CLOEXEC keeps the descriptor out of child processes. Returns null when the open fails.
// Otherwise the stack holds the heap UniqueFd until FileClose deletes it, which closes the
// descriptor.
void* FileOpen(const char* path) {
  platform::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return nullptr;
  return new platform::UniqueFd(std::move(fd));
}

void FileClose(void* file) { delete static_cast<platform::UniqueFd*>(file); }

int FileRead(void* file, char* buf, uint32_t len) {
  // Returns what read returns: the number of bytes read, 0 at end of file, or -1 on error.
  if (file == nullptr) return -1;
  return static_cast<int>(::read(Descriptor(file), buf, len));
}

int64_t FileSeek(void* file, int64_t offset, int origin) {
  if (file == nullptr) return -1;
  // Maps the stack's origins 0, 1 and 2 to SEEK_SET, SEEK_CUR and SEEK_END. Any other origin fails
  // with -1 without touching the file.
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
  if (whence < 0) return -1;
  return ::lseek(Descriptor(file), offset, whence);
}

int64_t FileSize(const char* path) {
  struct stat st{};
  // Only regular files report a size. Directories, missing paths and a null path all give -1.
  if (path == nullptr || ::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return st.st_size;
}

// The stack frees the record, never its text: keep the text in the record's tail.
DlnaStringS* TextRecord(const std::string& text) {
  // Empty text yields null rather than an empty record.
  if (text.empty()) return nullptr;
  // Uses one allocation: the header followed by the NUL-terminated bytes, so a single free by the
  // stack releases both. For example, "mp3" takes sizeof(DlnaStringS) + 4 bytes, with pucBuf
  // pointing just past the header.
  auto* record = static_cast<DlnaStringS*>(std::malloc(sizeof(DlnaStringS) + text.size() + 1));
  if (record == nullptr) return nullptr;
  auto* bytes = reinterpret_cast<unsigned char*>(record + 1);
  std::memcpy(bytes, text.c_str(), text.size() + 1);
  record->pucBuf = bytes;
  record->ulLen = static_cast<unsigned int>(text.size());
  return record;
}

// Returns the part after the last slash. A path without a slash is its own name.
std::string BaseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

DlnaStringS* FileExtension(const char* path) {
  if (path == nullptr) return nullptr;
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  // Examples: "/m/a.b.mp3" gives "mp3", and "song" gives null. "x." has an empty extension, so
  // TextRecord also returns null.
  return dot == std::string::npos ? nullptr : TextRecord(name.substr(dot + 1));
}

DlnaStringS* FileTitle(const char* path) {
  if (path == nullptr) return nullptr;
  std::string name = BaseName(path);
  size_t dot = name.rfind('.');
  // Returns the name before the last dot. A name whose only dot leads, such as ".hidden", keeps
  // the whole name. "a.b.mp3" gives "a.b", and "x." gives "x".
  return TextRecord(dot == std::string::npos || dot == 0 ? name : name.substr(0, dot));
}

// Media-server slots 23 and 24: this host keeps no compressed copies.
int PhotoCompress(const char*, char*) { return 0; }
int CompressedClose(const char*) { return 0; }
}  // namespace

// Scans the IPv4 interfaces for one whose address text equals ip and which has a broadcast
// address; the first match wins. Returns empty when getifaddrs fails or nothing matches, as with
// loopback, which lacks IFF_BROADCAST.
std::string BroadcastFor(const std::string& ip) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::string result;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    if (ip != text || (a->ifa_flags & IFF_BROADCAST) == 0 || a->ifa_broadaddr == nullptr) continue;
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_broadaddr)->sin_addr, text,
              sizeof text);
    result = text;
    break;
  }
  freeifaddrs(list);
  return result;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Stores the address first, then the sink under its lock, then registers each slot. The casts
// store the function pointers untyped, so each callback's signature must match what the stack
// calls for that slot.
void RegisterHostCallbacks(const HostAddress& address, EventSink sink) {
  gAddress = address;
  {
    std::lock_guard<std::mutex> lock(gHostSinkMutex);
    gHostSink = std::move(sink);
  }
  DlnaApiRegisterSysCallback(DLNA_SYS_GET_IP_AND_MAC, reinterpret_cast<void*>(GetIpAndMac));
  DlnaApiRegisterDmcCallback(DLNA_DMC_DEVICE_UP, reinterpret_cast<void*>(DeviceUp));
  DlnaApiRegisterDmcCallback(DLNA_DMC_DEVICE_DOWN, reinterpret_cast<void*>(DeviceDown));
  DlnaApiRegisterDmcCallback(DLNA_DMC_BROWSE_RESULT, reinterpret_cast<void*>(BrowseResult));
  DlnaApiRegisterDmcCallback(DLNA_DMC_SYNC_MUTE, reinterpret_cast<void*>(SyncMute));
  DlnaApiRegisterDmcCallback(DLNA_DMC_SYNC_VOLUME, reinterpret_cast<void*>(SyncVolume));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_OPEN, reinterpret_cast<void*>(FileOpen));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_CLOSE, reinterpret_cast<void*>(FileClose));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_READ, reinterpret_cast<void*>(FileRead));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_SEEK, reinterpret_cast<void*>(FileSeek));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_SIZE, reinterpret_cast<void*>(FileSize));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_EXTENSION, reinterpret_cast<void*>(FileExtension));
  DlnaApiRegisterDmrCallback(DLNA_DMR_FILE_TITLE, reinterpret_cast<void*>(FileTitle));
  DlnaApiRegisterDmsCallback(DLNA_DMS_PHOTO_COMPRESS, reinterpret_cast<void*>(PhotoCompress));
  // The same no-op also answers the web server's open-photo notice.
  DlnaApiRegisterDmsCallback(DLNA_DMS_SET_WEBSERVER_OPEN_PHOTO_IND,
                             reinterpret_cast<void*>(PhotoCompress));
  DlnaApiRegisterDmsCallback(DLNA_DMS_NOTIFY_COMPRESSED_PHOTO_CLOSE,
                             reinterpret_cast<void*>(CompressedClose));
}

}  // namespace dlnactl
