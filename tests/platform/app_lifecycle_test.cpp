/*
 * Checks that each change of application state returns the notice names it posts, in order, and
 * that applicationState reads back the new state afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime/AppLifecycle.h"

using namespace platform;

namespace {

// Moves to from first and discards those notices, so only the from-to transition's notices are
// returned, converted to strings for comparison.
std::vector<std::string> Change(ApplicationState from, ApplicationState to) {
  changeApplicationState(from);
  std::vector<std::string> out;
  for (const char* n : changeApplicationState(to)) out.emplace_back(n);
  return out;
}

}  // namespace

TEST(AppLifecycle, EachChangeBringsItsNoticesInOrderAndTheStateReadsBack) {
  const std::string bg = kApplicationDidEnterBackgroundNotification;
  const std::string fg = kApplicationWillEnterForegroundNotification;
  const std::string active = kApplicationDidBecomeActiveNotification;
  using S = ApplicationState;
  struct Case {
    S from, to;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {S::Active, S::Active, {}},
      {S::Active, S::Inactive, {}},
      {S::Active, S::Background, {bg}},
      {S::Inactive, S::Active, {active}},
      {S::Inactive, S::Background, {bg}},
      {S::Background, S::Inactive, {fg}},
      {S::Background, S::Active, {fg, active}},
      {S::Background, S::Background, {}},
  };
  for (const Case& c : cases) {
    // Labels each case by from*10+to, the two enum values as digits.
    SCOPED_TRACE(static_cast<int>(c.from) * 10 + static_cast<int>(c.to));
    EXPECT_EQ(Change(c.from, c.to), c.notices);
    EXPECT_EQ(applicationState(), c.to);
  }
  // Leaves the state Active for whatever runs next.
  changeApplicationState(S::Active);
}
