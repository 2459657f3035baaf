#pragma once

// Engine state shared by every engine folder. The lifecycle sets them; the
// socket layer and the senders only read them (plain words, no lock).

// 1 while the engine is started.
extern int UpnpSdkInit;
// 1 from the start of the engine's stop until the next start: socket I/O,
// connect waits and body sends give up within one 50 ms slice.
extern int UpnpSdkPreFinish;
// Interface index used as the scope of IPv6 literals.
extern unsigned gIF_INDEX;
