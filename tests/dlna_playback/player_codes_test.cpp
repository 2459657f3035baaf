/*
 * Checks the player error helpers: a code and its message key give an error value whose domain,
 * code and text come from the localized strings, no value is made without a text, and only some
 * fixed codes have a message key.
 */
#include <gtest/gtest.h>

#include "Castora/DLNA/PlayManager/Player/BasePlayer/MediaPlayDefine.h"
#include "platform/foundation/LocalizedStrings.h"

namespace {

TEST(PlayerCodes, ErrorValueCarriesDomainCodeAndLocalizedText) {
  // Starting and ending with a cleared table means the lookup sees only the text set here, and no
  // other test sees it.
  platform::LocalizedStrings::clear();
  platform::LocalizedStrings::set("SYNC_STATE_FAILED", "state read failed");
  auto key = MediaPlayErrorMessageKey(MediaPlayErrorSyncState);
  ASSERT_TRUE(key);
  auto e = MediaPlayErrorWithKey(MediaPlayErrorSyncState, *key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain, "NSUnderlyingError");
  EXPECT_EQ(e->code, -15);
  EXPECT_EQ(e->localizedDescription(), "state read failed");
  // Without a text there is no error value at all.
  EXPECT_FALSE(MediaPlayErrorMake(-7, std::nullopt));
  platform::LocalizedStrings::clear();
}

TEST(PlayerCodes, MessageKeysOfTheFixedCodes) {
  const std::pair<int, const char*> table[] = {
      {-5, "REMOTE_PLAYER_STOP_ABNORMAL"}, {-13, "SYNC_VOLUME_FAILED"},
      {-14, "SYNC_POSITION_FAILED"},       {-15, "SYNC_STATE_FAILED"},
      {-16, "SHOW_ERROR_FORMAT_VIDEO_MSG"}, {-17, "LOST_CONNECTION_WITH_DMR"}};
  for (auto [code, key] : table) EXPECT_EQ(MediaPlayErrorMessageKey(code), key) << code;
  // These codes lie next to or between the keyed ones and must have no key.
  for (int code : {0, -1, -4, -6, -7, -12, -18}) EXPECT_FALSE(MediaPlayErrorMessageKey(code)) << code;
}

}  // namespace
