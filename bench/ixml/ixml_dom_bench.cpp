// The stack's XML DOM on a corpus of what it reads and writes (SOAP requests
// and replies, a 5,000-item DIDL-Lite Result, descriptions, event bodies):
// documents per second for parse + walk + print + free through the ixml*
// calls, beside libxml2's own parse + free of the same texts in the same run.
// Prints one JSON line per document kind and for the whole corpus, with the
// ratio facade time / bare parse time (goal: at most 1.5).

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "upnp/ixml/ixml.h"

namespace {

// Builds five XML texts of the kinds the stack handles, then for each one alone and for all
// together measures two rates: the ixml facade doing parse, full tree walk, print and free, and
// libxml2 doing only parse and free. Corpus assembles the texts from Envelope, Escape, DidlItems
// and Description. Report repeats Round with Facade and with Bare in turn and keeps the best rate
// of each. Every result is added into the volatile gSink so the timed work cannot be optimised
// away.
struct Doc {
  const char* kind;
  std::string text;
};

// Turns markup into character data so a DIDL or Event document can sit as the text of a Result or
// LastChange element; for example "a&b" becomes "a&amp;b". Apostrophes are left as they are.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The body must bring its own trailing CRLF, since the closing Body tag follows it directly.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n<s:Body>\r\n" +
         body + "</s:Body>\r\n</s:Envelope>\r\n";
}

// Item ids run from 1000, artists cycle every 50 items and albums every 200; item 0 is id 1000,
// Artist 0, Album 0. Each title carries an &amp; entity that the parser must decode. A count of
// zero gives only the open and close tags.
std::string DidlItems(int count) {
  std::string s =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">";
  for (int i = 0; i < count; ++i) {
    std::string id = std::to_string(1000 + i);
    s += "<item id=\"" + id + "\" parentID=\"64\" restricted=\"1\"><dc:title>Track " + id +
         " &amp; friends</dc:title><upnp:class>object.item.audioItem.musicTrack</upnp:class>"
         "<upnp:artist>Artist " + std::to_string(i % 50) + "</upnp:artist><upnp:album>Album " +
         std::to_string(i % 200) + "</upnp:album><dc:date>2024-01-01</dc:date>"
         "<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">http://10.0.0.2:49152/upnp/service/thumb/" + id +
         ".jpg</upnp:albumArtURI><res size=\"4194304\" duration=\"0:03:25.000\" "
         "protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_PN=MP3;DLNA.ORG_OP=01;DLNA.ORG_FLAGS="
         "01700000000000000000000000000000\">http://10.0.0.2:49152/upnp/service/media/" + id +
         ".mp3</res></item>";
  }
  return s + "</DIDL-Lite>";
}

// Each of the three service names yields its serviceType, serviceId, SCPD, control and event URLs.
std::string Description() {
  std::string s =
      "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
      "<specVersion><major>1</major><minor>0</minor></specVersion>\n<device>\n"
      "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>\n"
      "<friendlyName>Living room</friendlyName><manufacturer>Castora</manufacturer>\n"
      "<modelName>Castora</modelName><modelNumber>1.0</modelNumber>\n"
      "<UDN>uuid:4b7c0d0e-2222-4000-8000-a0b1c2d3e4f5</UDN>\n"
      "<dlna:X_DLNADOC xmlns:dlna=\"urn:schemas-dlna-org:device-1-0\">DMS-1.50</dlna:X_DLNADOC>\n"
      "<iconList><icon><mimetype>image/png</mimetype><width>120</width><height>120</height>"
      "<depth>24</depth><url>/icon.png</url></icon></iconList>\n<serviceList>\n";
  for (const char* svc : {"ContentDirectory", "ConnectionManager", "ScheduledRecording"}) {
    s += std::string("<service><serviceType>urn:schemas-upnp-org:service:") + svc +
         ":1</serviceType><serviceId>urn:upnp-org:serviceId:" + svc + "</serviceId><SCPDURL>/upnp/service/" +
         svc + ".xml</SCPDURL><controlURL>/upnp/control/" + svc + "</controlURL><eventSubURL>/upnp/event/" +
         svc + "</eventSubURL></service>\n";
  }
  return s + "</serviceList>\n</device>\n</root>\n";
}

