#pragma once

// The service descriptions the web server serves from memory; the controller
// compares a peer's description of these services with them.
extern const char g_DlnaCmsScpd[];  // ConnectionManager:1, shared by media server and renderer
extern const char g_DlnaCdsScpd[];  // ContentDirectory:1 of the media server
