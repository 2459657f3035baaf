/*
 * Holds the renderer's default protocolInfo list as a single constant text, with nothing computed
 * at run time.
 */
#include "dlna/dmr/dlnadmr/dlna_dmr_protoinfo.h"

// Comma-separated entries, each with four colon-separated fields: protocol, network, content
// format and additional info. The additional info is either a DLNA.ORG_PN profile name or '*'.
// Several content formats appear twice, once with a named profile and once with '*', so both forms
// are listed.
const char g_DmrMimeStrDefault[] =
    "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL,http-get:*:video/x-ms-asf:DLNA.ORG_PN=VC1_ASF_AP_L1_WMA,http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_SD_EU,http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_EU_ISO,"
    "http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_SD_EU_T,http-get:*:video/mpeg:DLNA.ORG_PN=MPEG1,http-get:*:audio/L16:DLNA.ORG_PN=LPCM,http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_SM,"
    "http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_MED,http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_NTSC,http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_SD_NA,http-get:*:video/vnd.dlna.mpeg-tts:DLNA.ORG_PN=MPEG_TS_SD_NA_T,"
    "http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_TS_SD_NA_ISO,http-get:*:video/x-ms-asf:*,http-get:*:video/avi:*,http-get:*:application/vnd.rn-realmedia-vbr:*,"
    "http-get:*:application/octet-stream:*,http-get:*:video/x-ms-wmv:*,http-get:*:video/mp4:*,http-get:*:video/mpeg2:*,"
    "http-get:*:video/mpeg:*,http-get:*:video/mp2p:*,http-get:*:video/3gpp:*,http-get:*:video/3gpp2:*,"
    "http-get:*:video/MP2T:*,http-get:*:video/flv:*,http-get:*:video/msvideo:*,http-get:*:video/x-msvideo:*,"
    "http-get:*:video/quicktime:*,http-get:*:audio/mpeg:*,http-get:*:audio/x-ms-wma:*,http-get:*:audio/amr:*,"
    "http-get:*:audio/x-aac:*,http-get:*:audio/x-ac3:*,http-get:*:audio/mp4:*,http-get:*:audio/x-ogg:*,"
    "http-get:*:audio/wav:*,http-get:*:audio/x-pn-realaudio:*,http-get:*:video/x-pn-realvideo:*,http-get:*:audio/ape:*,"
    "http-get:*:image/bmp:*,http-get:*:image/gif:*,http-get:*:image/png:*,http-get:*:image/tiff:*,"
    "http-get:*:video/x-matroska:*,http-get:*:image/jpeg:*";
