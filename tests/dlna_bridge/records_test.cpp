// Media records: type codes, the music album field, and the DIDL-Lite of a
// media server's item, which must stay well-formed XML whatever its texts.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "Castora/DLNA/Model/ProtocolModel/DLNAStackInfo.h"

namespace {

// xmllint's reading of an XPath string expression over the text; nullopt when
// xmllint finds the text malformed.
std::optional<std::string> XmlLint(const std::string& xml, const std::string& xpath) {
  // mkstemp fills in the XXXXXX and creates the file; the descriptor is closed at once because the
  // text is written through an ofstream.
  char path[] = "/tmp/castora-didl-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return std::nullopt;
  close(fd);
  std::ofstream(path) << xml;
  // The XPath sits inside shell double quotes, so the expressions use only single quotes; stderr
  // is discarded.
  std::string cmd = std::string("xmllint --xpath \"") + xpath + "\" " + path + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // A nonzero exit from xmllint, as for malformed input, becomes nullopt, which no expected string
  // equals.
  int rc = pclose(p);
  unlink(path);
  if (rc != 0) return std::nullopt;
  if (!out.empty() && out.back() == '\n') out.pop_back();  // xmllint ends its answer with one
  return out;
}

TEST(MediaRecords, TypeCodesAndTheMusicAlbumField) {
  // Base classes share the value 2 with video, while image, audio and folder each have their own
  // code.
  EXPECT_EQ(DLNAInfo().getType(), 2);
  EXPECT_EQ(DLNAMediaInfo().getType(), 2);
  EXPECT_EQ(DLNAAVInfo().getType(), 2);
  EXPECT_EQ(DLNAImageInfo().getType(), 0);
  EXPECT_EQ(DLNAAudioInfo().getType(), 1);
  EXPECT_EQ(DLNAVideoInfo().getType(), 2);
  EXPECT_EQ(DLNAFolderInfo().getType(), 3);

  DLNAAudioInfo audio;
  audio.setAlbum("Blue");
  EXPECT_EQ(audio.album(), "Blue");
  // The audio album does not write through to the DLNAAVInfo field, which stays empty.
  EXPECT_EQ(audio.DLNAAVInfo::album(), "") << "a track's album lives in its own field";
  DLNAVideoInfo video;
  video.setAlbum("Clips");
  EXPECT_EQ(video.album(), "Clips");

  DLNADeviceInfo device;
  EXPECT_EQ(device.dlnaDeviceType(), 0);
  EXPECT_EQ(device.dlnaDeviceID(), 0u);
  EXPECT_TRUE(device.deviceName().empty());
  DLNAPositionInfo position;
  EXPECT_FALSE(position.returnValue());
  DLNAProtocolInfo protocol;
  EXPECT_FALSE(protocol.sink());
}

TEST(MediaRecords, MetadataSetFromOutsideOrNoneForPhoneItems) {
  DLNAMediaInfo server;
  server.setTitle("whatever");
  server.setMetaData(std::string("<DIDL-Lite>kept as given</DIDL-Lite>"));
  EXPECT_EQ(server.getMetaData(), "<DIDL-Lite>kept as given</DIDL-Lite>");
  DLNAAudioInfo phone;
  phone.setIsLocal(true);
  phone.setTitle("t");
  // A local item yields no metadata, even with a title set.
  EXPECT_FALSE(phone.getMetaData());
  EXPECT_EQ(DLNAMediaInfo::getString(std::nullopt), "");
}

TEST(MediaRecords, ServerItemMetadataWithEmptyFields) {
  DLNAAudioInfo item;
  item.setDeviceId(7);
  item.setParentld("12");
  item.setUpnpClass("object.item.audioItem.musicTrack");
  auto meta = item.getMetaData();
  ASSERT_TRUE(meta);
  // With only id, parent and class set, the title, protocolInfo and size fall back to empty, empty
  // and 0; the exact text, spacing included, is compared.
  EXPECT_EQ(*meta,
            "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\""
            "    xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\""
            "    xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"> "
            "<item id=\"7\" parentID=\"12\" restricted=\"1\"> <dc:title></dc:title> "
            "<upnp:class>object.item.audioItem.musicTrack</upnp:class> "
            "<res size=\"0\" protocolInfo=\"\"></res></item></DIDL-Lite>");
  EXPECT_EQ(XmlLint(*meta, "string(//*[local-name()='item']/@id)"), "7");
}

TEST(MediaRecords, ServerItemMetadataIsWellFormedForAnyText) {
  struct Case {
    std::string title, parent, protocol, art;
    std::string expectTitle;
  };
  // Each case pairs an input title with the title xmllint must read back. The invalid bytes 0xFF
  // and 0xFE each become U+FFFD and the 0x01 control byte is dropped; the last case carries
  // CDATA-end and comment markers.
  const Case cases[] = {
      {"Tom & Jerry <live>", "a\"b", "http-get:*:audio/mpeg:*", "http://h/a?x=1&y=2",
       "Tom & Jerry <live>"},
      {"It's \"quoted\"", "0", "", "", "It's \"quoted\""},
      {"中文歌曲 ünïcode", "1$2", "", "", "中文歌曲 ünïcode"},
      {"bad\xff\xfe bytes\x01", "", "", "", "bad\xEF\xBF\xBD\xEF\xBF\xBD bytes"},
      {"]]><!-- -->", "", "", "", "]]><!-- -->"},
  };
  for (const auto& c : cases) {
    DLNAImageInfo item;
    item.setDeviceId(3);
    item.setTitle(c.title);
    item.setParentld(c.parent);
    // The mime type value is expected back as the res element's protocolInfo attribute.
    item.setMimeType(c.protocol);
    // The album art URI is expected back as the text of the res element.
    item.setAlbumartUri(c.art);
    item.setSize(1234);
    auto meta = item.getMetaData();
    ASSERT_TRUE(meta);
    EXPECT_EQ(XmlLint(*meta, "string(//*[local-name()='title'])"), c.expectTitle) << c.title;
    EXPECT_EQ(XmlLint(*meta, "string(//*[local-name()='item']/@parentID)"), c.parent) << c.title;
    EXPECT_EQ(XmlLint(*meta, "string(//*[local-name()='res']/@protocolInfo)"), c.protocol);
    EXPECT_EQ(XmlLint(*meta, "string(//*[local-name()='res'])"), c.art);
    EXPECT_EQ(XmlLint(*meta, "string(//*[local-name()='res']/@size)"), "1234");
  }
}

}  // namespace
