/*
 * Generates version-1 UUIDs for the whole process: uuid_create takes gUUIDMutex and calls Create
 * on one function-local UuidGenerator. Create takes a timestamp from CurrentTime, which reads the
 * injected clock and adds a per-reading counter. It takes a 6-byte node from Node, which hashes
 * the time of day and host name with MD5 on first use and caches it. The clock sequence is drawn
 * from the random device on the first call, and uuid_unpack formats the finished fields as text.
 */
#include "upnp/uuid/uuid.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "upnp/api/upnp_log.h"
#include "upnp/threadutil/dlna_mutex.h"
#include "upnp/uuid/md5.h"

pthread_mutex_t gUUIDMutex = PTHREAD_MUTEX_INITIALIZER;

namespace {

// 1582-10-15 to 1970-01-01 in 100-ns intervals.
constexpr uint64_t kGregorianOffset = 0x01B21DD213814000ULL;
constexpr uint16_t kUuidsPerTick = 1024;

// The block hashed for the node: time of day, host name, padding.
struct RandomInfo {
  uint32_t seconds;
  uint32_t microseconds;
  char hostname[257];
  char padding[3];
};
// The fields add up to 4 + 4 + 257 + 3 bytes with no padding, so every hashed byte is one that
// get_random_info set or zeroed.
static_assert(sizeof(RandomInfo) == 268);

void get_random_info(unsigned char seed[16]) {
  RandomInfo info;
  std::memset(&info, 0, sizeof info);
  struct timeval now;
  gettimeofday(&now, nullptr);
  info.seconds = static_cast<uint32_t>(now.tv_sec);
  info.microseconds = static_cast<uint32_t>(now.tv_usec);
  // gethostname may leave a truncated name unterminated, so byte 256 is forced to the terminator.
  gethostname(info.hostname, 256);
  info.hostname[256] = '\0';
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>(&info), sizeof info);
  MD5Final(seed, &context);
}

UuidGenerator& ProcessGenerator() {
  static UuidGenerator generator;
  return generator;
}

}  // namespace

uint64_t get_system_time() {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // Seconds and microseconds become 100-ns units: tv_sec 2 and tv_usec 3 give 20,000,030 before
  // the offset is added.
  return static_cast<uint64_t>(now.tv_sec) * 10000000ULL +
         static_cast<uint64_t>(now.tv_usec) * 10ULL + kGregorianOffset;
}

UuidGenerator::UuidGenerator(SystemTime clock, std::string random_device)
    : clock_(std::move(clock)), random_device_(std::move(random_device)) {}

const uint8_t* UuidGenerator::Node() {
  if (!have_node_) {
    unsigned char seed[16];
    get_random_info(seed);
    // Only the first 6 of the 16 digest bytes are kept, and the first of them always carries 0x80.
    seed[0] |= 0x80;
    std::memcpy(node_, seed, sizeof node_);
    have_node_ = true;
  }
  return node_;
}

// At most kUuidsPerTick UUIDs per clock reading; the stored value includes
// the count, not the bare reading.
uint64_t UuidGenerator::CurrentTime() {
  uint64_t now;
  for (;;) {
    now = clock_();
    // A reading other than the last handed value resets the counter, and a repeat of it bumps the
    // counter: reading 500 right after handing out 500 returns 501.
    if (now != last_handed_) {
      uuids_this_tick_ = 0;
      break;
    }
    if (uuids_this_tick_ < kUuidsPerTick) {
      ++uuids_this_tick_;
      break;
    }
  }
  last_handed_ = now + uuids_this_tick_;
  return last_handed_;
}

uint16_t UuidGenerator::TrueRandom() const {
  int fd = open(random_device_.c_str(), O_RDONLY | O_CLOEXEC);
  // Failing to open or read yields 0, and Create then uses 0 as the clock sequence.
  if (fd < 0) return 0;
  unsigned char bytes[2] = {0, 0};
  ssize_t got = read(fd, bytes, sizeof bytes);
  close(fd);
  if (got != static_cast<ssize_t>(sizeof bytes)) return 0;
  uint16_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

void UuidGenerator::Create(UpnpUuid* uid) {
  uint64_t timestamp = CurrentTime();
  const uint8_t* node = Node();
  if (!have_state_ || std::memcmp(node, last_node_, sizeof last_node_) != 0) {
    clock_seq_ = TrueRandom();
  } else if (timestamp < last_timestamp_) {
    // Time ran backwards for the same node, so the sequence is stepped; it wraps at 16 bits and
    // only its low 14 bits reach the record.
    ++clock_seq_;
  }
  uid->time_low = static_cast<uint32_t>(timestamp & 0xFFFFFFFF);
  uid->time_mid = static_cast<uint16_t>((timestamp >> 32) & 0xFFFF);
  // Version 1 goes in the top nibble: a timestamp of 0x0ABC000000000000 gives 0xABC | 0x1000 =
  // 0x1ABC.
  uid->time_hi_and_version = static_cast<uint16_t>(((timestamp >> 48) & 0x0FFF) | 0x1000);
  uid->clock_seq_low = static_cast<uint8_t>(clock_seq_ & 0xFF);
  // The top two bits are 10 for the RFC 4122 variant, and clock sequence bits 8-13 fill the rest.
  uid->clock_seq_hi_and_reserved = static_cast<uint8_t>(((clock_seq_ >> 8) & 0x3F) | 0x80);
  std::memcpy(uid->node, node, sizeof uid->node);

  have_state_ = true;
  last_timestamp_ = timestamp;
  std::memcpy(last_node_, node, sizeof last_node_);
}

int uuid_create(UpnpUuid* uid) {
  dlna_pthread_mutex_lock(&gUUIDMutex);
  ProcessGenerator().Create(uid);
  dlna_pthread_mutex_unlock(&gUUIDMutex);
  return 1;
}

void uuid_unpack(const UpnpUuid* uid, char* out) {
  int rc = std::snprintf(
      out, kUuidTextSize, "%8.8x-%4.4x-%4.4x-%2.2x%2.2x-%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x",
      static_cast<unsigned>(uid->time_low), static_cast<unsigned>(uid->time_mid),
      static_cast<unsigned>(uid->time_hi_and_version),
      static_cast<unsigned>(uid->clock_seq_hi_and_reserved),
      static_cast<unsigned>(uid->clock_seq_low), uid->node[0], uid->node[1], uid->node[2],
      uid->node[3], uid->node[4], uid->node[5]);
  // The text is left as snprintf wrote it; a failure is only logged.
  if (rc < 0 || rc >= kUuidTextSize) UpnpLogError("snprintf Failed with return value: %d!", rc);
}
