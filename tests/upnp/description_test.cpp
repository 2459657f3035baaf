// Description documents, the service table built from them, and the action,
// property-set and counted-string building blocks.

#include <gtest/gtest.h>
#include "upnp/ixml/ixml.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "fixtures/stub_server.h"
#include "upnp/api/UpnpString.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_init.h"
#include "upnp/api/upnpapi.h"
#include "upnp/api/upnptools.h"
#include "upnp/gena/gena.h"
#include "upnp/genlib/net/uri/uri.h"
#include "upnp/genlib/net/http/webserver.h"
#include "upnp/genlib/service_table/service_table.h"
#include "upnp/urlconfig/urlconfig.h"

namespace {

// Renders the whole document through UpnpPrintElement and copies it into a std::string, so the
// printer's buffer can be freed at once; a null print gives an empty string.
std::string Print(IXML_Document* doc) {
  DOMString s = UpnpPrintElement(reinterpret_cast<IXML_Node*>(doc));
  std::string out = s != nullptr ? s : "";
  ixmlFreeDOMString(s);
  return out;
}

// The printer puts line ends between elements; the tests compare without them.
std::string Body(IXML_Document* doc) {
  std::string s = Print(doc);
  // Each pass searches again from the start and removes one CR LF pair, so every pair goes,
  // including ones left at the front.
  for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 2);
  return s;
}

TEST(ActionDocument, MakeActionKeepsArgumentsInOrder) {
  // The count of 2 is followed by two name/value pairs; the expected body shows the u prefix bound
  // to the service type and the arguments in the order given.
  IXML_Document* doc = UpnpMakeAction("Play", "urn:schemas-upnp-org:service:AVTransport:1", 2,
                                      "InstanceID", "0", "Speed", "1");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Body(doc),
            "<u:Play xmlns:u=\"urn:schemas-upnp-org:service:AVTransport:1\">"
            "<InstanceID>0</InstanceID><Speed>1</Speed></u:Play>");
  ixmlDocument_free(doc);
}

