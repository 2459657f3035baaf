// The stack's XML DOM: parse a buffer into a document, walk and search its
// nodes, read attributes, build elements and text, print a document.
//
// Ownership: a document owns every node in it; nodes handed out by getters stay
// the document's. Node lists, printed texts and cloned strings belong to the
// caller (ixmlNodeList_free, ixmlFreeDOMString). Parsing is done by libxml2,
// which never reaches the network or the file system for a document: no DTD is
// loaded and entities are never expanded.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char* DOMString;

// Handles; their layout is private to the library.
typedef struct castora_ixml_node IXML_Node;
typedef struct castora_ixml_document IXML_Document;
typedef struct castora_ixml_element IXML_Element;
typedef struct castora_ixml_node_list IXML_NodeList;

// Node kinds, numbered as in the W3C DOM.
typedef enum {
  eINVALID_NODE = 0,
  eELEMENT_NODE = 1,
  eATTRIBUTE_NODE = 2,
  eTEXT_NODE = 3,
  eCDATA_SECTION_NODE = 4,
  eENTITY_REFERENCE_NODE = 5,
  eENTITY_NODE = 6,
  ePROCESSING_INSTRUCTION_NODE = 7,
  eCOMMENT_NODE = 8,
  eDOCUMENT_NODE = 9,
  eDOCUMENT_TYPE_NODE = 10,
  eDOCUMENT_FRAGMENT_NODE = 11,
  eNOTATION_NODE = 12
} IXML_NODE_TYPE;

// Result codes: the W3C DOM exception codes, then the library's own.
typedef enum {
  IXML_SUCCESS = 0,
  IXML_INDEX_SIZE_ERR = 1,
  IXML_DOMSTRING_SIZE_ERR = 2,
  IXML_HIERARCHY_REQUEST_ERR = 3,
  IXML_WRONG_DOCUMENT_ERR = 4,
  IXML_INVALID_CHARACTER_ERR = 5,
  IXML_NO_DATA_ALLOWED_ERR = 6,
  IXML_NO_MODIFICATION_ALLOWED_ERR = 7,
  IXML_NOT_FOUND_ERR = 8,
  IXML_NOT_SUPPORTED_ERR = 9,
  IXML_INUSE_ATTRIBUTE_ERR = 10,
  IXML_INVALID_STATE_ERR = 11,
  IXML_SYNTAX_ERR = 12,
  IXML_INVALID_MODIFICATION_ERR = 13,
  IXML_NAMESPACE_ERR = 14,
  IXML_INVALID_ACCESS_ERR = 15,
  IXML_NO_SUCH_FILE = 101,
  IXML_INSUFFICIENT_MEMORY = 102,
  IXML_FILE_DONE = 104,
  IXML_INVALID_PARAMETER = 105,
  IXML_FAILED = 106,
  IXML_INVALID_ITEM_NUMBER = 107
} IXML_ERRORCODE;

// Limits on what the parser accepts: the document's size in bytes and the
// nesting depth of its elements. Larger or deeper documents are refused.
enum { IXML_MAX_DOCUMENT_BYTES = 16 * 1024 * 1024, IXML_MAX_DEPTH = 100 };

// ---- Parsing --------------------------------------------------------------

// Parses a NUL-terminated text. IXML_SUCCESS with *doc set, or
// IXML_INSUFFICIENT_MEMORY, IXML_INVALID_PARAMETER or IXML_SYNTAX_ERR with
// *doc NULL. Whitespace-only text between elements, comments and processing
// instructions are not kept; a document with a DOCTYPE is refused unless the
// parser is relaxed, which then ignores the declarations.
int ixmlParseBufferEx(const char* buffer, IXML_Document** doc);
// As ixmlParseBufferEx; NULL on any failure.
IXML_Document* ixmlParseBuffer(const char* buffer);
// Non-zero: from now on, for the whole process, documents with errors are read
// as far as they can be recovered instead of refused.
void ixmlRelaxParser(char errorChar);

void ixmlDocument_free(IXML_Document* doc);

