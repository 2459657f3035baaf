#pragma once

#include <vector>

#include "tools/uishot/Shots.h"

namespace uishot {
// The remote-control and game screens' pictures.
std::vector<Shot> remoteShots();
}  // namespace uishot
