#pragma once

// Pictures drawn at another size.

#include <optional>

#include "platform/media/Picture.h"

namespace platform::media {

// The picture scaled to exactly width x height (area-averaged when smaller);
// nullopt for an empty picture or size.
std::optional<Picture> scalePicture(const Picture& picture, int width, int height);

// The picture turned and mirrored as an EXIF orientation (1 to 8) says, so it
// shows upright; 5 to 8 swap width and height. Other values leave it as it is.
Picture orientPicture(Picture picture, int orientation);

}  // namespace platform::media
