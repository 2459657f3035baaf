/*
 * Registers the shared test-home environment with googletest for every test in this binary.
 */
#include "../app_common/TestHome.h"

static ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new testhome::Environment);
