#pragma once

// Time-based (version 1) UUIDs with the RFC 4122 variant. The node field is
// derived from an MD5 digest of the time and host name, never from a hardware
// address. State is kept in memory only, so every process start draws a new
// clock sequence.

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>

struct UpnpUuid {
  uint32_t time_low;
  uint16_t time_mid;
  uint16_t time_hi_and_version;
  uint8_t clock_seq_hi_and_reserved;
  uint8_t clock_seq_low;
  uint8_t node[6];
};

// Bytes uuid_unpack writes into (36 characters and the terminator fit).
constexpr int kUuidTextSize = 44;

// Guards the process-wide generator.
extern pthread_mutex_t gUUIDMutex;

// Fills the record from the process-wide generator. Returns 1.
int uuid_create(UpnpUuid* uid);

// Writes the 36-character lower-case text form into out (kUuidTextSize bytes).
void uuid_unpack(const UpnpUuid* uid, char* out);

// 100-ns intervals since 1582-10-15 00:00 UTC, from the wall clock.
uint64_t get_system_time();

// The generator's state. uuid_create uses one process-wide instance under
// gUUIDMutex; tests make their own with a scripted clock.
class UuidGenerator {
 public:
  using SystemTime = std::function<uint64_t()>;

  explicit UuidGenerator(SystemTime clock = get_system_time,
                         std::string random_device = "/dev/urandom");

  // Not thread-safe; uuid_create holds gUUIDMutex around it.
  void Create(UpnpUuid* uid);

  // The node, computed on first use: 6 bytes of an MD5 digest, first byte | 0x80.
  const uint8_t* Node();

 private:
  uint64_t CurrentTime();
  uint16_t TrueRandom() const;

  SystemTime clock_;
  std::string random_device_;

  bool have_state_ = false;
  uint16_t clock_seq_ = 0;
  uint64_t last_timestamp_ = 0;
  uint8_t last_node_[6] = {};

  uint64_t last_handed_ = 0;
  uint16_t uuids_this_tick_ = 1024;

  bool have_node_ = false;
  uint8_t node_[6] = {};
};
