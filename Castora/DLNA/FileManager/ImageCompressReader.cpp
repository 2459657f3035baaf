/*
 * Serves a photo's JPEG copy to the media server. The compress URL becomes a push URL and then a
 * library URL, and open() runs the sharing checks before it asks the cache manager for the copy.
 * read and seek then work on the opened file by offset. The copy stays on disk after close; it is
 * deleted only when the manager is told its stream has closed.
 */
#include "Castora/DLNA/FileManager/ImageCompressReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Castora/DLNA/FileManager/ALAssetsLibraryReader.h"
#include "Castora/DLNA/FileManager/ImageCompressCacheManager.h"
#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "Castora/DLNA/Util/Util.h"

ImageCompressReader::ImageCompressReader(const std::string& compressUrl)
    : pushUrl_(Util::getPushURLFromCompressURL(compressUrl)),
      nsurl_(ReaderSupport::libraryURL(pushUrl_, "assets-library:")) {}

ImageCompressReader::~ImageCompressReader() { close(); }

bool ImageCompressReader::open() {
  if (isOpen_) return true;
  if (nsurl_.empty()) return false;
  // The sharing checks come before any re-encoding.
  if (!ReaderSupport::sharingAllows(pushUrl_, nsurl_)) return false;
  // Makes the copy now if it is missing, so the first open of a photo pays for the re-encoding.
  auto path = ImageCompressCacheManager::getInstance()->compressedImage(nsurl_);
  if (!path) return false;
  fileHandle_ = platform::openPrivateFile(*path, O_RDONLY);
  if (!fileHandle_) return false;
  // fstat on the open handle gives the size of exactly the file that will be read.
  struct stat st {};
  if (::fstat(fileHandle_.get(), &st) != 0) {
    fileHandle_.reset();
    return false;
  }
  fileAbsolutePath_ = *path;
  fileSize_ = st.st_size;
  readFileOffset_ = 0;
  isOpen_ = true;
  return true;
}

void ImageCompressReader::close() {
  if (!isOpen_) return;
  isOpen_ = false;
  fileAbsolutePath_.clear();
  fileHandle_.reset();
}

unsigned ImageCompressReader::read(std::uint8_t* buffer, unsigned length) {
  if (!isOpen_ || buffer == nullptr || readFileOffset_ > fileSize_) return kReadError;
  // Reads stop at the end of the file: with 1000 bytes, offset 900 and length 4096, n is 100.
  std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(length, fileSize_ - readFileOffset_));
  std::size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's own position alone, because the offset lives in
    // readFileOffset_. Short reads loop, and a 0 ends the loop early at end of file.
    ssize_t got = ::pread(fileHandle_.get(), buffer + done, n - done, readFileOffset_ + static_cast<off_t>(done));
    if (got < 0) return kReadError;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  readFileOffset_ += static_cast<std::int64_t>(done);
  return static_cast<unsigned>(done);
}

bool ImageCompressReader::seek(std::int64_t offset, int whence) {
  // True means refused and false means moved; DlnaIosFileSeek turns these into 1 and 0.
  if (!isOpen_) return true;
  std::int64_t p = ReaderSupport::seekTarget(readFileOffset_, fileSize_, offset, whence);
  if (p < 0) return true;
  readFileOffset_ = p;
  return false;
}

std::int64_t ImageCompressReader::size() {
  // fileSize_ survives close(), so only the first call opens the reader (and may compress the
  // photo); a reader opened here stays open.
  if (fileSize_ < 0 && !open()) return -1;
  return fileSize_;
}

std::string ImageCompressReader::getExtension() { return ReaderSupport::pathExtension(nsurl_); }

std::string ImageCompressReader::getTitle() { return assetTitle(nsurl_); }
