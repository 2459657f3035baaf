/*
 * Serves a photo-library item's own bytes. open() checks sharing and gets a platform
 * representation that read() and size() use. close() or destruction releases it. Reads advance
 * readFileOffset_, and seek only moves that offset. size() also works while closed, by asking the
 * library for the asset.
 */
#include "Castora/DLNA/FileManager/ALAssetsLibraryReader.h"

#include <algorithm>

#include "Castora/DLNA/FileManager/ReaderSupport.h"
#include "Castora/DLNA/Util/Util.h"
#include "platform/media/MediaLibrary.h"

ALAssetsLibraryReader::ALAssetsLibraryReader(const std::string& url)
    : origUrl_(url), nsurl_(ReaderSupport::libraryURL(url, "assets-library:")) {}

ALAssetsLibraryReader::~ALAssetsLibraryReader() { close(); }

bool ALAssetsLibraryReader::open() {
  if (isOpen_) return true;
  // A URL the library form could not be made from is refused, and size() reports 0 for it.
  if (nsurl_.empty()) return false;
  // Checked on every open, so sharing withdrawn between connections takes effect.
  if (!ReaderSupport::sharingAllows(origUrl_, nsurl_)) return false;
  auto library = ReaderSupport::library();
  representation_ = library ? library->openRepresentation(nsurl_) : nullptr;
  // An item the library does not know is refused rather than served empty.
  if (!representation_) return false;
  readFileOffset_ = 0;
  isOpen_ = true;
  return true;
}

void ALAssetsLibraryReader::close() {
  if (!isOpen_) return;
  isOpen_ = false;
  representation_.reset();
}

unsigned ALAssetsLibraryReader::read(std::uint8_t* buffer, unsigned length) {
  // An offset past the end is an error; at exactly the end the representation's read decides what
  // is returned.
  if (!isOpen_ || buffer == nullptr || readFileOffset_ > representation_->size()) return kReadError;
  long n = representation_->read(readFileOffset_, buffer, length);
  if (n < 0) return kReadError;
  readFileOffset_ += n;
  return static_cast<unsigned>(n);
}

bool ALAssetsLibraryReader::seek(std::int64_t offset, int whence) {
  // YES means failure, as in IMediaReader: a closed reader or a negative target does not seek.
  if (!isOpen_) return true;
  std::int64_t p = ReaderSupport::seekTarget(readFileOffset_, size(), offset, whence);
  if (p < 0) return true;
  readFileOffset_ = p;
  return false;
}

std::int64_t ALAssetsLibraryReader::size() {
  if (isOpen_) return representation_->size();
  auto library = nsurl_.empty() ? nullptr : ReaderSupport::library();
  auto asset = library ? library->assetForURL(nsurl_) : std::nullopt;
  return asset ? asset->size : 0;
}

std::string ALAssetsLibraryReader::getExtension() { return ReaderSupport::pathExtension(nsurl_); }

std::string ALAssetsLibraryReader::getTitle() { return assetTitle(nsurl_); }

std::string assetTitle(const std::string& libraryUrl) {
  auto library = libraryUrl.empty() ? nullptr : ReaderSupport::library();
  auto asset = library ? library->assetForURL(libraryUrl) : std::nullopt;
  if (!asset) return "Unknown";
  // A photo is titled by its share URL, anything else by its file name.
  if (asset->type == platform::media::AssetType::Photo) return Util::convertAssetURLToShareURL(libraryUrl);
  return asset->fileName;
}
