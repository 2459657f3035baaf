#pragma once

// A song of the music library served as a WAV stream: a 44-byte header and
// 16-bit stereo PCM at 11025 samples per second (44100 bytes per second),
// decoded on demand. A byte position p >= 44 stands for (p - 44) / 44100 s.
// A song the phone's decoder refuses is served as its own file, with its own
// extension: the renderer may well play what the phone cannot.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Castora/DLNA/FileManager/IMediaReader.h"

namespace platform::media {
class PcmDecoder;
class Representation;
}

class AudioLibraryReader : public IMediaReader {
 public:
  static constexpr std::int64_t kHeaderSize = 44;
  static constexpr std::int64_t kBytesPerSecond = 44100;

  explicit AudioLibraryReader(const std::string& url);  // initWithUrl:
  ~AudioLibraryReader() override;

  bool open() override;
  void close() override;
  unsigned read(std::uint8_t* buffer, unsigned length) override;
  bool seek(std::int64_t offset, int whence) override;
  std::int64_t size() override;
  std::string getExtension() override { return ownExt_.empty() ? "wav" : ownExt_; }
  std::string getTitle() override;

  // The stream's size for a duration of `value` at time scale `scale`.
  static std::int64_t sizeForDuration(std::int64_t value, std::int64_t scale);
  // The header of a stream of `size` bytes.
  static std::vector<std::uint8_t> header(std::int64_t size);

  // The decoder refused the song: its own bytes are served instead.
  bool servesOwnFile() const { return !ownExt_.empty(); }

 private:
  bool openAt(std::int64_t position);  // open:
  void setOffset(std::int64_t position);

  std::string origUrl_;
  std::string nsurl_;
  std::unique_ptr<platform::media::PcmDecoder> mediaAsset_;
  // The song's own extension and size when the decoder refused it, and its
  // file while open.
  std::string ownExt_;
  std::int64_t ownSize_ = -1;
  std::unique_ptr<platform::media::Representation> ownFile_;
  std::vector<std::uint8_t> currentData_;
  bool isOpen_ = false;
  std::size_t currentBufferOffset_ = 0;
  std::int64_t readFileOffset_ = 0;
};
