/*
 * Answers the phone's own items with pictures. A URL is looked up in a registry of library assets,
 * the matching asset's picture is fetched from the media library and widened from RGB to RGBA, and
 * a music-library URL instead goes by the record's numeric id to the track's artwork, fitted to
 * the asking view. Folders borrow the thumbnail of the image the folder lookup names. Aspect-ratio
 * thumbnails are kept in a small memory cache, filled on first request or when addAssetWithURLSync
 * registers an asset. One mutex guards the registry, the folder lookup and the lazily opened
 * library.
 */
#include "Castora/DLNA/ImageManager/LocalImageProvider.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <future>

#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/DispatchQueue.h"

namespace {

// Null when there is no picture, a side is not positive, or the RGB bytes are fewer than width ×
// height × 3. For example, a 2×1 picture needs 6 RGB bytes and yields 8 RGBA bytes, each alpha
// 255.
ZVImagePtr toImage(const std::optional<platform::media::Picture>& p) {
  if (!p || p->width <= 0 || p->height <= 0) return nullptr;
  auto out = std::make_shared<ZVImage>();
  out->width = p->width;
  out->height = p->height;
  std::size_t pixels = static_cast<std::size_t>(p->width) * static_cast<std::size_t>(p->height);
  if (p->rgb.size() < pixels * 3) return nullptr;
  out->rgba.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    out->rgba[i * 4] = p->rgb[i * 3];
    out->rgba[i * 4 + 1] = p->rgb[i * 3 + 1];
    out->rgba[i * 4 + 2] = p->rgb[i * 3 + 2];
    out->rgba[i * 4 + 3] = 255;
  }
  return out;
}

// Signs are refused because strtoull would otherwise accept "-1" and wrap it to the largest value.
// Trailing characters and overflow (ERANGE) also give nothing, so "0x1F" reads as 31 but "12abc"
// is refused.
std::optional<std::uint64_t> parsePersistentId(const std::string& text) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// An image record with an empty URL counts as no image.
std::optional<std::string> catalogueFolderImage(const std::string& folderId) {
  auto image = DataRetriever(0).getFirstImagebyFolderId(folderId);
  if (!image || image->url().empty()) return std::nullopt;
  return image->url();
}

}  // namespace

std::shared_ptr<LocalImageProvider> LocalImageProvider::getInstence() {
  return platform::AppContext::current()->service<LocalImageProvider>(
      [] { return std::make_shared<LocalImageProvider>(); });
}

// A null library stays unset here and is resolved on first use by library().
LocalImageProvider::LocalImageProvider(std::shared_ptr<platform::media::MediaLibrary> library)
    : library_(std::move(library)), folderImage_(catalogueFolderImage) {}

void LocalImageProvider::setFolderImageLookup(FolderImageLookup lookup) {
  std::lock_guard<std::mutex> g(m_);
  // Passing an empty lookup restores the catalogue default rather than leaving the provider
  // without one.
  folderImage_ = lookup ? std::move(lookup) : FolderImageLookup(catalogueFolderImage);
}

// shared() is called outside the lock so a slow open does not block registry users. If two threads
// race, the first stored library wins, and both return that one.
std::shared_ptr<platform::media::MediaLibrary> LocalImageProvider::library() {
  {
    std::lock_guard<std::mutex> g(m_);
    if (library_) return library_;
  }
  auto shared = platform::media::MediaLibrary::shared();
  std::lock_guard<std::mutex> g(m_);
  if (!library_) library_ = shared;
  return library_;
}

// Merges: URLs already registered take the new asset, and other entries stay; setAssetDictionary
// replaces the whole registry instead.
void LocalImageProvider::addAssetDictionary(const std::map<std::string, platform::media::Asset>& assets) {
  std::lock_guard<std::mutex> g(m_);
  for (const auto& [url, asset] : assets) assetDictionary_[url] = asset;
}

std::map<std::string, platform::media::Asset> LocalImageProvider::assetDictionary() const {
  std::lock_guard<std::mutex> g(m_);
  return assetDictionary_;
}

void LocalImageProvider::setAssetDictionary(std::map<std::string, platform::media::Asset> assets) {
  std::lock_guard<std::mutex> g(m_);
  assetDictionary_ = std::move(assets);
}

// Returns a copy so callers can query the library without holding the mutex.
std::optional<platform::media::Asset> LocalImageProvider::registered(const std::string& url) const {
  std::lock_guard<std::mutex> g(m_);
  auto it = assetDictionary_.find(url);
  if (it == assetDictionary_.end()) return std::nullopt;
  return it->second;
}

