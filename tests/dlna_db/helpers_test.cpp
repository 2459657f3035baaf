// The stack helpers the database uses and its two text functions.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/dlna_log.h"
#include "common/dlna_string.h"
#include "dlna/common/dlna_helpers.h"
#include "dlna/db/dlnadbwrapper/dlna_db.h"

namespace {
// saved is initialised before the constructor body runs, so it holds the level in force before it
// is set to -1. The destructor puts it back, which keeps failing cases quiet only within one
// scope.
struct Quiet {
  int saved = gulLogLevel.load();
  Quiet() { gulLogLevel = -1; }
  ~Quiet() { gulLogLevel = saved; }
};
}  // namespace

TEST(DlnaHelpers, DayNumber) {
  Quiet q;
  struct Case {
    const char* in;
    int32_t day;
  };
  // The cases follow (year−1000)·365 + (month−1)·30 + day. For example, 2013-09-27 gives 369745 +
  // 240 + 27 = 370012. A missing day counts as 0, and anything out of range or malformed gives 0.
  const Case cases[] = {
      {"2013-09-27", (2013 - 1000) * 365 + 8 * 30 + 27},
      {"2013-10-15", 2013 * 365 + 10 * 30 + 15 - 365030},
      {"2013-09-27T10:00:00", (2013 - 1000) * 365 + 8 * 30 + 27},
      {"2013-09", (2013 - 1000) * 365 + 8 * 30},
      {"0999-01-01", 0},
      {"2013-13-01", 0},
      {"2013-00-01", 0},
      {"2013-01-32", 0},
      {"2013", 0},
      {"2013-09-27-1", 0},
      {"", 0},
      {"99999999999-01-01", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(DlnaGetDlnaDay(c.in), c.day) << c.in;
  EXPECT_EQ(DlnaGetDlnaDay(nullptr), 0);
}

// The number parser of resource paths: digits up to the given end, below 2^32.
TEST(DlnaHelpers, ParseDecimalOfResourcePaths) {
  // Per the cases, at most eleven digits are read (leading zeros included) and there must be at
  // least one. The end character is required and p is left just past it.
  const struct {
    const char* in;
    char end;
    bool ok;
    uint32_t value;
    const char* rest;  // where p stands after a success
  } cases[] = {
      {"42/7", '/', true, 42, "7"},
      {"0.jpg", '.', true, 0, "jpg"},
      {"4294967295", '\0', true, 4294967295u, ""},
      {"4294967296", '\0', false, 0, nullptr},
      {"00000000001/", '/', true, 1, ""},
      {"000000000001/", '/', false, 0, nullptr},  // twelve digits
      {"/1", '/', false, 0, nullptr},
      {"12x/", '/', false, 0, nullptr},
      {"12", '/', false, 0, nullptr},
      {"-1/", '/', false, 0, nullptr},
  };
  for (const auto& c : cases) {
    const char* p = c.in;
    // The value 99 shows that a failed parse leaves *v untouched.
    uint32_t v = 99;
    EXPECT_EQ(DlnaParseDecimal(p, c.end, &v), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.in;
      EXPECT_STREQ(p, c.rest) << c.in;
    } else {
      EXPECT_EQ(v, 99u) << c.in;
    }
  }
}

TEST(DlnaHelpers, ThumbnailExtensionAndBoundedCopy) {
  Quiet q;
  // 0 accepts and 1 refuses. The extension after the last dot counts, in any case.
  for (const char* ok : {"/a/b.jpg", "x.JPG", "x.jpeg", "x.Jpe", "x.png"}) EXPECT_EQ(DlnaValidateThumbnailURI(ok), 0) << ok;
  for (const char* bad : {"x.gif", "noext", "x.png.txt", "x."}) EXPECT_EQ(DlnaValidateThumbnailURI(bad), 1) << bad;
  EXPECT_EQ(DlnaValidateThumbnailURI(nullptr), 1);

  // Copies at most n characters plus a terminator; a shorter source is copied whole.
  char* c = NEBStrndup("abcdef", 3);
  EXPECT_STREQ(c, "abc");
  free(c);
  c = NEBStrndup("ab", 10);
  EXPECT_STREQ(c, "ab");
  free(c);
  EXPECT_EQ(NEBStrndup(nullptr, 3), nullptr);
}

TEST(DlnaHelpers, TrimAndEscape) {
  Quiet q;
  struct Trim {
    const char* in;
    size_t size;
    const char* out;
  };
  // Only spaces are trimmed; the tab survives. With size 4, at most three characters fit before
  // the terminator.
  const Trim trims[] = {
      {"  ab c  ", 256, "ab c"}, {"\tx ", 256, "\tx"}, {"    ", 256, ""}, {"abcdef", 4, "abc"}, {"", 8, ""},
  };
  char buf[256];
  for (const Trim& t : trims) {
    EXPECT_EQ(DlnaStringTrim(buf, t.size, t.in), 0);
    EXPECT_STREQ(buf, t.out) << t.in;
  }
  // A null source still writes an empty string.
  EXPECT_EQ(DlnaStringTrim(buf, sizeof buf, nullptr), 0);
  EXPECT_STREQ(buf, "");

  // 'a<b' needs 7 bytes: a buffer of 6 is refused untouched, 7 is enough.
  strcpy(buf, "keep");
  EXPECT_EQ(DlnaConvertSpecialCharacterToXMLFormat(buf, 6, "a<b"), 1);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(DlnaConvertSpecialCharacterToXMLFormat(buf, 7, "a<b"), 0);
  EXPECT_STREQ(buf, "a&lt;b");
  EXPECT_EQ(DlnaConvertSpecialCharacterToXMLFormat(buf, sizeof buf, "'\"&>"), 0);
  EXPECT_STREQ(buf, "&apos;&quot;&amp;&gt;");
  // The multibyte bytes pass through unchanged.
  EXPECT_EQ(DlnaConvertSpecialCharacterToXMLFormat(buf, sizeof buf, "\xe4\xb8\xad"), 0);
  EXPECT_STREQ(buf, "\xe4\xb8\xad");

  // Only "&" is escaped here; "<" and ">" stay as they are.
  char* x = DlnaConvertToXMLFormat("Tom & Jerry <&>");
  EXPECT_STREQ(x, "Tom &amp; Jerry <&amp;>");
  free(x);
  EXPECT_EQ(DlnaConvertToXMLFormat(nullptr), nullptr);
}

TEST(DlnaLog, OwnLevelAndPrefix) {
  int savedDlna = gulLogLevel.load(), savedUpnp = gulUpnpLogLevel;
  // Upnp level 0 hides the engine warning. Dlna level 1 shows the warning but not the info, and
  // level 3 lets the trace through.
  gulUpnpLogLevel = 0;
  gulLogLevel = 1;
  testing::internal::CaptureStdout();
  DlnaLogWarning("warn %d", 5);
  DlnaLogInfo("hidden");
  UpnpLogWarning("engine hidden");
  gulLogLevel = 3;
  DlnaLogTraceMixed("mixed");
  std::string out = testing::internal::GetCapturedStdout();
  // Both levels are restored before the checks, because Quiet saves only one of them.
  gulLogLevel = savedDlna;
  gulUpnpLogLevel = savedUpnp;
  EXPECT_EQ(out.rfind("\n[Dlna_Warning]: [NEBDLNA][TestBody][:", 0), 0u) << out;
  // Each message starts and ends with a newline, so consecutive messages are split by a blank
  // line.
  EXPECT_NE(out.find("]warn 5\n\n[Dlna_Trace]: [NEBDLNA][TestBody][:"), std::string::npos) << out;
  EXPECT_EQ(out.find("hidden"), std::string::npos);
}
