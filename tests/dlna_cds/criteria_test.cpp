// SearchCriteria into a condition of fixed SQL text and bound values, the
// refusals that answer 708, and the sort keys.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "dlna/dms/dlnadmscds/dlna_dms_cds.h"

namespace {
// Joins the bound values with |, integers bare and strings in single quotes, so one case can state
// them on a single line.
std::string Values(const DlnaDBSearchCondition& c) {
  std::string out;
  for (const auto& v : c.Values()) {
    if (!out.empty()) out += "|";
    if (const auto* n = std::get_if<int64_t>(&v)) out += std::to_string(*n);
    else out += "'" + std::get<std::string>(v) + "'";
  }
  return out;
}

TEST(Criteria, Translations) {
  // Each criteria text maps to fixed SQL with ? placeholders plus the values bound to them.
  // derivedfrom becomes a like with % appended, @refID exists false binds -1 with = and true binds
  // it with !=, and channelNr and playstate bind integers. In every case keyword text, quotes
  // included, appears only among the values.
  struct Case {
    const char* criteria;
    const char* sql;
    const char* values;
  } cases[] = {
      {"(upnp:class derivedfrom \"object.item.audioItem\" and @refID exists false)",
       "(class like ? and ReferenceID = ? ) ", "'object.item.audioItem%'|-1"},
      {"upnp:class derivedfrom \"object.item\"", "class like ? ", "'object.item%'"},
      {"upnp:class = \"object.container\"", "class = ? ", "'object.container'"},
      {"@refID exists true", "ReferenceID != ? ", "-1"},
      {"playstate = \"Next\"", "ResPlayState = ? ", "2"},
      {"upnp:objectUpdateID:[10,20]", "ObjectUpdateId >= ? and ObjectUpdateId <= ? ", "10|20"},
      {"upnp:channelNr = \"12\"", "ChannelNr = ? ", "12"},
      {"upnp:scheduledStartTime:[2014-01-01T00:00:00,2014-01-02T00:00:00]",
       "ScheduledStartTime >= ? and ScheduledStartTime <= ? ", "'2014-01-01T00:00:00'|'2014-01-02T00:00:00'"},
      {"upnp:Keywords = \"abc\"", "upper(Title) like ? escape '\\' ", "'abc%'"},
      {"upnp:Keywords = \"abc\" and MatchType = \"1\"",
       "upper(Title) like upper(?) escape '\\' or upper(Title) = upper(?) ", "'abc.%'|'abc'"},
      {"upnp:Keywords = \"a_b%\" and MatchType = \"0\" and ClassId in ( 1 , 4 )",
       "upper(Title) like upper(?) escape '\\' and MediaType in (?, ?) ", "'a\\_b\\%%'|1|4"},
      {"upnp:Keywords = \"x';DROP\"", "upper(Title) like ? escape '\\' ", "'x';DROP%'"},
      {"upnp:ScheduleStatus in ( 1 , 2 ) and RecordType in ( a , b )", "State in (?, ?) and RecordType in (?, ?) ",
       "1|2|'a'|'b'"},
      {"upnp:ScheduleTime between [ 1 , 2 ]", "ScheduledStartTime >= ? and ScheduledEndTime <= ? ", "'1'|'2'"},
      {"upnp:ContentId = \"c1\" or upnp:ScheduleId = \"s1\"", "ContentId = ? or ScheduleId = ? ", "'c1'|'s1'"},
  };
  // With MatchType 1 the keyword binds as abc.% and abc; MatchType 0 escapes _ and % with a
  // backslash before the trailing % is added.
  for (const Case& c : cases) {
    DlnaDBSearchCondition cond;
    ASSERT_EQ(DlnaDmsParseSearchCriteria(c.criteria, &cond), 0) << c.criteria;
    EXPECT_EQ(cond.Sql(), c.sql) << c.criteria;
    EXPECT_EQ(Values(cond), c.values) << c.criteria;
  }
}

TEST(Criteria, Refusals) {
  // Each text is refused with 1: a wrong-case AND, a class not allowed, unquoted or unknown
  // values, a reversed or malformed range, non-numeric numbers, extra tokens after a list, an
  // unclosed list, an unsupported property, a control byte, and empty text.
  const char* cases[] = {
      "*",
      "upnp:class derivedfrom \"object.item.audioItem\" AND @refID exists false",
      "upnp:class = \"object.item\"",
      "upnp:class derivedfrom \"object.item.textItem\"",
      "upnp:class derivedfrom object.item",
      "@refID exists maybe",
      "upnp:objectUpdateID:[20,10]",
      "upnp:objectUpdateID[10,20]",
      "upnp:objectUpdateID:[1x,20]",
      "upnp:channelNr = \"1 OR 1=1\"",
      "upnp:Keywords = \"a\" and ClassId in ( 1 ; DROP )",
      "upnp:Keywords = \"a\" and ClassId in ( 1 , 2) or (1=1 )",
      "upnp:Keywords = \"a\" and MatchType = \"x\"",
      "upnp:ScheduleStatus in ( 1 , x )",
      "upnp:ScheduleStatus in ( 1 , 2",
      "dc:title = \"x\"",
      "upnp:class derivedfrom \"object\" \x01",
      "",
  };
  for (const char* c : cases) {
    DlnaDBSearchCondition cond;
    EXPECT_EQ(DlnaDmsParseSearchCriteria(c, &cond), 1) << c;
  }
  // Values beyond a clause's 255 bytes are refused, not cut.
  DlnaDBSearchCondition cond;
  // 256 k's is one byte over the limit.
  std::string long_kw = "upnp:Keywords = \"" + std::string(256, 'k') + "\"";
  EXPECT_EQ(DlnaDmsParseSearchCriteria(long_kw.c_str(), &cond), 1);
}

TEST(Criteria, TokenizerLimitsAndNonAscii) {
  DlnaSearchTokens t;
  std::string many;
  // 256 tokens are accepted.
  for (int i = 0; i < 256; ++i) many += "( ";
  ASSERT_EQ(str_token(many.c_str(), &t), 0);
  EXPECT_EQ(t.iCount, 256);
  DlnaFreeSearchTokens(&t);
  many += "(";
  // One more token fails and leaves the count at 0.
  EXPECT_EQ(str_token(many.c_str(), &t), 1);
  EXPECT_EQ(t.iCount, 0);

  // Multibyte UTF-8 characters stay whole, and the blank inside the quotes still splits them, so
  // the text yields six tokens.
  ASSERT_EQ(str_token("upnp:Keywords=\"歌 曲\"", &t), 0);
  ASSERT_EQ(t.iCount, 6);
  EXPECT_STREQ(t.apcToken[0], "upnp:Keywords");
  EXPECT_STREQ(t.apcToken[3], "歌");
  EXPECT_STREQ(t.apcToken[4], "曲");
  DlnaFreeSearchTokens(&t);
}

TEST(Criteria, SortKeys) {
  // Only a leading + sets ascending; no sign and - both give descending. Null and empty text fall
  // back to date, descending. Two keys, a leading blank or an unknown key give 1, and the flags
  // are then not checked.
  struct Case {
    const char* sort;
    int rc;
    DlnaDmsSortInfo info;
  } cases[] = {{nullptr, 0, {1, 0, 0, 0}},        {"", 0, {1, 0, 0, 0}},
               {"+dc:date", 0, {1, 0, 0, 1}},     {"-dc:date", 0, {1, 0, 0, 0}},
               {"dc:title", 0, {0, 1, 0, 0}},     {"+dc:title", 0, {0, 1, 0, 1}},
               {"+upnp:channelNr", 0, {0, 0, 1, 1}}, {"-upnp:channelNr", 0, {0, 0, 1, 0}},
               {"+dc:title,-dc:date", 1, {}},     {" +dc:title", 1, {}},
               {"+upnp:artist", 1, {}}};
  for (const Case& c : cases) {
    DlnaDmsSortInfo s{};
    ASSERT_EQ(DlnaDmsParseSortCriteria(c.sort, &s), c.rc) << (c.sort ? c.sort : "(null)");
    if (c.rc != 0) continue;
    EXPECT_EQ(s.bSortByDate, c.info.bSortByDate);
    EXPECT_EQ(s.bSortByTitle, c.info.bSortByTitle);
    EXPECT_EQ(s.bSortByChannelNr, c.info.bSortByChannelNr);
    EXPECT_EQ(s.bAscending, c.info.bAscending);
  }
}

TEST(Criteria, FeatureList) {
  // The caller frees the returned list with free; each feature names one object id.
  char* list = DlnaCreateDmsFeatureList();
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list,
               "<Feature name=\"TUNER\" version=\"1\">\r\n    <objectIDs>5</objectIDs>\r\n</Feature>\r\n"
               "<Feature name=\"EPG\" version=\"1\">\r\n    <objectIDs>6</objectIDs>\r\n</Feature>\r\n");
  free(list);
}
}  // namespace