// The reply's 20 items are escaped, so libxml2 sees one long text node rather than elements.
// TotalMatches is only text.
std::vector<Doc> Corpus() {
  std::vector<Doc> docs;
  docs.push_back({"soap request",
                  Envelope("<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">\r\n"
                           "<ObjectID>64</ObjectID>\r\n<BrowseFlag>BrowseDirectChildren</BrowseFlag>\r\n"
                           "<Filter>*</Filter>\r\n<StartingIndex>0</StartingIndex>\r\n"
                           "<RequestedCount>100</RequestedCount>\r\n<SortCriteria></SortCriteria>\r\n"
                           "</u:Browse>\r\n")});
  docs.push_back({"soap reply",
                  Envelope("<u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\">"
                           "<Result>" + Escape(DidlItems(20)) +
                           "</Result><NumberReturned>20</NumberReturned><TotalMatches>5000</TotalMatches>"
                           "<UpdateID>7</UpdateID></u:BrowseResponse>\r\n")});
  docs.push_back({"didl 5000 items", DidlItems(5000)});
  docs.push_back({"description", Description()});
  docs.push_back({"event body",
                  "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property><LastChange>" +
                      Escape("<Event xmlns=\"urn:schemas-upnp-org:metadata-1-0/AVT/\"><InstanceID val=\"0\">"
                             "<TransportState val=\"PLAYING\"/><CurrentTrackURI val=\"http://10.0.0.2/a.mp3\"/>"
                             "</InstanceID></Event>") +
                      "</LastChange></e:property><e:property><SystemUpdateID>42</SystemUpdateID>"
                      "</e:property></e:propertyset>"});
  return docs;
}

// Walks depth first: siblings in the loop, children by recursion, so stack depth equals nesting
// depth. A null name or value adds 0. The sum of first characters gives every call a result that
// is used.
size_t Walk(IXML_Node* n) {
  size_t seen = 0;
  for (; n != nullptr; n = ixmlNode_getNextSibling(n)) {
    const char* name = ixmlNode_getNodeName(n);
    const char* value = ixmlNode_getNodeValue(n);
    seen += (name != nullptr ? name[0] : 0) + (value != nullptr ? value[0] : 0);
    seen += Walk(ixmlNode_getFirstChild(n));
  }
  return seen;
}

// Exits on a refused document, so no rate is printed for a parse that did no work.
size_t Facade(const std::string& text) {
  IXML_Document* doc = ixmlParseBuffer(text.c_str());
  if (doc == nullptr) {
    std::fprintf(stderr, "facade refused a corpus document\n");
    std::exit(1);
  }
  // The walk starts at the document node itself, so its children are reached through the
  // first-child recursion.
  size_t sink = Walk(reinterpret_cast<IXML_Node*>(doc));
  // The printed string is freed with ixml's own call before the document is freed.
  DOMString printed = ixmlPrintDocument(doc);
  sink += std::strlen(printed);
  ixmlFreeDOMString(printed);
  ixmlDocument_free(doc);
  return sink;
}

// Only parse and free are timed, with no walk. XML_PARSE_NONET stops any network fetch. The other
// two flags keep libxml2 from reporting errors and warnings.
size_t Bare(const std::string& text) {
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) {
    std::fprintf(stderr, "libxml2 refused a corpus document\n");
    std::exit(1);
  }
  size_t sink = doc->children != nullptr;
  xmlFreeDoc(doc);
  return sink;
}

// Because this is volatile, each addition in Round is a store the compiler must keep.
volatile size_t gSink;

// Documents per second over about 0.2 s.
template <typename F>
double Round(const std::vector<const Doc*>& docs, F f) {
  // Whole passes run until at least 0.2 s has gone by. A pass that is slower than 0.2 s, such as
  // the 5000-item document, still counts once. For example, 5 documents over 300 passes in 0.21 s
  // gives 7142.9 documents per second.
  auto start = std::chrono::steady_clock::now();
  size_t n = 0;
  double secs = 0;
  do {
    for (const Doc* d : docs) gSink = gSink + f(d->text);
    n += docs.size();
    secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  } while (secs < 0.2);
  return static_cast<double>(n) / secs;
}

// Rounds of the two alternate, so both see the same load on a shared
// machine; the best round of each counts.
void Report(const char* kind, const std::vector<const Doc*>& docs) {
  double facade = 0, bare = 0;
  // Keeping the maximum of eight rounds takes the run least disturbed by other load.
  for (int round = 0; round < 8; ++round) {
    facade = std::max(facade, Round(docs, Facade));
    bare = std::max(bare, Round(docs, Bare));
  }
  // bare / facade compares two rates, so it equals facade time over bare time per document. For
  // example, facade at 1000/s and bare at 1500/s gives 1.50.
  std::printf("{\"bench\": \"ixml_dom\", \"corpus\": \"%s\", \"facade_docs_per_s\": %.1f, "
              "\"libxml2_parse_docs_per_s\": %.1f, \"ratio\": %.2f, \"goal\": 1.5}\n",
              kind, facade, bare, bare / facade);
  // Flushing makes each line appear as soon as it is measured.
  std::fflush(stdout);
}

}  // namespace

int main() {
  // Initialising here keeps libxml2's one-time setup out of the first Bare round.
  xmlInitParser();
  std::vector<Doc> corpus = Corpus();
  std::vector<const Doc*> all;
  // The pointers in all stay valid because corpus is not resized after this loop.
  for (const Doc& d : corpus) {
    all.push_back(&d);
    Report(d.kind, {&d});
  }
  Report("whole corpus", all);
  return 0;
}
