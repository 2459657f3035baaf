#pragma once

// The event lines the command-line hosts print (the application in its
// headless run, mediactl): one JSON object per line on standard output, whole
// lines only, from any thread; and the lines of the events both hosts report
// (devices arriving and leaving, the players' notifications).

#include <memory>

#include <nlohmann/json.hpp>

class DeviceManager;
class DLNADeviceInfo;

namespace eventlines {

// Keeps the real standard output for the lines; everything else printed there
// (the stack's log) goes to standard error from then on.
bool takeStandardOutput();

// Writes one line. Texts from peers and the user are escaped by the JSON
// writer; bytes that are not UTF-8 become U+FFFD.
void emit(const nlohmann::json& line);

// A device as the lines show it: id, type, name and UDN.
nlohmann::json deviceJson(const DLNADeviceInfo& device);

// Prints {"event":"device_up"|"device_down", <device>} for the registry's devices.
void printDeviceEvents(DeviceManager& registry);

// Prints {"event":"notification","name","value","detail"} for every
// notification of the phone's and the renderer's players.
void printPlayerNotifications();

}  // namespace eventlines
