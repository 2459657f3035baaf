#include "TestHome.h"

static ::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new testhome::Environment);
