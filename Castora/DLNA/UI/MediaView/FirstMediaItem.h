#pragma once

// Where a finger presses the first item of a media page: the first photo of
// its grid, or the first of its rows on screen. For what drives the screens
// by touch (the tour, the benchmarks).

#include <memory>
#include <optional>

#include "platform/ui/Geometry.h"

class BaseUIViewController;

std::optional<ui::Point> firstMediaItemPoint(const std::shared_ptr<BaseUIViewController>& page);
