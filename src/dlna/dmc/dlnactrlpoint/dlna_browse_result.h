#pragma once

// Between a Browse reply and the host: the DIDL-Lite text of a reply, the
// per-peer queue of containers still to browse (each container once per walk),
// and the browse-result indication (controller slot 2). Callers hold
// gGetContentMutex; so does the host's slot-2 callback when it runs.

#include "upnp/ixml/ixml.h"

#include <cstdint>

#include "dlna/dmc/dlnactrlpoint/dlna_peer_dev.h"

// The fourth argument of slot 2.
struct DlnaBrowseIndFlags {
  int bNewBrowse;   // 1 on the first result after a restart of the walk
  int bLastResult;  // 1 when the peer's container queue is empty
};

// Most containers one walk queues: a server whose tree never ends (or keeps
// inventing container ids) cannot grow the queue without bound.
extern uint32_t gDlnaDmcMaxWalkContainers;

// The XML document carried as text in the first `tag` element of `outer`
// (a Browse Result, an event's LastChange); `*text` gets the buffer it was
// parsed from, which the caller frees with it.
IXML_Document* DlnaCtrlPointParseEmbeddedDoc(IXML_Document* outer, const char* tag, char** text);
IXML_Document* DlnaCtrlPointGetResultDoc(IXML_Document* reply, char** resultText);
int DlnaCtrlPointProcessBrowseResult(DlnaPeerDev* dev, IXML_Document* didl,
                                     IXML_Document* reply, uint32_t* numberReturned,
                                     uint32_t* totalMatches, int* reBrowse);
void DlnaCtrlPointAppendToContainerList(DlnaPeerDev* dev, DlnaContainerNode* node);
void DlnaCtrlPointDelTopContainer(DlnaContainerNode** head);
void DlnaCtrlPointBrowseResultIndToUser(DlnaPeerDev* dev, const char* didl);
// Forgets the containers the peer's walk has met (a new walk begins).
void DlnaCtrlPointResetVisited(DlnaPeerDev* dev);