TEST(ActionDocument, AddToActionBuildsRequestsAndResponses) {
  IXML_Document* doc = nullptr;
  // Starting from a null document, the first call creates the action element, and a null argument
  // name adds no child.
  EXPECT_EQ(UpnpAddToAction(&doc, "Stop", "urn:x:service:S:1", nullptr, nullptr), 0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(Body(doc), "<u:Stop xmlns:u=\"urn:x:service:S:1\"></u:Stop>");
  // A null value still adds the argument, as an empty element.
  EXPECT_EQ(UpnpAddToAction(&doc, "Stop", "urn:x:service:S:1", "Empty", nullptr), 0);
  // Text values are escaped on output: & becomes &amp; and < becomes &lt;.
  EXPECT_EQ(UpnpAddToAction(&doc, "Stop", "urn:x:service:S:1", "Amp", "a&b<c"), 0);
  EXPECT_EQ(Body(doc), "<u:Stop xmlns:u=\"urn:x:service:S:1\"><Empty></Empty>"
                       "<Amp>a&amp;b&lt;c</Amp></u:Stop>");
  ixmlDocument_free(doc);

  IXML_Document* resp = nullptr;
  // The response builder appends "Response" to the action name: Get becomes u:GetResponse.
  EXPECT_EQ(UpnpAddToActionResponse(&resp, "Get", "urn:x:service:S:1", "Out", "7"), 0);
  EXPECT_EQ(Body(resp), "<u:GetResponse xmlns:u=\"urn:x:service:S:1\"><Out>7</Out></u:GetResponse>");
  ixmlDocument_free(resp);

  // A missing action name or service type is refused before anything is built.
  EXPECT_EQ(UpnpAddToAction(&doc, nullptr, "urn:x", nullptr, nullptr), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(UpnpAddToActionResponse(&doc, "A", nullptr, nullptr, nullptr), UPNP_E_INVALID_PARAM);
}

TEST(ActionDocument, StartingTextOf2000BytesIsRefused) {
  std::string name(990, 'a');  // three copies of the name and the namespace pass 2000
  EXPECT_EQ(UpnpMakeAction(name.c_str(), "urn:x", 0, nullptr), nullptr);
  IXML_Document* doc = nullptr;
  // The same oversized name makes UpnpAddToAction report UPNP_E_OUTOF_MEMORY and leave the
  // document pointer null.
  EXPECT_EQ(UpnpAddToAction(&doc, name.c_str(), "urn:x", nullptr, nullptr), UPNP_E_OUTOF_MEMORY);
  EXPECT_EQ(doc, nullptr);
  // 500 characters: three copies are 1500, plus the namespace, which stays under the 2000 limit.
  std::string fits(500, 'a');
  doc = UpnpMakeAction(fits.c_str(), "urn:x", 0, nullptr);
  EXPECT_NE(doc, nullptr);
  ixmlDocument_free(doc);
}

TEST(ActionDocument, PropertySetGrowsByOneProperty) {
  IXML_Document* set = nullptr;
  // The first call creates e:propertyset in the event namespace; each call wraps one variable in
  // its own e:property.
  EXPECT_EQ(UpnpAddToPropertySet(&set, "Volume", "10"), 0);
  EXPECT_EQ(UpnpAddToPropertySet(&set, "Mute", nullptr), 0);
  // A null name is refused and leaves the set unchanged: the body below holds only the two earlier
  // properties.
  EXPECT_EQ(UpnpAddToPropertySet(&set, nullptr, "1"), UPNP_E_INVALID_PARAM);
  EXPECT_EQ(Body(set),
            "<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"
            "<e:property><Volume>10</Volume></e:property>"
            "<e:property><Mute></Mute></e:property></e:propertyset>");
  ixmlDocument_free(set);
}

TEST(ActionDocument, ResolveUrl) {
  char out[64];
  // The last segment b.xml is dropped, giving /a/; ../ then climbs to the root, so c/d lands at
  // /c/d.
  EXPECT_EQ(UpnpResolveURL("http://10.0.0.1:80/a/b.xml", "../c/d", out, sizeof out), 0);
  EXPECT_STREQ(out, "http://10.0.0.1:80/c/d");
  EXPECT_EQ(UpnpResolveURL("http://10.0.0.1:80/a/b.xml", nullptr, out, sizeof out),
            UPNP_E_INVALID_PARAM);
  // The base must be absolute, so a relative base cannot resolve anything.
  EXPECT_EQ(UpnpResolveURL("relative/base", "x", out, sizeof out), UPNP_E_INVALID_URL);
  char small[10];
  EXPECT_EQ(UpnpResolveURL("http://10.0.0.1/", "/long/path", small, sizeof small),
            UPNP_E_BUFFER_TOO_SMALL);
}

TEST(CountedString, Operations) {
  UpnpString* s = UpnpString_new();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(UpnpString_get_String(s), "");
  // Only the first 3 characters are copied, and the length follows them.
  EXPECT_EQ(UpnpString_set_StringN(s, "abcdef", 3), 1);
  EXPECT_STREQ(UpnpString_get_String(s), "abc");
  EXPECT_EQ(UpnpString_get_Length(s), 3u);
  UpnpString* d = UpnpString_dup(s);
  // d still reads "abc" after s is cleared, so the duplicate holds its own text.
  UpnpString_clear(s);
  EXPECT_EQ(UpnpString_get_Length(s), 0u);
  EXPECT_STREQ(UpnpString_get_String(d), "abc");
  EXPECT_NE(UpnpString_assign(s, d), 0);
  // Assigning a string to itself succeeds and keeps its content.
  EXPECT_NE(UpnpString_assign(s, s), 0);
  EXPECT_STREQ(UpnpString_get_String(s), "abc");
  UpnpString_delete(s);
  UpnpString_delete(d);
  // Deleting null is accepted.
  UpnpString_delete(nullptr);
}

// ---- Service table -----------------------------------------------------

const char* kDesc = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">%BASE%
<device><UDN>uuid:root</UDN>
 <serviceList>
  <service><serviceType>urn:t:service:A:1</serviceType><serviceId>urn:id:A</serviceId>
   <SCPDURL>scpd/a.xml</SCPDURL><controlURL>ctl/a?x=1</controlURL><eventSubURL>/evt/a</eventSubURL></service>
  <service><serviceType>urn:t:service:NoId:1</serviceType>
   <SCPDURL>/n.xml</SCPDURL><controlURL>/ctl/n</controlURL></service>
  <service><serviceType>urn:t:service:B:1</serviceType><serviceId>urn:id:B</serviceId>
   <SCPDURL>/b.xml</SCPDURL><controlURL>http://10.9.9.9:1/abs</controlURL></service>
 </serviceList>
 <deviceList><device><UDN>uuid:embedded</UDN><serviceList>
  <service><serviceType>urn:t:service:C:1</serviceType><serviceId>urn:id:C</serviceId>
   <SCPDURL>/c.xml</SCPDURL><controlURL>/ctl/a?x=1</controlURL><eventSubURL>/evt/c</eventSubURL></service>
 </serviceList></device>
 <x:device xmlns:x="urn:other"><UDN>uuid:prefixed</UDN><serviceList>
  <service><serviceType>urn:t:service:P:1</serviceType><serviceId>urn:id:P</serviceId>
   <SCPDURL>/p.xml</SCPDURL></service></serviceList></x:device>
 </deviceList>
</device></root>)";

IXML_Document* Parse(const std::string& base) {
  std::string text = kDesc;
  // "%BASE%" is 6 characters; the given text replaces it, and an empty text removes the marker.
  text.replace(text.find("%BASE%"), 6, base);
  IXML_Document* doc = nullptr;
  // The check is non-fatal, so a parse failure is reported and a null document returned.
  EXPECT_EQ(ixmlParseBufferEx(text.c_str(), &doc), IXML_SUCCESS);
  return doc;
}

TEST(ServiceTable, BuiltFromEveryDeviceInDocumentOrder) {
  IXML_Document* doc = Parse("");
  // The table is zeroed before filling; the list pointers below start from it.
  ServiceTable table{};
  ASSERT_EQ(getServiceTable(reinterpret_cast<IXML_Node*>(doc), &table,
                            "http://192.168.1.5:49152/description.xml"),
            1);
  // With no URLBase element, the description URL itself becomes the base.
  EXPECT_STREQ(table.URLBase, "http://192.168.1.5:49152/description.xml");
  ServiceInfo* a = table.serviceList;
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->serviceId, "urn:id:A");
  EXPECT_STREQ(a->SCPDURL, "http://192.168.1.5:49152/scpd/a.xml");
  EXPECT_STREQ(a->controlURL, "http://192.168.1.5:49152/ctl/a?x=1");
  EXPECT_STREQ(a->eventURL, "http://192.168.1.5:49152/evt/a");
  EXPECT_EQ(a->active, 1);
  // The service without serviceId is left out; B keeps its absolute URL and no event URL.
  ServiceInfo* b = a->next;
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(b->serviceId, "urn:id:B");
  EXPECT_STREQ(b->controlURL, "http://10.9.9.9:1/abs");
  EXPECT_EQ(b->eventURL, nullptr);
  ServiceInfo* c = b->next;
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->UDN, "uuid:embedded");
  // The prefixed device element is not a device.
  EXPECT_EQ(c->next, nullptr);
  // endServiceList tracks the tail, so appends need no walk.
  EXPECT_EQ(table.endServiceList, c);

  // Lookups: the first owner of a path in description order; the query counts.
  EXPECT_EQ(FindServiceControlURLPath(&table, "/ctl/a?x=1"), a);
  EXPECT_EQ(FindServiceControlURLPath(&table, "/ctl/a"), nullptr);
  EXPECT_EQ(FindServiceEventURLPath(&table, "/evt/c"), c);
  EXPECT_EQ(FindServiceEventURLPath(&table, "/evt/b"), nullptr);
  EXPECT_EQ(FindServiceId(&table, "urn:id:C", "uuid:embedded"), c);
  // The serviceId must match together with its device's UDN.
  EXPECT_EQ(FindServiceId(&table, "urn:id:C", "uuid:root"), nullptr);
  EXPECT_EQ(FindServiceId(nullptr, "urn:id:C", "uuid:root"), nullptr);
  freeServiceTable(&table);
  // Freeing resets the list head, so the same table can be filled again.
  EXPECT_EQ(table.serviceList, nullptr);
  ixmlDocument_free(doc);
}

