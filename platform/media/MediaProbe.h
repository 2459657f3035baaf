#pragma once

// What the libraries read from a media file with libavformat: tags, duration
// and embedded artwork.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::media {

struct ProbeResult {
  std::string title;
  std::string artist;
  std::string album;
  std::string date;          // the date tag as written ("2019", "2019-05-03", ...)
  double duration = -1;      // seconds; -1 when unknown
  bool hasAudio = false;
  bool hasVideo = false;
  bool hasArtwork = false;
};

// Nullopt when the file cannot be opened as media.
std::optional<ProbeResult> probeMedia(const std::filesystem::path& file);
// The embedded picture's encoded bytes, empty when there is none.
std::vector<std::uint8_t> readArtwork(const std::filesystem::path& file);

}  // namespace platform::media
