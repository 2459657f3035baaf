// The SSDP receiving path; the entry itself is shared with the upnp test
// program's mutation loop.
#include "../upnp/fuzz/ssdp_fuzz_target.cpp"