TEST(ServiceTable, UrlBaseWinsAndAnEmptyOneLeavesUrlsAsWritten) {
  IXML_Document* doc = Parse("<URLBase>http://10.0.0.2:8080/dev/</URLBase>");
  ServiceTable table{};
  ASSERT_EQ(getServiceTable(reinterpret_cast<IXML_Node*>(doc), &table, "http://ignored/"), 1);
  EXPECT_STREQ(table.serviceList->SCPDURL, "http://10.0.0.2:8080/dev/scpd/a.xml");
  freeServiceTable(&table);
  ixmlDocument_free(doc);

  doc = Parse("<URLBase></URLBase>");
  ASSERT_EQ(getServiceTable(reinterpret_cast<IXML_Node*>(doc), &table, "http://ignored/"), 1);
  // An empty URLBase leaves relative URLs unresolved.
  EXPECT_STREQ(table.serviceList->controlURL, "ctl/a?x=1");
  freeServiceTable(&table);
  ixmlDocument_free(doc);

  // A relative base resolves nothing: every service with a relative SCPD is left out.
  doc = Parse("<URLBase>relative/</URLBase>");
  EXPECT_EQ(getServiceTable(reinterpret_cast<IXML_Node*>(doc), &table, nullptr), 0);
  freeServiceTable(&table);
  ixmlDocument_free(doc);

  IXML_Document* empty = nullptr;
  ASSERT_EQ(ixmlParseBufferEx("<other/>", &empty), IXML_SUCCESS);
  // A document with no device yields an empty table and 0.
  EXPECT_EQ(getServiceTable(reinterpret_cast<IXML_Node*>(empty), &table, "http://x/"), 0);
  freeServiceTable(&table);
  ixmlDocument_free(empty);
}

