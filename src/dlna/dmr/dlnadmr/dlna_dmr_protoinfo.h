#pragma once

// The renderer's default protocolInfo list, installed at every start of the renderer.
extern const char g_DmrMimeStrDefault[];
