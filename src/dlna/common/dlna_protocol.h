#pragma once

// Protocol texts several modules write: the AVTransport service type and the
// DIDL-Lite root element with the namespaces every document of ours declares.

inline constexpr char kDlnaAvtServiceType[] = "urn:schemas-upnp-org:service:AVTransport:1";

inline constexpr char kDlnaDidlElement[] = "DIDL-Lite";
inline constexpr char kDlnaDidlNamespaces[] =
    "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" "
    "xmlns:zorvan=\"urn:schemas-upnp-org:metadata-1-0/upnp/zorvan/\"";
