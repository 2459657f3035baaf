/*
 * Registers one sharetest::Home for the whole test program, before any test runs.
 */
#include "share_support.h"

namespace {
const auto* const gHome = ::testing::AddGlobalTestEnvironment(new sharetest::Home);
}
