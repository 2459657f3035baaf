// One set-top box. A plain record shared by reference (std::shared_ptr): the
// browser, the connector, the client and the screens hold the same instance, so
// a rename or fill-in is seen by all. Every field is read and written whole
// under the record's lock, so readers on other threads see old or new values.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ZVDevice {
 public:
  ZVDevice();

  void setDeviceName(const std::optional<std::string>& name);
  std::optional<std::string> getDeviceName() const;
  void setDeviceIpAddr(const std::optional<std::string>& ip);
  std::optional<std::string> getDeviceIpAddr() const;
  void setDevicePort(int port);
  int getDevicePort() const;
  void setDeviceSensorPort(int port);
  int getDeviceSensorPort() const;
  void setDeviceFeature(const std::optional<std::string>& feature);
  std::optional<std::string> getDeviceFeature() const;
  void setDeviceVersion(const std::optional<std::string>& version);
  std::optional<std::string> getDeviceVersion() const;
  void setDeviceID(const std::optional<std::string>& id);
  std::optional<std::string> getDeviceID() const;
  void setDeviceType(const std::optional<std::string>& type);
  std::optional<std::string> getDeviceType() const;
  int getDeviceAirplayPort() const;
  void setDeviceAirplayPort(int port);
  int getDevicePushAppPort() const;
  void setDevicePushAppPort(int port);
  int getDeviceScreenWidth() const;
  void setDeviceScreenWidth(int width);
  int getDeviceScreenHeight() const;
  void setDeviceScreenHeight(int height);

  // "[name:%@,ipAddress:%@,version:%@]"
  std::string getDeviceString() const;
  // DeviceCapability: '6' screen mirror, '0' TV app market.
  bool hasCapaCity(char capability) const;

 private:
  mutable std::mutex mMutex;
  std::optional<std::string> name;
  std::optional<std::string> ipAddr;
  int port;
  int sensorPort;
  std::optional<std::string> feature;
  std::optional<std::string> version;
  std::optional<std::string> deviceID;
  std::optional<std::string> deviceType;
  int airPlayPort;
  int appPushPort;
  int screenWidth;
  int screenHeight;
};

using ZVDevicePtr = std::shared_ptr<ZVDevice>;
