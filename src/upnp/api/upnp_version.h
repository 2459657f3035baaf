#pragma once

// Product word and release of the engine, as carried in SERVER and USER-AGENT.
#define UPNP_PRODUCT_NAME "ZORVAN_Vesk"
#define UPNP_PRODUCT_RELEASE "Vesk R4.1.0"

namespace upnp {
const char* EngineVersion();
}
