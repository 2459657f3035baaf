/*
 * Handles "push ID PATH" and "pushnext ID PATH". It parses a device id and the remainder of the
 * line as a file path, then sets the current or next private transport URI on that device. The
 * answer carries the stack's result code, plus the URL whenever the stack wrote one.
 */
#include "push_commands.h"

#include <cstdlib>
#include <sstream>

#include "DlnaHost.h"
#include "dlna/common/dlnastack/dlna_private_file.h"

namespace dlnactl {

bool RunPushCommand(const std::string& cmd, const std::string& args, std::string* reply) {
  if (cmd != "push" && cmd != "pushnext") return false;
  std::istringstream in(args);
  long long id = -1;
  std::string path;
  in >> id;
  std::getline(in >> std::ws, path);
  int rc = 1000;
  // The buffer is zero-filled, so a "url" field appears only when the stack writes into it.
  char url[1025] = {};
  // The id must fit in uint32_t and a path must be present; otherwise no call is made and rc stays
  // 1000.
  if (id >= 0 && id <= 0xFFFFFFFFll && !path.empty()) {
    DlnaStringS file{reinterpret_cast<unsigned char*>(path.data()),
                     static_cast<unsigned int>(path.size())};
    auto device = static_cast<uint32_t>(id);
    rc = cmd == "push" ? DlnaApiDmcSetPrivateAVTransportURI(device, 0, &file, url)
                       : DlnaApiDmcSetNextPrivateAVTransportURI(device, 0, &file, url);
  }
  *reply = "{\"cmd\":" + JsonString(cmd) + ",\"rc\":" + std::to_string(rc);
  if (url[0] != '\0') *reply += ",\"url\":" + JsonString(url);
  *reply += "}";
  return true;
}

}  // namespace dlnactl