bool LocalImageProvider::addAssetWithURLSync(const std::string& url) {
  auto done = std::make_shared<std::promise<bool>>();
  auto answered = done->get_future();
  auto lib = library();
  // The library answers on another thread; the caller waits for that answer.
  platform::DispatchQueue::global(platform::QueuePriority::High).async([this, lib, url, done] {
    bool added = false;
    if (auto asset = lib ? lib->assetForURL(url) : std::nullopt) {
      {
        std::lock_guard<std::mutex> g(m_);
        assetDictionary_[url] = *asset;
      }
      // Cached under the caller's URL, not the asset's own, so getAspectRatioThumbnail(url) finds
      // it later.
      if (auto image = toImage(lib->aspectRatioThumbnail(asset->url))) aspectRatioThumbnailCache_.set(url, image);
      added = true;
    }
    done->set_value(added);
  });
  return answered.get();
}

// The detail is not used; an unregistered URL gives null without opening the library.
ZVImagePtr LocalImageProvider::getAssetsThumbnailByUrl(const std::string& url, const ZVImageOtherInfo*) {
  auto asset = registered(url);
  auto lib = asset ? library() : nullptr;
  return lib ? toImage(lib->thumbnail(asset->url)) : nullptr;
}

// The cache is checked before the registry. Failures are not cached, so a missing picture is asked
// of the library again on each call.
ZVImagePtr LocalImageProvider::getAspectRatioThumbnail(const std::string& url) {
  if (auto cached = aspectRatioThumbnailCache_.get(url)) return cached;
  auto asset = registered(url);
  auto lib = asset ? library() : nullptr;
  if (!lib) return nullptr;
  auto image = toImage(lib->aspectRatioThumbnail(asset->url));
  if (image) aspectRatioThumbnailCache_.set(url, image);
  return image;
}

ZVImagePtr LocalImageProvider::getFullScreenImage(const std::string& url) {
  auto asset = registered(url);
  auto lib = asset ? library() : nullptr;
  return lib ? toImage(lib->fullScreenImage(asset->url)) : nullptr;
}

// With a 300×300 artwork and a 100×50 view, s is min(0.333, 0.167), giving 50×50. The max(1, …)
// keeps each side at least one pixel.
ZVImagePtr LocalImageProvider::getIpodThumbnailByID(const std::string& idText, const ZVImageOtherInfo* detail) {
  auto id = parsePersistentId(idText);
  auto lib = id ? library() : nullptr;
  if (!lib || !lib->musicItem(*id)) return nullptr;
  ZVImagePtr art = toImage(lib->artwork(*id, 0));
  if (!art) return nullptr;
  ZVImageSize size = detail ? detail->size() : ZVImageSize{};
  if (size.width <= 0 || size.height <= 0) return art;
  // Drawn to fit the asking view, keeping the artwork's ratio.
  double s = std::min(size.width / art->width, size.height / art->height);
  int w = std::max(1, static_cast<int>(std::lround(art->width * s)));
  int h = std::max(1, static_cast<int>(std::lround(art->height * s)));
  return scaleImage(*art, w, h);
}

ZVImagePtr LocalImageProvider::getLocalThumbnail(const ImageItemInfo& item, const ZVImageOtherInfo* detail) {
  if (!item.url || item.url->empty()) return nullptr;
  // Music-library items are found by the record's id, not by their URL.
  if (item.url->rfind("ipod-library", 0) == 0) return getIpodThumbnailByID(item.id, detail);
  return getAssetsThumbnailByUrl(*item.url, detail);
}

// Only media and folder items have pictures; any other kind gives null.
ZVImagePtr LocalImageProvider::thumbnail(const ImageItemInfo& item, const ZVImageOtherInfo* detail) {
  if (item.kind == ImageItemInfo::Kind::Media) return getLocalThumbnail(item, detail);
  if (item.kind != ImageItemInfo::Kind::Folder) return nullptr;
  FolderImageLookup lookup;
  {
    std::lock_guard<std::mutex> g(m_);
    lookup = folderImage_;
  }
  // The lookup was copied under the lock and runs outside it, so a slow catalogue query does not
  // hold the mutex.
  auto url = lookup(item.id);
  if (!url) return nullptr;
  // The found URL is wrapped as a local image item so it takes the same media path as a real
  // record.
  ImageItemInfo newest;
  newest.isLocal = true;
  newest.isImage = true;
  newest.url = url;
  return getLocalThumbnail(newest, detail);
}

// The image test sits inside the media branch because an image record is also a media record.
// Empty URL and album-art strings are left unset rather than stored empty.
ImageItemInfo imageItemInfoFor(const DLNAInfo& record) {
  ImageItemInfo info;
  info.isLocal = record.isLocal();
  info.id = record._id();
  if (auto media = dynamic_cast<const DLNAMediaInfo*>(&record)) {
    info.kind = ImageItemInfo::Kind::Media;
    info.isImage = dynamic_cast<const DLNAImageInfo*>(&record) != nullptr;
    if (!media->url().empty()) info.url = media->url();
    if (!media->albumartUri().empty()) info.albumartUri = media->albumartUri();
  } else if (dynamic_cast<const DLNAFolderInfo*>(&record)) {
    info.kind = ImageItemInfo::Kind::Folder;
  } else {
    info.kind = ImageItemInfo::Kind::Other;
  }
  return info;
}
