#pragma once

// Service descriptions served from memory beside the media server's: the
// renderer's AVTransport, RenderingControl and private remote-key service, and
// the remote-UI and remote-control clients'.
extern const char g_DlnaAvtScpd[];
extern const char g_DlnaRcsScpd[];
extern const char g_DlnaRemoteControlScpd[];
extern const char g_DlnaRuicScpd[];
extern const char g_DlnaRuircucScpd[];
