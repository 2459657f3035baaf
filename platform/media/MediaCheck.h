#pragma once

// Whether a file is a whole picture or movie, read through to its end with
// FFmpeg treating any damage as an error, before it goes into the library.

#include <filesystem>
#include <string>

namespace platform::media {

enum class MediaKind { None, Picture, Movie };

struct MediaCheck {
  MediaKind kind = MediaKind::None;
  // Empty for a sound file; else what is wrong with it.
  enum class Problem { None, NotMedia, Damaged } problem = Problem::NotMedia;
  bool ok() const { return problem == Problem::None; }
};

// The kind follows the name's extension (the library's picture and movie
// extensions); the content must then read as that kind: a picture decodes
// without a damaged or missing part, a movie has a video stream and every
// packet up to its end is there and whole.
MediaCheck checkMediaFile(const std::filesystem::path& file);

// The library's own reading of an extension (without the dot, any case).
MediaKind mediaKindOfExtension(std::string ext);

}  // namespace platform::media
