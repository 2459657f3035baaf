/*
 * Holds a box's settings behind one mutex. Protocol defaults are set at construction, and each
 * getter and setter takes the lock and copies the value. A short text form serves the logs, and a
 * capability test reads the feature string.
 */
#include "Entity/ZVDevice.h"

#include "Common/Util/ZVProtocol.h"

// Ports and type start from the protocol constants; name, address, feature, version and ID start
// empty, and the screen size and AirPlay port start at 0.
ZVDevice::ZVDevice()
    : port(zvproto::kCommandPort),
      sensorPort(zvproto::kSensorPort),
      deviceType(std::string(zvproto::kDefaultDeviceType)),
      airPlayPort(0),
      appPushPort(zvproto::kAppPushPort),
      screenWidth(0),
      screenHeight(0) {}

// Each expansion yields a locked setter and a getter that returns a copy. remove_cv and
// remove_reference turn const std::optional<std::string>& into std::optional<std::string>, so
// callers never hold a reference into the locked fields.
#define ZV_ACCESSORS(Type, field, getter, setter)        \
  void ZVDevice::setter(Type value) {                    \
    std::lock_guard lock(mMutex);                        \
    field = value;                                       \
  }                                                      \
  std::remove_cv_t<std::remove_reference_t<Type>> ZVDevice::getter() const { \
    std::lock_guard lock(mMutex);                        \
    return field;                                        \
  }

ZV_ACCESSORS(const std::optional<std::string>&, name, getDeviceName, setDeviceName)
ZV_ACCESSORS(const std::optional<std::string>&, ipAddr, getDeviceIpAddr, setDeviceIpAddr)
ZV_ACCESSORS(int, port, getDevicePort, setDevicePort)
ZV_ACCESSORS(int, sensorPort, getDeviceSensorPort, setDeviceSensorPort)
ZV_ACCESSORS(const std::optional<std::string>&, feature, getDeviceFeature, setDeviceFeature)
ZV_ACCESSORS(const std::optional<std::string>&, version, getDeviceVersion, setDeviceVersion)
ZV_ACCESSORS(const std::optional<std::string>&, deviceID, getDeviceID, setDeviceID)
ZV_ACCESSORS(const std::optional<std::string>&, deviceType, getDeviceType, setDeviceType)
ZV_ACCESSORS(int, airPlayPort, getDeviceAirplayPort, setDeviceAirplayPort)
ZV_ACCESSORS(int, appPushPort, getDevicePushAppPort, setDevicePushAppPort)
ZV_ACCESSORS(int, screenWidth, getDeviceScreenWidth, setDeviceScreenWidth)
ZV_ACCESSORS(int, screenHeight, getDeviceScreenHeight, setDeviceScreenHeight)
#undef ZV_ACCESSORS

std::string ZVDevice::getDeviceString() const {
  std::lock_guard lock(mMutex);
  // Missing fields print as "(null)"; for example, name TV with no address and version 2 gives
  // [name:TV,ipAddress:(null),version:2].
  auto text = [](const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); };
  return "[name:" + text(name) + ",ipAddress:" + text(ipAddr) + ",version:" + text(version) + "]";
}

bool ZVDevice::hasCapaCity(char capability) const {
  std::lock_guard lock(mMutex);
  // With no feature text, an empty one or the legacy default, only '2', '3' and '4' count as
  // present. Otherwise the character must appear anywhere in the text; for example, "15" has '5'
  // but not '2'.
  if (!feature || feature->empty() || *feature == zvproto::kLegacyFeatureDefault) {
    return capability == '2' || capability == '3' || capability == '4';
  }
  return feature->find(capability) != std::string::npos;
}
