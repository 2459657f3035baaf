/*
 * Handles the stb-sample command by inserting a fixed chain of set-top-box records through
 * DlnaDBAddRecords, one row per call. The rows are inserted in dependency order: the channel group
 * first, then a channel whose parent is the group row's object id read back after its insert, then
 * an EPG container and a programme under it, then a download and a recording in fixed containers.
 * The first non-zero result ends the sequence early. Once the recording insert has run, the object
 * ids read back from every row are appended to *extra as JSON fields.
 */
#include "stb_commands.h"

#include <cstring>
#include <string>

#include "dlna/db/dlnadbwrapper/dlna_db.h"
#include "dlna/db/dlnadbwrapper/dlna_db_stb.h"

namespace dlnactl {
namespace {
// Wraps the caller's text itself, not a copy, with a length from strlen that leaves out the
// terminating null; const_cast only fits the field's pointer type, and every caller here passes a
// string literal, which lives for the whole program.
DlnaStringS S(const char* text) {
  return DlnaStringS{reinterpret_cast<unsigned char*>(const_cast<char*>(text)),
                     static_cast<unsigned int>(std::strlen(text))};
}

// Inserts exactly one row: the input holds a count of 1 and a one-element array on this stack
// frame, so the call must finish with the row before Add returns.
int Add(int32_t rule, uint32_t parent, void* row) {
  void* rows[1] = {row};
  DlnaDBInput input{1, rows};
  return DlnaDBAddRecords(rule, parent, &input);
}
}  // namespace

// Returns false only when cmd is not exactly "stb-sample"; the rest of the line is ignored.
bool StbCommand(const std::string& cmd, const std::string& /*rest*/, int* rc, std::string* extra) {
  if (cmd != "stb-sample") return false;
  // The row fields take char*, so titles live in mutable arrays that stay in scope until every
  // insert below has run.
  char title[] = "Sports";
  DlnaDBChannelGroupInfo group{1, S("Sports")};
  // The id fields start at zero; after the insert this row's ulObjectId is used as the channel's
  // parent.
  DlnaDBChannelGroupRow groupRow{0, 0, title, &group};
  *rc = Add(DLNA_DB_RULE_CHANNEL_GROUP, DLNA_CHANNEL_GROUP_CONTAINER_ID, &groupRow);
  // On failure *rc keeps the database result, and true is still returned because the command was
  // recognised.
  if (*rc != 0) return true;

  char channelTitle[] = "Channel Five";
  char channelMime[] = "http-get:*:video/mpeg:DLNA.ORG_OP=01";
  // Value-initialised, so every field not set below is zero or null.
  DlnaDBVideoChannelMediaInfo channel{};
  channel.Id = 501;
  channel.iChannelNr = 5;
  channel.stChannelName = S("Channel Five");
  channel.iChannelGroupId = 1;
  channel.stChannelIcon = S("http://127.0.0.1/icon5.png");
  channel.iChannelIdType = 0;
  channel.iRecordable = 1;
  // channelMime is reused by the programme row below, so it must stay alive until that insert.
  DlnaDBChannelInfo channelRow{0, channelTitle, channelMime, &channel};
  *rc = Add(DLNA_DB_RULE_CHANNEL_ITEM, groupRow.ulObjectId, &channelRow);
  if (*rc != 0) return true;

  char epgTitle[] = "Channel Five";
  char epgName[] = "Channel Five";
  char epgType[] = "DIGITAL";
  DlnaDBEpgContainerInfo epg{5, epgName, 5, epgType};
  // The EPG container goes under the fixed EPG root, not under the channel group.
  DlnaDBEpgContainerRow epgRow{epgTitle, 0, 0, 0, 0, &epg};
  *rc = Add(DLNA_DB_RULE_EPG_CONTAINER, DLNA_EPG_ROOT_CONTAINER_ID, &epgRow);
  if (*rc != 0) return true;

  char programTitle[] = "Evening Match";
  DlnaDBEpgItemInfo program{};
  program.Id = 9001;
  program.iChannelNr = 5;
  program.stChannelName = S("Channel Five");
  program.stProgramTitle = S("Evening Match");
  program.stProgramId = S("P9001");
  program.stScheduledStartTime = S("2026-12-14T20:00:00");
  program.stScheduledEndTime = S("2026-12-14T22:00:00");
  program.stDescription = S("Cup final & interviews");
  // The programme's parent is the EPG container's object id read back from its row.
  DlnaDBEpgItemRow programRow{programTitle, 0, 0, 0, channelMime, nullptr, &program};
  *rc = Add(DLNA_DB_RULE_EPG_ITEM, epgRow.ulObjectId, &programRow);
  if (*rc != 0) return true;

  char downloadTitle[] = "Downloaded Clip";
  DlnaDBDownloadInfo download{};
  download.Id = 7001;
  download.stFilePath = S("/box/downloads/clip.ts");
  download.llSize = 123456;
  download.stMimeType = S("http-get:*:video/mpeg:*");
  download.stXDatetime = S("2026-12-14T10:00:00");
  // The download goes into the fixed download container.
  DlnaDBDownloadRow downloadRow{downloadTitle, 0, 0, 0, nullptr, nullptr, &download};
  *rc = Add(DLNA_DB_RULE_DOWNLOAD_ITEM, DLNA_DOWNLOAD_CONTAINER_ID, &downloadRow);
  if (*rc != 0) return true;

  char pvrTitle[] = "Recorded Match";
  DlnaPvrDescription descriptions[2] = {{S("en"), S("Match"), S("The final")},
                                        {S("zh"), S("比赛"), S("决赛")}};
  DlnaDBPVRInfo pvr{};
  pvr.Id = 8001;
  pvr.stFilePath = S("/box/pvr/match.ts");
  pvr.llSize = 5000000000LL;
  pvr.stMimeType = S("http-get:*:video/mpeg:*");
  pvr.pstDescriptionList = descriptions;
  // The count must match the two-element descriptions array, which is on this stack frame.
  pvr.ulDescriptionCount = 2;
  pvr.stScheduleId = S("S1");
  pvr.stCreateTime = S("2026-12-14T19:00:00");
  pvr.iState = 2;
  // The recording uses the download row type, pointing at the PVR info instead.
  DlnaDBDownloadRow pvrRow{pvrTitle, 0, 0, 0, nullptr, nullptr, &pvr};
  *rc = Add(DLNA_DB_RULE_PVR_ITEM, DLNA_PVR_CONTAINER_ID, &pvrRow);
  *extra = ",\"group\":" + std::to_string(groupRow.ulObjectId) + ",\"channel\":" +
           std::to_string(channelRow.ulObjectId) + ",\"epg\":" + std::to_string(epgRow.ulObjectId) +
           ",\"program\":" + std::to_string(programRow.ulObjectId) + ",\"download\":" +
           std::to_string(downloadRow.ulObjectId) + ",\"pvr\":" + std::to_string(pvrRow.ulObjectId);
  return true;
}

}  // namespace dlnactl
