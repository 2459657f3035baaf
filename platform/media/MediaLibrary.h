#pragma once

// The phone's photo, video and music libraries on Linux: one folder tree.
//
//   ROOT/Photos/...        the camera roll: every photo and video, subfolders
//                          included (group type 16)
//   ROOT/Photos/NAME/...   one album per subfolder of Photos (group type 2); a
//                          photo sits in several albums through links
//   ROOT/Music/...         the songs, at any depth
//
// Every photo, video, album and song keeps a persistent id in an index file
// beside the library (ROOT/.library-index.sqlite), across restarts and renames
// (a moved file keeps its inode). Items are named by URLs of the forms
//   assets-library://asset/asset.EXT?id=ID&ext=EXT
//   ipod-library://item/item.EXT?id=N   (N a 64-bit persistent id)
// and a URL is looked up only through the index, never turned into a path.
//
// Links that leave the root are not followed, nor are linked folders; dot files
// are not part of the library. Changes seen through inotify update the index
// and are posted as kAssetsLibraryChangedNotification and/or
// kMusicLibraryChangedNotification on the default notification centre, from
// the watcher's thread, with the library as object.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/UniqueFd.h"
#include "platform/media/MediaCheck.h"
#include "platform/media/Picture.h"

namespace platform::media {

extern const char* const kAssetsLibraryChangedNotification;  // "AssetsLibraryChangedNotification"
extern const char* const kMusicLibraryChangedNotification;   // "MusicLibraryChangedNotification"

// Group types, as the photo library numbers them.
constexpr int kGroupLibrary = 1;
constexpr int kGroupAlbum = 2;
constexpr int kGroupEvent = 4;
constexpr int kGroupFaces = 8;
constexpr int kGroupSavedPhotos = 16;
constexpr int kGroupAll = 31;

enum class AssetType { Photo, Video };

// What an asset filter lets through.
enum class AssetFilter { All, Photos, Videos };

// Whether the application may read the photo library.
enum class AuthorizationStatus { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

struct Asset {
  std::string id;   // persistent id, 32 upper-case hex digits in 8-4-4-4-12 groups
  std::string url;  // assets-library://asset/asset.EXT?id=ID&ext=EXT
  std::string ext;  // upper-case extension ("JPG")
  AssetType type = AssetType::Photo;
  std::string fileName;  // name of the file in its folder
  std::int64_t size = 0;
  std::int64_t date = 0;   // seconds since 1970 (the file's modification time)
  double duration = -1;    // seconds for a video; -1 (invalid) for a photo
};

struct AssetGroup {
  std::string persistentId;  // "CAMERA-ROLL" for the camera roll, else the album's id
  std::string name;          // "Camera Roll", or the album's folder name
  int type = kGroupAlbum;
  std::vector<std::string> assetIds;  // newest first
};

struct MusicItem {
  std::uint64_t persistentId = 0;
  std::string url;  // ipod-library://item/item.EXT?id=N
  std::string ext;  // lower-case extension
  std::string title;
  std::string artist;
  std::string album;
  std::string dateText;                    // the date tag as written, may be empty
  std::optional<std::int64_t> releaseDate; // seconds since 1970 (UTC) when the tag reads as a date
  double duration = -1;
  bool hasArtwork = false;
  std::int64_t size = 0;
  std::string fileName;
};

// An open file of the library: the bytes of an asset's default
// representation, or of a song.
class Representation {
 public:
  Representation(const Representation&) = delete;
  Representation& operator=(const Representation&) = delete;
  std::int64_t size() const { return size_; }
  const std::string& fileName() const { return fileName_; }
  // Up to `length` bytes at `offset`; 0 at the end, -1 on error.
  long read(std::int64_t offset, std::uint8_t* buffer, std::size_t length) const;

 private:
  friend class MediaLibrary;
  Representation(UniqueFd fd, std::int64_t size, std::string fileName)
      : fd_(std::move(fd)), size_(size), fileName_(std::move(fileName)) {}
  UniqueFd fd_;
  std::int64_t size_;
  std::string fileName_;
};

class MediaLibrary : public std::enable_shared_from_this<MediaLibrary> {
 public:
  struct Options {
    std::filesystem::path root;
    std::filesystem::path index;  // empty: ROOT/.library-index.sqlite
    bool watch = true;            // follow changes through inotify
  };

  // The root of the library the application uses: what setDefaultRoot() set
  // (empty: none), else $CASTORA_LIBRARY, else the application home's
  // "MediaLibrary".
  static void setDefaultRoot(const std::filesystem::path& root);
  static std::filesystem::path defaultRoot();
  // The current application context's library over defaultRoot(), opened on
  // first use (a fresh context opens its own); a root that does not exist yet
  // is first filled with a small sample library made with ffmpeg.
  static std::shared_ptr<MediaLibrary> shared();

  // Opens (and indexes) the library; null when the index cannot be opened.
  static std::shared_ptr<MediaLibrary> open(const Options& options);
  // Makes ROOT/Photos, an album, a video and ROOT/Music with tagged songs.
  static bool makeSampleLibrary(const std::filesystem::path& root);

