/*
 * Turns a Browse reply into work for the peer's container walk and hands its DIDL-Lite text to the
 * host. DlnaCtrlPointGetResultDoc parses the Result text out of the reply,
 * DlnaCtrlPointProcessBrowseResult queues each usable container through
 * DlnaCtrlPointAppendToContainerList and reads the reply's counters, and
 * DlnaCtrlPointBrowseResultIndToUser reports the text through the controller's browse-result
 * callback. The peer's pvVisited set is created on the first append and emptied by
 * DlnaCtrlPointResetVisited; it keeps each container id queued at most once per walk and caps how
 * many ids one walk meets.
 */
#include "dlna/dmc/dlnactrlpoint/dlna_browse_result.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "common/dlna_log.h"
#include "dlna/common/dlna_action.h"
#include "dlna/dmc/dlnactrlpoint/dlna_ctrlpoint_assert.h"
#include "dlna/dmc/dlnadmc/dlna_dmc.h"

// Compared with the size of the visited set, not the queue, so containers already browsed and
// popped still count until DlnaCtrlPointResetVisited runs.
uint32_t gDlnaDmcMaxWalkContainers = 100000;

namespace {
using Visited = std::unordered_set<std::string>;

// Creates the set on first use; with nothrow a failed allocation gives NULL, and the caller then
// falls back to the queue-only duplicate check.
Visited* VisitedOf(DlnaPeerDev* dev) {
  if (dev->pvVisited == nullptr) dev->pvVisited = new (std::nothrow) Visited();
  return static_cast<Visited*>(dev->pvVisited);
}

// A missing element reads as 0; text "25" gives 25.
uint32_t ReadCount(IXML_Document* reply, const char* tag) {
  const char* text = DlnaDocumentGetChildElementValue(reply, tag);
  return text != nullptr ? static_cast<uint32_t>(std::atoi(text)) : 0;
}
}  // namespace

void DlnaCtrlPointResetVisited(DlnaPeerDev* dev) {
  // Clearing keeps the set allocated for the next walk; a peer that never queued anything has no
  // set and nothing is done.
  if (dev != nullptr && dev->pvVisited != nullptr) static_cast<Visited*>(dev->pvVisited)->clear();
}

IXML_Document* DlnaCtrlPointParseEmbeddedDoc(IXML_Document* outer, const char* tag, char** text) {
  DLNA_ASSERT(text != nullptr);
  *text = nullptr;
  // Only the first matching element is used, and the element belongs to `outer`, so it stays valid
  // after the list is freed.
  IXML_NodeList* list = ixmlDocument_getElementsByTagName(outer, tag);
  IXML_Node* element = list != nullptr ? ixmlNodeList_item(list, 0) : nullptr;
  ixmlNodeList_free(list);
  if (element == nullptr) {
    UpnpLogError("Action Result Doc, Doesnot contain %s element string", tag);
    return nullptr;
  }
  // The embedded document arrives as escaped text, so it is the first child's node value.
  IXML_Node* child = ixmlNode_getFirstChild(element);
  const char* value = child != nullptr ? ixmlNode_getNodeValue(child) : nullptr;
  if (value == nullptr) {
    UpnpLogError("Invalid Action XML Doc");
    return nullptr;
  }
  // On success the caller gets this buffer in `*text` alongside `doc`; on parse failure it is
  // freed here and `*text` stays NULL.
  char* copy = strdup(value);
  if (copy == nullptr) {
    UpnpLogError("Memory allocate fail");
    return nullptr;
  }
  IXML_Document* doc = nullptr;
  if (ixmlParseBufferEx(copy, &doc) != IXML_SUCCESS || doc == nullptr) {
    std::free(copy);
    UpnpLogError("Invalid Action XML Doc");
    return nullptr;
  }
  *text = copy;
  return doc;
}

IXML_Document* DlnaCtrlPointGetResultDoc(IXML_Document* reply, char** resultText) {
  DLNA_ASSERT(resultText != nullptr);
  *resultText = nullptr;
  ixmlRelaxParser(1);
  if (reply == nullptr) {
    UpnpLogError("Action result Doc is NULL");
    return nullptr;
  }
  return DlnaCtrlPointParseEmbeddedDoc(reply, "Result", resultText);
}

