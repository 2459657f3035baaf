#pragma once

// Whether a file is a whole picture or movie, read through to its end with
// FFmpeg treating any damage as an error, before it goes into the library.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::media {

enum class MediaKind { None, Picture, Movie };

// What a file is at one moment: which file, how long, when last written. Two
// equal states of a path mean nobody replaced, cut or wrote it in between.
struct FileState {
  std::uint64_t device = 0, inode = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  bool operator==(const FileState&) const = default;
};
// Nullopt when the path is not a regular file.
std::optional<FileState> fileStateOf(const std::filesystem::path& file);

// Whether some process has the file open for writing now (this one too): a
// recording still going on, a copy not finished. The kernel is asked through a
// read lease, which it refuses while any writer holds the file open; where no
// lease can be had (another user's file, a file system without leases) the
// open files of the processes this one may look into are read instead.
bool isOpenForWriting(const std::filesystem::path& file);

struct MediaCheck {
  MediaKind kind = MediaKind::None;
  // Empty for a sound file; else what is wrong with it. BeingWritten: another
  // program holds it open for writing, so what is read may be only a part.
  enum class Problem { None, NotMedia, Damaged, BeingWritten } problem = Problem::NotMedia;
  bool ok() const { return problem == Problem::None; }
  // The file as it was before it was read.
  std::optional<FileState> state;
};

// The kind follows the name's extension (the library's picture and movie
// extensions); the content must then read as that kind: a picture decodes
// without a damaged or missing part, a movie has a video stream and every
// packet up to its end is there and whole, up to the length the container
// declares; a movie that declares no length (a program stream, a transport
// stream) must decode without damage to its end. A file open for writing, from
// before it is read to after, is refused as BeingWritten.
MediaCheck checkMediaFile(const std::filesystem::path& file);

// The library's own reading of an extension (without the dot, any case).
MediaKind mediaKindOfExtension(std::string ext);

}  // namespace platform::media
