#pragma once

// The engine's web server: device descriptions, virtual files served through
// the host's six file operations, and POST uploads through the upload hooks.
// It runs on the miniserver worker that owns the connection and never starts
// threads of its own; a file body it hands to the miniserver, which writes it
// in shares on its workers as the client takes it. Settings (virtual directories, operations, hooks, slice
// size) are written while the stack configures itself and read by requests
// without a lock.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>

struct HttpParser;
struct HttpMessage;
struct SocketInfo;

// What the get-information operation reports about one virtual file. The web
// server zeroes it before the call and frees both texts (malloc'd by the host).
struct VirtualFileInfo {
  int64_t file_length;     // -3 a live stream; other negatives: unknown, send until the end
  time_t last_modified;
  int is_directory;
  int is_readable;         // 0: answered 403
  char* content_type;      // heap text, e.g. text/xml; charset="utf-8"
  char* content_features;  // heap text or none: the DLNA.ORG_ parameters to echo
};

// Length of a live stream of unknown size.
constexpr int64_t UPNP_LIVE_STREAM_LENGTH = -3;

using UpnpWebFileHandle = void*;

// Open modes of the open operation.
enum UpnpOpenFileMode { UPNP_READ = 0, UPNP_WRITE = 1 };

using VDCallback_GetInfo = int (*)(const char* filename, VirtualFileInfo* info);
using VDCallback_Open = UpnpWebFileHandle (*)(const char* filename, int mode);
using VDCallback_Read = int (*)(UpnpWebFileHandle handle, char* buf, size_t buflen);
using VDCallback_Write = int (*)(UpnpWebFileHandle handle, char* buf, size_t buflen);
// origin: 0 start, 1 current, 2 end; the new position, or -1.
using VDCallback_Seek = int64_t (*)(UpnpWebFileHandle handle, int64_t offset, int origin);
using VDCallback_Close = int (*)(UpnpWebFileHandle handle);

// One set of operations serves every virtual directory.
struct VirtualDirCallbacks {
  VDCallback_GetInfo get_info;
  VDCallback_Open open;
  VDCallback_Read read;
  VDCallback_Write write;
  VDCallback_Seek seek;
  VDCallback_Close close;
};
extern VirtualDirCallbacks virtualDirCallback;

// Upload hooks. The start hook gets the decoded request path with its query and
// returns 0 with a malloc'd target path (freed by the web server) and two
// integers handed back to the finish hook unread; non-zero refuses (500).
using UpnpStartUploadCallback = int (*)(const char* request_path, char** target_path,
                                        int* object_id, int* update_id);
// success is 1 when the whole body reached the target; non-zero result gives 500.
using UpnpFinishUploadCallback = int (*)(int object_id, int update_id, int success);

// One record per request: filled by the checks, read by the response writer.
struct ResponseInstruction {
  int IsVirtualFile;
  int IsChunkActive;
  int IsRangeActive;
  int IsTrailers;
  char RangeHeader[200];      // the whole CONTENT-RANGE line with its line end
  char AcceptLanguageHeader[200];
  int64_t RangeOffset;
  int64_t ReadSendSize;       // negative: read until the end
  int64_t RecvWriteSize;      // the request's CONTENT-LENGTH
  int IsDescription;
  char* DescriptionText;      // heap; freed after sending
  const char* ContentFeatures;  // points at the VirtualFileInfo text
  char* TransferMode;         // heap copy of "Streaming", "Interactive" or "Background"
};

// Chunk size of file bodies; option 0 of the stack's configuration sets it
// within 32768 to 1048576.
extern int giWebServiceBufSize;
// 1 while the web server is enabled.
extern int bWebServerState;
// Seconds a client may take no byte of an answer before its connection is
// dropped (a file body is reset). A file body waits for the client in the
// miniserver's loop, holding no worker; other answers wait on their worker.
extern int gWebServerSendStallSeconds;
// Seconds each socket read of a POST body may wait.
extern int gWebServerPostReadSeconds;
// Upload limits. POST bodies received at once; one more is answered 503 with
// Retry-After before anything is written (0: no cap).
extern int gWebServerMaxUploads;
// Seconds a whole POST body may take (0: no limit).
extern int gWebServerUploadDeadlineSeconds;
// Bytes per second a POST body must keep up, measured over each window of
// gWebServerUploadRateWindowSeconds; a slower body is cut off (408). 0: no minimum.
extern int gWebServerUploadMinRate;
extern int gWebServerUploadRateWindowSeconds;
// Bytes of free space an upload must leave on the disk it writes to; a body
// that would go below it is refused (507) and its file removed by the finish hook.
extern int64_t gUploadReserveBytes;

// True when the file system of fd has `more` bytes free beyond the reserve.
bool UpnpUploadRoomFor(int fd, uint64_t more);
// POST bodies being received now.
int UpnpUploadsInProgress();

extern UpnpStartUploadCallback gfnStartUploadCallBack;
extern UpnpFinishUploadCallback gfnFinishUploadCallBack;

// Web server state.
int web_server_init();
int web_server_destroy();
int web_server_set_root_dir(const char* root_dir);
int web_server_set_alias(const char* alias_name, char* alias_content, size_t alias_content_length,
                         time_t last_modified);
// The miniserver's entry for GET, HEAD, POST and simple GET.
void web_server_callback(HttpParser* parser, HttpMessage* req, SocketInfo* info);

// Settings.
int UpnpEnableWebserver(int enable);
int UpnpSetWebServerRootDir(const char* root_dir);
int UpnpAddVirtualDir(const char* dir_name);
int UpnpRemoveAllVirtualDirs();
int UpnpVirtualDir_set_GetInfoCallback(VDCallback_GetInfo callback);
int UpnpVirtualDir_set_OpenCallback(VDCallback_Open callback);
int UpnpVirtualDir_set_ReadCallback(VDCallback_Read callback);
int UpnpVirtualDir_set_WriteCallback(VDCallback_Write callback);
int UpnpVirtualDir_set_SeekCallback(VDCallback_Seek callback);
int UpnpVirtualDir_set_CloseCallback(VDCallback_Close callback);
int UpnpSetMaxContentLength(size_t content_length);
void UpnpSetUploadDMSCallback(UpnpStartUploadCallback start, UpnpFinishUploadCallback finish);

// Receives a POST body into filename (through the write operation when the
// instruction marks a virtual file, else appended to a plain file). The HTTP
// status of the transfer: 200, 400, 401, 408 (too slow or past its deadline),
// 500 or 507 (the disk's reserve reached). The body is streamed, never held whole.
int http_RecvPostMessage(HttpParser* parser, SocketInfo* info, const char* filename,
                         ResponseInstruction* instr);

// Helpers, exposed for the engine's other request entries and for tests.
int isFileInVirtualDir(const char* path);
// 200, 400 or 416 (UPNP_E_OUTOF_MEMORY when the line cannot be formed).
int CreateHTTPRangeResponseHeader(const char* byte_range_spec, int64_t file_length,
                                  ResponseInstruction* instr);
// Case-insensitive search; none when not found or a copy cannot be made.
const char* StrStr(const char* s1, const char* s2);
char* StrTok(char** src, const char* delimiter);
int ToUpperCase(char* s);