// ---- Nodes ----------------------------------------------------------------
// Texts handed out by the getters below stay the document's: read them, never
// change or free them.

IXML_NODE_TYPE ixmlNode_getNodeType(IXML_Node* node);
// Qualified name of an element or attribute ("u:Play"), "#text" for a text,
// "#document" for a document.
DOMString ixmlNode_getNodeName(IXML_Node* node);
// The local name of an element ("Play"); NULL for other nodes.
DOMString ixmlNode_getLocalName(IXML_Node* node);
// The namespace URI an element is in, NULL when it is in none.
DOMString ixmlNode_getNamespaceURI(IXML_Node* node);
// A text's or attribute's value; NULL for elements and documents.
DOMString ixmlNode_getNodeValue(IXML_Node* node);
// Replaces a text's or attribute's value with a copy of `value`; elements
// and documents have no value and are left alone.
int ixmlNode_setNodeValue(IXML_Node* node, const char* value);
IXML_Node* ixmlNode_getFirstChild(IXML_Node* node);
IXML_Node* ixmlNode_getNextSibling(IXML_Node* node);
// Moves `child` (of the same document) to the end of parent's children.
int ixmlNode_appendChild(IXML_Node* parent, IXML_Node* child);

// ---- Documents and elements -----------------------------------------------

// A new element or text of `doc`, not yet placed in its tree.
IXML_Element* ixmlDocument_createElement(IXML_Document* doc, const char* tagName);
IXML_Node* ixmlDocument_createTextNode(IXML_Document* doc, const char* data);
int ixmlDocument_createTextNodeEx(IXML_Document* doc, const char* data, IXML_Node** textNode);

// Elements below the document, in document order, whose qualified name is
// `tagName` (or any for "*"); NULL when none.
IXML_NodeList* ixmlDocument_getElementsByTagName(IXML_Document* doc, const char* tagName);
// The same below an element (the element itself is not included).
IXML_NodeList* ixmlElement_getElementsByTagName(IXML_Element* element, const char* tagName);
// Elements in namespace `namespaceURI` with local name `localName`; "*" for
// either matches any. NULL when none.
IXML_NodeList* ixmlDocument_getElementsByTagNameNS(IXML_Document* doc, const char* namespaceURI,
                                                   const char* localName);
// The value of the attribute with that qualified name, NULL when absent.
DOMString ixmlElement_getAttribute(IXML_Element* element, const char* name);
// Sets (or replaces) the attribute of that name.
int ixmlElement_setAttribute(IXML_Element* element, const char* name, const char* value);
// Frees an element and everything under it, taking it out of its tree first.
void ixmlElement_free(IXML_Element* element);

// ---- Node lists -----------------------------------------------------------

unsigned long ixmlNodeList_length(IXML_NodeList* list);
// The node at `index`, NULL past the end.
IXML_Node* ixmlNodeList_item(IXML_NodeList* list, unsigned long index);
// Appends `add` to *list, creating the list when *list is NULL.
int ixmlNodeList_addToNodeList(IXML_NodeList** list, IXML_Node* add);
void ixmlNodeList_free(IXML_NodeList* list);

// ---- Printing and strings -------------------------------------------------

// Printed forms. ixmlPrintDocument: the line <?xml version="1.0"?>, then the
// tree with a CR LF after every end tag not followed by text and after every
// start tag whose first child is an element. ixmlPrintNode: the tree in that
// form without the declaration. ixmlNodetoString: the node's own tags without
// line ends around them, its descendants in that form. Every empty element is
// written with a start and an end tag; & < > " ' in texts and attribute values
// are written as entities. NULL when the node is NULL or memory runs out.
DOMString ixmlPrintDocument(IXML_Document* doc);
DOMString ixmlPrintNode(IXML_Node* node);
DOMString ixmlNodetoString(IXML_Node* node);

DOMString ixmlCloneDOMString(const char* src);
void ixmlFreeDOMString(DOMString s);

#ifdef __cplusplus
}
#endif
