#pragma once

// The host side of the stack as the application's bridge will hold it: the
// address callback answering for one chosen interface, the file-access slots
// on plain files, the controller's indication slots, and the start and stop
// calls. Events go to a sink as one JSON object per line.

#include <cstdint>
#include <functional>
#include <string>

namespace dlnactl {

struct HostAddress {
  std::string ip;
  std::string mac;
  std::string broadcast;  // empty when the interface has none (loopback)
};

// The broadcast address of the interface holding ip, or "" when none.
std::string BroadcastFor(const std::string& ip);

// JSON text of a string, quotes included.
std::string JsonString(const std::string& text);

// Every event line goes here (one JSON object, no line end).
using EventSink = std::function<void(const std::string& line)>;

// Registers every slot the application registers (system 0, controller 0-4,
// renderer file access 16-22, media server 23-25). Call before each start.
void RegisterHostCallbacks(const HostAddress& address, EventSink sink);

}  // namespace dlnactl
