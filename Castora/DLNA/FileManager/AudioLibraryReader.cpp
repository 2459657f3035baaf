/*
 * Serves a music-library song either as WAV or as its own file. The constructor tries the PCM
 * decoder. If the decoder refuses the song, the song's own file is used when the library gives a
 * non-empty extension and the file has a non-zero size. On the WAV path, read() takes the 44
 * header bytes from header(size()), then decoder blocks via currentData_/currentBufferOffset_, and
 * pads with zeros up to the declared size. seek() moves readFileOffset_ and restarts the decoder
 * through openAt/setOffset when PCM bytes are involved.
 */
#include "Castora/DLNA/FileManager/AudioLibraryReader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/PcmDecoder.h"

namespace {
void put32(std::vector<std::uint8_t>& h, std::size_t at, std::uint32_t v) {
  // Little-endian: put32(h, at, 44100) writes 0x44 0xAC 0x00 0x00.
  for (int i = 0; i < 4; ++i) h[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put16(std::vector<std::uint8_t>& h, std::size_t at, std::uint16_t v) {
  h[at] = static_cast<std::uint8_t>(v);
  h[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace

AudioLibraryReader::AudioLibraryReader(const std::string& url)
    : origUrl_(url), nsurl_(ReaderSupport::libraryURL(url, "ipod-library:")) {
  if (nsurl_.empty()) return;
  auto library = ReaderSupport::library();
  auto file = library ? library->fileForURL(nsurl_) : std::nullopt;
  if (!file) return;
  mediaAsset_ = platform::media::PcmDecoder::open(*file);
  // The decoder took the song, so ownExt_ stays empty and the WAV path is used.
  if (mediaAsset_) return;
  auto item = library->musicItemForURL(nsurl_);
  std::error_code ec;
  auto bytes = std::filesystem::file_size(*file, ec);
  // With neither a decoder nor its own file, size() is -1 and open() fails in openAt.
  if (!item || item->ext.empty() || ec || bytes == 0) return;
  ownExt_ = item->ext;  // lower-case, as the media server's type table
  ownSize_ = static_cast<std::int64_t>(bytes);
}

AudioLibraryReader::~AudioLibraryReader() { close(); }

std::int64_t AudioLibraryReader::sizeForDuration(std::int64_t value, std::int64_t scale) {
  if (scale <= 0 || value < 0) return -1;
  // value * 44100 overflows only past 6.6 million years at a 1/1 time scale.
  __int128 bytes = static_cast<__int128>(value) * kBytesPerSecond / scale;
  return static_cast<std::int64_t>(bytes) + kHeaderSize;
}

std::vector<std::uint8_t> AudioLibraryReader::header(std::int64_t size) {
  std::vector<std::uint8_t> h(kHeaderSize, 0);
  std::memcpy(h.data(), "RIFF", 4);
  // RIFF chunk size is the total minus 8. The fmt fields follow: format 1 (PCM), 2 channels, 11025
  // Hz, 44100 bytes/s, 4-byte frames, 16 bits. The data size is the total minus 44.
  put32(h, 4, static_cast<std::uint32_t>(size - 8));
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(h, 16, 16);
  put16(h, 20, 1);
  put16(h, 22, 2);
  put32(h, 24, 11025);
  put32(h, 28, 44100);
  put16(h, 32, 4);
  put16(h, 34, 16);
  std::memcpy(h.data() + 36, "data", 4);
  put32(h, 40, static_cast<std::uint32_t>(size - kHeaderSize));
  return h;
}

std::int64_t AudioLibraryReader::size() {
  if (ownFile_) return ownFile_->size();
  if (servesOwnFile()) return ownSize_;
  if (!mediaAsset_) return -1;
  return sizeForDuration(mediaAsset_->durationValue(), mediaAsset_->durationScale());
}

std::string AudioLibraryReader::getTitle() {
  auto library = nsurl_.empty() ? nullptr : ReaderSupport::library();
  auto item = library ? library->musicItemForURL(nsurl_) : std::nullopt;
  return item && !item->title.empty() ? item->title : "unknown";
}

bool AudioLibraryReader::open() {
  // The sharing check and the offset reset run even when already open.
  if (!ReaderSupport::sharingAllows(origUrl_, nsurl_)) return false;
  readFileOffset_ = 0;
  currentBufferOffset_ = 0;
  if (servesOwnFile()) {
    if (isOpen_) return true;
    auto library = ReaderSupport::library();
    ownFile_ = library ? library->openRepresentation(nsurl_) : nullptr;
    isOpen_ = ownFile_ != nullptr;
    return isOpen_;
  }
  return openAt(0);
}

bool AudioLibraryReader::openAt(std::int64_t position) {
  // isOpen_ becomes true only with a decoder, and setOffset can clear it again.
  if (isOpen_) return true;
  currentBufferOffset_ = 0;
  if (mediaAsset_) {
    isOpen_ = true;
    setOffset(position);
  }
  return isOpen_;
}

void AudioLibraryReader::setOffset(std::int64_t position) {
  currentData_.clear();
  currentBufferOffset_ = 0;
  // A position inside the header maps to PCM 0. With 4-byte frames, 1001 gives pcm 957: start at
  // frame 239 and skip 1 byte of the first block.
  std::int64_t pcm = std::max<std::int64_t>(0, position - kHeaderSize);
  // Decoding restarts at the frame holding the position; the bytes of that
  // frame before the position are skipped, so the stream stays aligned.
  if (!mediaAsset_->start(pcm / 4)) {
    // A decoder that cannot start leaves the reader closed, so openAt and seek report failure.
    isOpen_ = false;
    return;
  }
  if (pcm % 4 != 0) {
    currentData_ = mediaAsset_->nextBlock();
    // The min guards against a block shorter than the skip.
    currentBufferOffset_ = std::min<std::size_t>(currentData_.size(), static_cast<std::size_t>(pcm % 4));
  }
}

void AudioLibraryReader::close() {
  // The decoder is kept; the next openAt starts it again at the new position.
  isOpen_ = false;
  ownFile_.reset();
}

bool AudioLibraryReader::seek(std::int64_t offset, int whence) {
  if (servesOwnFile() && !isOpen_) return true;
  std::int64_t p = ReaderSupport::seekTarget(readFileOffset_, size(), offset, whence);
  if (p < 0) return true;
  if (servesOwnFile()) {
    readFileOffset_ = p;
    return false;
  }
  // Inside the header with no PCM delivered yet the decoder is still at the start.
  bool restart = isOpen_ && (p > kHeaderSize || readFileOffset_ > kHeaderSize);
  if (restart) isOpen_ = false;
  readFileOffset_ = p;
  // openAt's success is inverted into seek's NO.
  if (!isOpen_) return !openAt(p);
  return false;
}

unsigned AudioLibraryReader::read(std::uint8_t* buffer, unsigned length) {
  if (!isOpen_ || buffer == nullptr) return kReadError;
  if (ownFile_) {
    long n = ownFile_->read(readFileOffset_, buffer, length);
    if (n < 0) return kReadError;
    readFileOffset_ += n;
    return static_cast<unsigned>(n);
  }
  std::int64_t total = size();
  // The header, PCM and padding total exactly size().
  if (readFileOffset_ >= total) return 0;
  // Never past the declared size; what the decoder does not deliver up to it
  // is silence.
  unsigned n = static_cast<unsigned>(std::min<std::int64_t>(length, total - readFileOffset_));
  unsigned k = 0;
  if (readFileOffset_ < kHeaderSize) {
    auto h = header(total);
    // Offset 40 with 10 requested gives 4 header bytes, then 6 PCM bytes.
    k = static_cast<unsigned>(std::min<std::int64_t>(n, kHeaderSize - readFileOffset_));
    std::memcpy(buffer, h.data() + readFileOffset_, k);
  }
  while (k < n) {
    if (currentBufferOffset_ >= currentData_.size()) {
      currentData_ = mediaAsset_->nextBlock();
      currentBufferOffset_ = 0;
      // Once the decoder is exhausted, the rest is filled with zeros below.
      if (currentData_.empty()) break;
    }
    std::size_t take = std::min<std::size_t>(n - k, currentData_.size() - currentBufferOffset_);
    std::memcpy(buffer + k, currentData_.data() + currentBufferOffset_, take);
    currentBufferOffset_ += take;
    k += static_cast<unsigned>(take);
  }
  if (k < n) std::memset(buffer + k, 0, n - k);
  // Padding counts, so the offset always reaches the declared size.
  readFileOffset_ += n;
  return n;
}