int DlnaCtrlPointProcessBrowseResult(DlnaPeerDev* dev, IXML_Document* didl,
                                     IXML_Document* reply, uint32_t* numberReturned,
                                     uint32_t* totalMatches, int* reBrowse) {
  *numberReturned = 0;
  *totalMatches = 0;
  // A pending rebrowse discards this reply: the flag is consumed, both counts stay 0, and
  // `*reBrowse` is only written on this path.
  if (dev->bReBrowse) {
    *reBrowse = 1;
    dev->bReBrowse = 0;
    UpnpLogInfo("Rebrowse Flag is Set cannot process browseresult");
    return 1;
  }
  IXML_NodeList* containers = ixmlDocument_getElementsByTagName(didl, "container");
  unsigned long count = ixmlNodeList_length(containers);
  for (unsigned long i = 0; i < count; ++i) {
    auto* e = reinterpret_cast<IXML_Element*>(ixmlNodeList_item(containers, i));
    const char* id = ixmlElement_getAttribute(e, "id");
    if (id == nullptr) {
      UpnpLogInfo("No objectID attribute in Container Element");
      continue;
    }
    if (DlnaElementGetChildElementValue(e, "dc:title") == nullptr) {
      UpnpLogInfo("No title Attribute in Container Element");
      continue;
    }
    const char* childCount = ixmlElement_getAttribute(e, "childCount");
    // A container with no childCount attribute is still queued; "0" or "-3" is skipped.
    if (childCount != nullptr && std::atoi(childCount) <= 0) {
      UpnpLogInfo("The container is empty");
      continue;
    }
    auto* node = static_cast<DlnaContainerNode*>(std::calloc(1, sizeof(DlnaContainerNode)));
    if (node == nullptr) {
      UpnpLogError("Memory allocate fail");
      // Containers queued before this failure stay queued; the reply's counts are not read.
      ixmlNodeList_free(containers);
      return 1;
    }
    node->pcContainerId = strdup(id);
    if (node->pcContainerId == nullptr) {
      std::free(node);
      UpnpLogError("strdup failed");
      ixmlNodeList_free(containers);
      return 1;
    }
    // The node may be freed inside the call, so it is not touched afterwards.
    DlnaCtrlPointAppendToContainerList(dev, node);
  }
  ixmlNodeList_free(containers);
  *numberReturned = ReadCount(reply, "NumberReturned");
  // The count is added to the node at the head of the queue.
  if (dev->pstContainerList != nullptr) dev->pstContainerList->ulReceived += *numberReturned;
  *totalMatches = ReadCount(reply, "TotalMatches");
  return 0;
}

void DlnaCtrlPointAppendToContainerList(DlnaPeerDev* dev, DlnaContainerNode* node) {
  // A container met before in this walk is not walked again, so a server
  // whose tree loops back on itself cannot keep the walk going for ever.
  Visited* visited = VisitedOf(dev);
  if (visited != nullptr) {
    if (visited->count(node->pcContainerId) != 0) {
      DlnaClientFreeAContainerNode(node);
      return;
    }
    // With the limit at 100000, the 100001st distinct id is refused and freed.
    if (visited->size() >= gDlnaDmcMaxWalkContainers) {
      UpnpLogWarning("Container limit of a walk reached, %s not browsed", node->pcContainerId);
      DlnaClientFreeAContainerNode(node);
      return;
    }
    visited->insert(node->pcContainerId);
  }
  // Also rejects ids already in the queue, which matters when the visited set could not be
  // allocated.
  DlnaContainerNode** tail = &dev->pstContainerList;
  while (*tail != nullptr) {
    if (std::strcmp((*tail)->pcContainerId, node->pcContainerId) == 0) {
      DlnaClientFreeAContainerNode(node);
      return;
    }
    tail = &(*tail)->pstNext;
  }
  node->pstNext = nullptr;
  *tail = node;
}

void DlnaCtrlPointDelTopContainer(DlnaContainerNode** head) {
  if (head == nullptr || *head == nullptr) return;
  DlnaContainerNode* top = *head;
  *head = top->pstNext;
  DlnaClientFreeAContainerNode(top);
}

void DlnaCtrlPointBrowseResultIndToUser(DlnaPeerDev* dev, const char* didl) {
  if (didl == nullptr) {
    UpnpLogError("Result XML Document is NULL");
    return;
  }
  // Both flags are taken before bNewBrowse is cleared; bLastResult reflects the queue as it stands
  // now.
  DlnaBrowseIndFlags flags{dev->bNewBrowse ? 1 : 0, dev->pstContainerList == nullptr ? 1 : 0};
  dev->bNewBrowse = 0;
  DlnaDmcBrowseResultFn fn = g_stDlnaDmcHdl.stCallbacks.pFnDlnaDmcBrowseResultInd;
  if (fn != nullptr) {
    int rc = fn(dev->ulDeviceId, didl, static_cast<uint32_t>(std::strlen(didl)), &flags);
    if (rc != 0) UpnpLogError("DLNA_BROWSE_RESULT Return Failure ,Ret code = %d", rc);
  }
  // Cleared even when there is no callback or it fails.
  dev->bBrowseOutstanding = 0;
}
