#pragma once

#include <cstdint>

// The absolute value of 4 bytes from the random device as a signed number; 0
// when the device cannot be opened.
int upnp_random();
// Path of the random device; tests point it elsewhere.
extern const char* gUpnpRandomDevice;
// The result of nanosleep for that time.
int upnp_sleep(unsigned int seconds, unsigned int microseconds);
// IPv4 address in network order, or 0 for text that is not a dotted address.
uint32_t upnp_inet_aton(const char* text);
// Prints "DlnaUpnpSetLogLevel enLevel=%d" and sets gulUpnpLogLevel.
void DlnaUpnpSetLogLevel(int level);