// Builds a zeroed subscription and pushes it at the list head, bumping the count. List order is
// therefore the reverse of the calls; snprintf cuts a long sid to the field's size.
GenaSubscription* AddSub(ServiceInfo* s, const char* sid, time_t expire, int active) {
  auto* sub = static_cast<GenaSubscription*>(std::calloc(1, sizeof(GenaSubscription)));
  std::snprintf(sub->sid, sizeof sub->sid, "%s", sid);
  sub->expireTime = expire;
  sub->active = active;
  sub->next = s->subscriptionList;
  s->subscriptionList = sub;
  s->TotalSubscriptions++;
  return sub;
}

TEST(ServiceTable, SubscriptionListsDropExpiredEntriesWhenMet) {
  ServiceInfo s{};
  time_t now = time(nullptr);
  // After the four calls the list reads old, live, inactive, late.
  AddSub(&s, "uuid:late", now - 1, 1);
  GenaSubscription* inactive = AddSub(&s, "uuid:inactive", now + 300, 0);
  GenaSubscription* live = AddSub(&s, "uuid:live", now + 300, 1);
  AddSub(&s, "uuid:old", now - 1, 1);
  ASSERT_EQ(s.TotalSubscriptions, 4);
  // The walk skips inactive ones and drops expired ones on the way.
  EXPECT_EQ(GetFirstSubscription(&s), live);
  EXPECT_EQ(s.TotalSubscriptions, 3);
  // From live, it skips inactive and drops the expired late entry (3 to 2), so nothing follows.
  EXPECT_EQ(GetNextSubscription(&s, live), nullptr);
  EXPECT_EQ(s.TotalSubscriptions, 2);
  // Lookup by sid finds an inactive entry; only expiry removes one.
  EXPECT_EQ(GetSubscriptionSID("uuid:inactive", &s), inactive);
  EXPECT_EQ(GetSubscriptionSID("uuid:live-not", &s), nullptr);
  inactive->expireTime = now - 1;
  EXPECT_EQ(GetSubscriptionSID("uuid:inactive", &s), nullptr);
  EXPECT_EQ(s.TotalSubscriptions, 1);
  GenaSubscription copy;
  ASSERT_EQ(create_url_list("<http://1.2.3.4:5/>", 19, &live->DeliveryURLs), 1);
  // The copy takes the sid but not the list link, so it can be freed on its own.
  ASSERT_EQ(copy_subscription(live, &copy), 1);
  EXPECT_STREQ(copy.sid, "uuid:live");
  EXPECT_EQ(copy.next, nullptr);
  freeSubscription(&copy);
  // Removing the last entry empties the list and zeroes the count.
  RemoveSubscriptionSID("uuid:live", &s);
  EXPECT_EQ(s.TotalSubscriptions, 0);
  EXPECT_EQ(s.subscriptionList, nullptr);
}

