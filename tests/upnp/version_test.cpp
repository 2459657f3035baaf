/*
 * Checks that the engine reports its exact product and release string.
 */
#include <gtest/gtest.h>

#include <string>

#include "upnp/api/upnp_version.h"

TEST(EngineVersion, NamesProductAndRelease) {
  EXPECT_EQ(std::string(upnp::EngineVersion()), "ZORVAN_Vesk/Vesk R4.1.0");
}