  // Authorization of the photo library (settable, for tests and hosts).
  static AuthorizationStatus authorizationStatus();
  static void setAuthorizationStatus(AuthorizationStatus status);

  ~MediaLibrary();

  const std::filesystem::path& root() const { return root_; }

  // Walks the folders and brings the index up to date. Answers a mask of what
  // changed: 1 photos or videos, 2 music. When no walk sees every file, or the
  // index cannot be written, the library stays as it was (answers 0).
  int refresh();

  // Saving to the camera roll: a copy of a whole picture or movie goes into
  // ROOT/Photos under `name` (the file's own name when empty; " 2", " 3", ...
  // added before the extension while a name is taken), the index is brought
  // up to date, the change is posted, and the new asset is answered. Nothing is
  // written for a file that is not a whole picture or movie (`check` says why)
  // or that cannot be copied (`error`). Only a file that stays as it was from
  // before its check to after its copy is taken, and, given `expected` (the
  // file as it was when someone looked at it), only one still like that: a
  // file being written, cut or replaced meanwhile is refused (`error`). A file
  // that another program holds open for writing, before or after the copy, is
  // refused too (`check` says BeingWritten).
  struct SaveResult {
    std::optional<Asset> asset;
    MediaCheck check;
    std::string error;
  };
  SaveResult saveToCameraRoll(const std::filesystem::path& file, const std::string& name = {},
                              const std::optional<FileState>& expected = std::nullopt);

  // Groups of the types in `typeMask`: the camera roll first, then the albums
  // by name. Nullopt when access to the photo library is denied.
  std::optional<std::vector<AssetGroup>> groups(int typeMask) const;
  // The assets of a group that pass the filter, newest first.
  std::vector<Asset> assets(const AssetGroup& group, AssetFilter filter) const;
  std::vector<Asset> allAssets(AssetFilter filter) const;
  // Nullopt for a URL of another form, a foreign id or an extension that is not
  // the asset's, and when access is denied.
  std::optional<Asset> assetForURL(const std::string& url) const;

  std::vector<MusicItem> musicItems() const;
  std::optional<MusicItem> musicItem(std::uint64_t persistentId) const;
  std::optional<MusicItem> musicItemForURL(const std::string& url) const;

  // The bytes of an asset (by URL) or a song (by URL); null when unknown.
  std::unique_ptr<Representation> openRepresentation(const std::string& url) const;
  // The file behind a library URL, for decoders that read files (never for
  // URLs of another form).
  std::optional<std::filesystem::path> fileForURL(const std::string& url) const;

  // Pictures: a square thumbnail, a thumbnail keeping the ratio, the full-screen
  // image (fitted to maxSide), and a song's artwork.
  std::optional<Picture> thumbnail(const std::string& assetUrl, int side = 150) const;
  std::optional<Picture> aspectRatioThumbnail(const std::string& assetUrl, int maxSide = 300) const;
  std::optional<Picture> fullScreenImage(const std::string& assetUrl, int maxSide = 1920) const;
  std::vector<std::uint8_t> artworkBytes(std::uint64_t persistentId) const;
  std::optional<Picture> artwork(std::uint64_t persistentId, int maxSide) const;

  struct Counts {
    int photos = 0, videos = 0, songs = 0, groups = 0;
  };
  Counts counts() const;

  // URL forms.
  static std::string assetURL(const std::string& id, const std::string& ext);
  static std::string musicURL(std::uint64_t persistentId, const std::string& ext);
  // The id and ext of an asset URL of the exact form; nullopt otherwise.
  static std::optional<std::pair<std::string, std::string>> parseAssetURL(const std::string& url);
  static std::optional<std::pair<std::uint64_t, std::string>> parseMusicURL(const std::string& url);

 private:
  struct Entry;
  struct Song;
  struct Snapshot;
  class Index;
  // A refresh: the walk of the folders, the index brought up to date kind by
  // kind, then the snapshot readers see built from the rows kept.
  struct Walk;
  class IndexUpdate;
  class SnapshotBuilder;

  explicit MediaLibrary(const Options& options);
  bool startWatching();
  void stopWatching();
  void watchLoop();
  void addWatches(const std::filesystem::path& dir);
  std::shared_ptr<const Snapshot> snapshot() const;
  int keepAsItWas();  // a failed refresh: answers 0
  std::optional<Walk> walkFolders() const;  // nullopt when no walk saw every file
  int publish(std::shared_ptr<const Snapshot> snap);  // answers what changed, as refresh()
  std::optional<std::filesystem::path> assetFile(const std::string& url) const;

  std::filesystem::path root_;
  std::filesystem::path indexPath_;
  std::unique_ptr<Index> index_;
  std::mutex refreshMutex_;  // one walk at a time; guards index_
  mutable std::mutex snapshotMutex_;
  std::shared_ptr<const Snapshot> snapshot_;

  UniqueFd inotifyFd_;
  UniqueFd stopFd_;
  std::map<int, std::filesystem::path> watches_;
  std::thread watcher_;
};

}  // namespace platform::media