// ---- Description documents and URLs --------------------------------------

class DescriptionUrl : public testing::Test {
 protected:
  // GetDescDocumentAndURL builds URLs from this IPv4 address and from the port in the slot it is
  // given.
  void SetUp() override {
    std::snprintf(gIF_IPV4, sizeof gIF_IPV4, "192.168.1.23");
    LOCAL_PORT_V4[0] = 49152;
    LOCAL_PORT_V4[1] = 49153;
  }
  void TearDown() override {
    // Resets the web server alias and the globals SetUp set, so no later test sees them.
    web_server_set_alias(nullptr, nullptr, 0, 0);
    gIF_IPV4[0] = '\0';
    LOCAL_PORT_V4[0] = LOCAL_PORT_V4[1] = 0;
  }
};

TEST_F(DescriptionUrl, TextInMemoryGetsDescriptionXmlOnItsSlotPort) {
  const char* text = "<root><URLBase>http://kept/</URLBase><device/></root>";
  IXML_Document* doc = nullptr;
  char url[LINE_SIZE] = {};
  // The last argument picks port slot 1 (49153); a document given as a buffer is always published
  // as /description.xml.
  ASSERT_EQ(GetDescDocumentAndURL(UPNPREG_BUF_DESC, text, 1, AF_INET, &doc, url, 1), 0);
  EXPECT_STREQ(url, "http://192.168.1.23:49153/description.xml");
  // The document is left as it is.
  EXPECT_NE(Print(doc).find("<URLBase>http://kept/</URLBase>"), std::string::npos);
  ixmlDocument_free(doc);
}

TEST_F(DescriptionUrl, KindsAndFlags) {
  IXML_Document* doc = nullptr;
  char url[LINE_SIZE] = {};
  // A zero length, a null text and the unknown kind 7 are each refused as invalid parameters.
  EXPECT_EQ(GetDescDocumentAndURL(UPNPREG_BUF_DESC, "<root/>", 0, AF_INET, &doc, url, 0),
            UPNP_E_INVALID_PARAM);
  EXPECT_EQ(GetDescDocumentAndURL(UPNPREG_BUF_DESC, nullptr, 1, AF_INET, &doc, url, 0),
            UPNP_E_INVALID_PARAM);
  EXPECT_EQ(GetDescDocumentAndURL(7, "<root/>", 1, AF_INET, &doc, url, 0), UPNP_E_INVALID_PARAM);
  // Unclosed markup fails to parse and is reported as an invalid description.
  EXPECT_EQ(GetDescDocumentAndURL(UPNPREG_BUF_DESC, "<root>", 1, AF_INET, &doc, url, 0),
            UPNP_E_INVALID_DESC);
  EXPECT_EQ(GetDescDocumentAndURL(UPNPREG_FILENAME_DESC, "/no/such/desc.xml", 1, AF_INET, &doc,
                                  url, 0),
            UPNP_E_FILE_NOT_FOUND);

  // mkstemp reserves a unique stem; the .XML and .txt files hang off it, and all three are
  // unlinked at the end.
  char path[] = "/tmp/castora_descXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string xml_name = std::string(path) + ".XML";
  std::string txt_name = std::string(path) + ".txt";
  FILE* f = std::fopen(xml_name.c_str(), "w");
  std::fputs("<root><device/></root>", f);
  std::fclose(f);
  f = std::fopen(txt_name.c_str(), "w");
  std::fputs("<root/>", f);
  std::fclose(f);
  ASSERT_EQ(GetDescDocumentAndURL(UPNPREG_FILENAME_DESC, xml_name.c_str(), 1, AF_INET, &doc, url,
                                  0),
            0);
  // The URL path is the file's base name, on slot 0's port 49152; the upper-case .XML extension is
  // accepted.
  EXPECT_EQ(std::string(url), "http://192.168.1.23:49152" + xml_name.substr(xml_name.rfind('/')));
  ixmlDocument_free(doc);
  EXPECT_EQ(GetDescDocumentAndURL(UPNPREG_FILENAME_DESC, txt_name.c_str(), 1, AF_INET, &doc, url,
                                  0),
            UPNP_E_EXT_NOT_XML);
  unlink(xml_name.c_str());
  unlink(txt_name.c_str());
  unlink(path);
}

