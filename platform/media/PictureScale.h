#pragma once

// Pictures drawn at another size.

#include <optional>

#include "platform/media/Picture.h"

namespace platform::media {

// The picture scaled to exactly width x height (area-averaged when smaller);
// nullopt for an empty picture or size.
std::optional<Picture> scalePicture(const Picture& picture, int width, int height);

}  // namespace platform::media
