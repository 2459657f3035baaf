/*
 * Implements the renderer's host callbacks as a recorder. Each of the sixteen functions formats
 * its arguments into one {"event":"dmr",...} line, sends it to the shared sink and returns 0. A
 * call returns 1 instead when "dmr-refuse NAME" has queued a refusal for that name. gMutex guards
 * both the sink and the set of pending refusals.
 */
#include "dmr_commands.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "dlna/dmr/dlnadmr/dlna_dmr_callbacks.h"
#include "upnp/api/upnp_init.h"

namespace dlnactl {
namespace {

std::mutex gMutex;
EventSink gDmrSink;
// Because this is a set, refusing the same call twice before it occurs still refuses only one
// occurrence.
std::set<std::string> gRefuse;  // calls whose next occurrence refuses

// These names are used only to validate the argument of dmr-refuse.
const char* const kCalls[] = {"set_uri",      "play",       "pause",       "stop",
                              "seek",         "position",   "volume",      "mute",
                              "set_next_uri", "next",       "previous",    "play_mode",
                              "pan",          "rotation",   "image_scale", "remote_key"};

std::string DmrText(const DlnaStringS& s) {
  return s.pucBuf ? std::string(reinterpret_cast<const char*>(s.pucBuf), s.ulLen) : "";
}

// Prints the call's line and answers 0, or 1 once after dmr-refuse.
int Call(const char* name, const std::string& fields) {
  EventSink sink;
  bool refuse;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Erasing the name consumes the refusal, so the following call of that name accepts again.
    refuse = gRefuse.erase(name) > 0;
    // The sink is copied under the lock and called outside it, so gMutex is not held while a line
    // is written.
    sink = gDmrSink;
  }
  if (sink)
    sink("{\"event\":\"dmr\",\"call\":\"" + std::string(name) + "\"" + fields +
         (refuse ? ",\"refused\":true" : "") + "}");
  return refuse ? 1 : 0;
}

std::string Field(const char* key, const std::string& value) {
  return ",\"" + std::string(key) + "\":" + JsonString(value);
}
std::string Field(const char* key, long value) {
  return ",\"" + std::string(key) + "\":" + std::to_string(value);
}

int SetUri(int, DlnaStringS uri, void*, DlnaStringS meta, void*) {
  return Call("set_uri", Field("uri", DmrText(uri)) + Field("metadata", DmrText(meta)));
}
int Play(int, DlnaStringS speed, void*) { return Call("play", Field("speed", DmrText(speed))); }
int Pause(int, void*) { return Call("pause", ""); }
int Stop(int, void*) { return Call("stop", ""); }
int Seek(int, int unit, int type, DlnaSeekTarget* t, void*) {
  std::string target;
  // Type 0 carries text, 1 a signed integer and 2 an unsigned one; any other type is printed as a
  // float with %g, so 1.5 becomes "target":1.5.
  switch (type) {
    case 0: target = Field("target", t->value.pcText ? t->value.pcText : ""); break;
    case 1: target = Field("target", static_cast<long>(t->value.iValue)); break;
    case 2: target = Field("target", static_cast<long>(t->value.uiValue)); break;
    default: {
      char f[32];
      std::snprintf(f, sizeof f, ",\"target\":%g", static_cast<double>(t->value.fValue));
      target = f;
    }
  }
  return Call("seek", Field("unit", unit) + Field("type", type) + target);
}
int Position(int, DlnaTrackPosition*, void*) { return Call("position", ""); }
int Volume(int, int channel, int value, void*) {
  return Call("volume", Field("channel", channel) + Field("value", value));
}
int Mute(int, int channel, int value, void*) {
  return Call("mute", Field("channel", channel) + Field("value", value));
}
int SetNextUri(int, DlnaStringS* uri, void*, DlnaStringS* meta, void*) {
  return Call("set_next_uri", Field("uri", DmrText(*uri)) + Field("metadata", DmrText(*meta)));
}
int Next(int, void*) { return Call("next", ""); }
int Previous(int, void*) { return Call("previous", ""); }
int PlayMode(int, DlnaStringS* mode, void*) { return Call("play_mode", Field("mode", DmrText(*mode))); }
int Pan(int, float h, float v, void*) {
  char f[64];
  std::snprintf(f, sizeof f, ",\"h\":%g,\"v\":%g", static_cast<double>(h), static_cast<double>(v));
  return Call("pan", f);
}
int Rotation(int, int32_t value, void*) { return Call("rotation", Field("value", value)); }
int ImageScale(int, int32_t value, void*) { return Call("image_scale", Field("value", value)); }
int RemoteKey(int, const char* key, void*) { return Call("remote_key", Field("key", key)); }

}  // namespace

void RegisterDmrSlots(EventSink sink) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gDmrSink = std::move(sink);
  }
  void* const slots[] = {
      reinterpret_cast<void*>(SetUri),     reinterpret_cast<void*>(Play),
      reinterpret_cast<void*>(Pause),      reinterpret_cast<void*>(Stop),
      reinterpret_cast<void*>(Seek),       reinterpret_cast<void*>(Position),
      reinterpret_cast<void*>(Volume),     reinterpret_cast<void*>(Mute),
      reinterpret_cast<void*>(SetNextUri), reinterpret_cast<void*>(Next),
      reinterpret_cast<void*>(Previous),   reinterpret_cast<void*>(PlayMode),
      reinterpret_cast<void*>(Pan),        reinterpret_cast<void*>(Rotation),
      reinterpret_cast<void*>(ImageScale), reinterpret_cast<void*>(RemoteKey)};
  // The array index is the slot number, so the order of slots fixes which function answers each
  // slot from 0 to 15.
  for (int i = 0; i < 16; ++i) DlnaApiRegisterDmrCallback(i, slots[i]);
}

std::string DmrStatusFields() {
  // The port is read only when bIsInit is 1; otherwise 0 is reported.
  int port = gstDlnaDmrHdl.bIsInit == 1 ? UpnpGetServerPort(gstDlnaDmrHdl.iDevHdl) : 0;
  return ",\"dmr_port\":" + std::to_string(port);
}

bool RunDmrCommand(const std::string& cmd, const std::string& args, std::string* reply) {
  if (cmd != "dmr-refuse") return false;
  bool known = false;
  for (const char* c : kCalls) known = known || args == c;
  if (known) {
    std::lock_guard<std::mutex> lock(gMutex);
    gRefuse.insert(args);
  }
  *reply = "{\"cmd\":\"dmr-refuse\",\"rc\":" + std::to_string(known ? 0 : 1000) +
           (known ? "" : ",\"error\":\"unknown call\"") + "}";
  return true;
}

}  // namespace dlnactl
