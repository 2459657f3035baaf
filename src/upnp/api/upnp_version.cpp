/*
 * Joins the product word and release into one version text.
 */
#include "upnp/api/upnp_version.h"

namespace upnp {
const char* EngineVersion() { return UPNP_PRODUCT_NAME "/" UPNP_PRODUCT_RELEASE; }
}
