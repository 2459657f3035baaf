/*
 * Registers the readers' shared test environment with gtest at static initialisation.
 */
#include "readers_support.h"

namespace {
[[maybe_unused]] auto* env = ::testing::AddGlobalTestEnvironment(new readertest::Environment);
}