TEST(DescriptionDownload, AnyContentTypeParsesAndAStatusIsAnInvalidUrl) {
  // The stub answers the three requests below in order.
  calctest::StubServer server({calctest::StubServer::Ok("<root><device/></root>", "text/plain"),
                               calctest::StubServer::Status(404),
                               calctest::StubServer::Ok("<root>", "text/xml")});
  IXML_Document* doc = nullptr;
  // A text/plain reply still parses.
  ASSERT_EQ(UpnpDownloadXmlDoc(server.Url("/d.xml").c_str(), &doc), 0);
  ixmlDocument_free(doc);
  // The 404 reply becomes an invalid URL, and the malformed body below becomes an invalid
  // description.
  EXPECT_EQ(UpnpDownloadXmlDoc(server.Url("/d.xml").c_str(), &doc), UPNP_E_INVALID_URL);
  EXPECT_EQ(UpnpDownloadXmlDoc(server.Url("/d.xml").c_str(), &doc), UPNP_E_INVALID_DESC);
  EXPECT_EQ(UpnpDownloadXmlDoc(nullptr, &doc), UPNP_E_INVALID_PARAM);
}

TEST(DescriptionAlias, NamesAndPaths) {
  const char* alias = nullptr;
  // Only the last path component is kept, with its leading slash.
  EXPECT_EQ(GetNameForAlias("/var/dev/desc.XML", &alias), 0);
  EXPECT_STREQ(alias, "/desc.XML");
  EXPECT_EQ(GetNameForAlias("plain.xml", &alias), 0);
  EXPECT_STREQ(alias, "plain.xml");
  EXPECT_EQ(GetNameForAlias("/a/b.txt", &alias), UPNP_E_EXT_NOT_XML);
  char* path = nullptr;
  // Joining root "/" with "/desc.XML" does not double the slash; the caller frees the result with
  // free.
  ASSERT_EQ(calc_alias("/desc.XML", "/", &path), 0);
  EXPECT_STREQ(path, "/desc.XML");
  std::free(path);
  char url[LINE_SIZE];
  std::string long_alias = "/" + std::string(170, 'a');
  // The URL built from this 171-character alias does not fit, so it is refused.
  EXPECT_EQ(calc_descURL("192.168.1.23:49152", long_alias.c_str(), url), UPNP_E_URL_TOO_BIG);
}

TEST(DeviceKind, ReadFromTheStackMark) {
  // The UDN is built from the stack's two marker groups; 2222 in the second group reads as a media
  // server.
  std::string mark = "uuid:" UPNP_STACK_UDN_GROUP1 "-2222-" UPNP_STACK_UDN_GROUP2 "-a0b1c2d3e4f5";
  EXPECT_EQ(UpnpDeviceKindFromUDN(mark.c_str()), DEVICE_KIND_DMS);
  mark.replace(mark.find("2222"), 4, "1111");
  EXPECT_EQ(UpnpDeviceKindFromUDN(mark.c_str()), DEVICE_KIND_DMR);
  // The same layout without the marker groups, and a null UDN, both fall back to OTHER.
  EXPECT_EQ(UpnpDeviceKindFromUDN("uuid:12345678-2222-4444-5555-666666666666"), DEVICE_KIND_OTHER);
  EXPECT_EQ(UpnpDeviceKindFromUDN(nullptr), DEVICE_KIND_OTHER);
}

}  // namespace
