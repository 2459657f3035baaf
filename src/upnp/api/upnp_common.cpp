/*
 * Small platform helpers of the engine: a random number from the random device, a sleep, IPv4 text
 * parsing and the log level setter.
 */
#include "upnp/api/upnp_common.h"

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "upnp/api/upnp_log.h"

const char* gUpnpRandomDevice = "/dev/urandom";

int upnp_random() {
  FILE* f = std::fopen(gUpnpRandomDevice, "rb");
  if (f == nullptr) return 0;
  int32_t v = 0;
  size_t n = std::fread(&v, sizeof v, 1, f);
  std::fclose(f);
  if (n != 1) return 0;
  // INT_MIN has no positive counterpart.
  if (v == INT32_MIN) return INT32_MAX;
  return v < 0 ? -v : v;
}

int upnp_sleep(unsigned int seconds, unsigned int microseconds) {
  timespec ts;
  // Whole seconds in the microseconds are carried over: 1 s with 2500000 us sleeps 3 s and
  // 500000000 ns.
  ts.tv_sec = static_cast<time_t>(seconds) + microseconds / 1000000;
  ts.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  return nanosleep(&ts, nullptr);
}

uint32_t upnp_inet_aton(const char* text) {
  in_addr addr;
  if (text == nullptr || inet_pton(AF_INET, text, &addr) != 1) return 0;
  return addr.s_addr;
}

void DlnaUpnpSetLogLevel(int level) {
  std::printf("DlnaUpnpSetLogLevel enLevel=%d", level);
  std::fflush(stdout);
  gulUpnpLogLevel = level;
}
