/*
 * Keeps a folder-based library of photos, videos and songs. refresh() walks the root's Photos and
 * Music folders, matches what it finds against the rows of a persisted index so that ids survive
 * edits, moves and renames, and publishes an immutable Snapshot. That snapshot is swapped under a
 * mutex and shared by every reader. Each refresh runs walkFolders, then IndexUpdate inside one
 * index transaction, then SnapshotBuilder and publish, and returns a bit mask of the kinds that
 * changed. An inotify thread batches file events into refreshes and posts notifications, and
 * saveToCameraRoll copies a checked file in before refreshing. The readers parse asset and music
 * URLs and resolve them against the current snapshot.
 */
#include "platform/media/MediaLibrary.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>
#include <unordered_map>

#include "platform/foundation/AppPaths.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/LibraryIndex.h"
#include "platform/media/MediaProbe.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/ThreadsEnd.h"

// Passed to posix_spawnp so that each tool runs with this process's environment, including its
// PATH.
extern char** environ;

namespace platform::media {

// Posted with the library as sender when bit 1 of a refresh mask is set, meaning the photo
// signature changed.
const char* const kAssetsLibraryChangedNotification = "AssetsLibraryChangedNotification";
// Posted when bit 2 of a refresh mask is set, meaning the music signature changed.
const char* const kMusicLibraryChangedNotification = "MusicLibraryChangedNotification";

namespace fs = std::filesystem;
using detail::AlbumRow;
using detail::AssetRow;
using detail::FileStamp;
using detail::SongRow;

namespace {

// Persistent id of the synthetic group that groups() builds from every asset. Unlike the albums,
// it is never stored in the index.
constexpr const char* kCameraRollId = "CAMERA-ROLL";
constexpr const char* kCameraRollName = "Camera Roll";
// Starts with a dot, so the walk, the watcher and the thread-end hook all pass over the index and
// its side files.
constexpr const char* kIndexName = ".library-index.sqlite";

// The process's choices, a lasting object: read by threads up to exit.
struct LibrarySettings {
  std::mutex m;
  fs::path root;
  // Atomic so the readers can check it without taking the mutex. Every process starts Authorized
  // until setAuthorizationStatus changes it.
  std::atomic<int> authorization{static_cast<int>(AuthorizationStatus::Authorized)};
};
LibrarySettings& settings() {
  // The object comes from AppContext::lasting, so threads still running near exit can reach it
  // through settings().
  return AppContext::lasting<LibrarySettings>([] { return new LibrarySettings; });
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

const std::set<std::string>& photoExts() {
  // These lowercase names are compared with extOf's output. mediaKindOfExtension also uses them,
  // so the walk and the import rules agree.
  static const std::set<std::string> e{"jpg", "jpeg", "png", "gif", "bmp", "heic", "webp", "tif", "tiff"};
  return e;
}
const std::set<std::string>& videoExts() {
  static const std::set<std::string> e{"mp4", "mov", "m4v", "3gp", "avi", "mkv", "webm", "mpg", "mpeg"};
  return e;
}
const std::set<std::string>& audioExts() {
  static const std::set<std::string> e{"mp3", "m4a", "aac", "flac", "ogg", "oga", "opus", "wav", "wma", "aif", "aiff", "alac"};
  return e;
}

// Returns the extension without its dot, lowercased: "Beach.JPG" gives "jpg". A name with no
// extension gives "", which matches no set.
std::string extOf(const fs::path& p) {
  std::string e = p.extension().string();
  return e.empty() ? e : lower(e.substr(1));
}

// Follows symlinks (stat, not lstat) and keeps regular files only. The mtime is folded into
// nanoseconds, for example 1600000000 s plus 5 ns gives 1600000000000000005.
std::optional<FileStamp> stampOf(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp f;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.size = st.st_size;
  f.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return f;
}

// Uses lstat, so a symlink to a folder is refused. Only dev and ino are filled, which is all that
// album matching compares.
std::optional<FileStamp> dirStampOf(const fs::path& p) {
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  FileStamp f;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  return f;
}

// A trailing slash is added to base, so "/lib/Photos2/x" is not inside "/lib/Photos". The size
// check also keeps base itself from counting as inside.
bool isInside(const fs::path& child, const fs::path& base) {
  auto b = base.native(), c = child.native();
  if (!b.empty() && b.back() != '/') b += '/';
  return c.size() > b.size() && c.compare(0, b.size(), b) == 0;
}

// Looks only at the last path component, so "/lib/.hidden/x.jpg" is not hidden here. The walk
// prunes the dot folder before it reaches such a file.
bool hidden(const fs::path& p) {
  const std::string& n = p.native();
  size_t slash = n.find_last_of('/');
  size_t first = slash == std::string::npos ? 0 : slash + 1;
  return first < n.size() && n[first] == '.';
}

// The part of `p` below `base`; `p` is known to lie inside it.
std::string below(const fs::path& p, const fs::path& base) {
  const std::string& b = base.native();
  // Skips base plus one separator: base "/lib/Photos" and p "/lib/Photos/Holidays/Beach.jpg" give
  // "Holidays/Beach.jpg". The min() stops substr from throwing when p is shorter.
  size_t skip = b.size() + (b.empty() || b.back() == '/' ? 0 : 1);
  return p.native().substr(std::min(skip, p.native().size()));
}

// What one walk of a media folder found: files by (dev, ino), with the path of
// the real file and, for photos, the albums that hold it.
struct Found {
  // When several links reach one file, this is the smallest real path. That keeps the choice the
  // same from walk to walk.
  std::string rel;  // path of the real file, relative to the walked folder
  FileStamp stamp;
  // Holds the names of direct subfolders of Photos through which the file was reached, whether by
  // its own path or by a link.
  std::set<std::string> albums;
};

struct KeyHash {
  size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
    // Mixes the device and inode numbers into one hash, so hard links and symlinks to the same
    // file fall into one FoundMap slot.
    return std::hash<std::uint64_t>()(k.first * 1000003ULL ^ k.second);
  }
};
using FoundMap = std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Found, KeyHash>;

// Walks `base` (already canonical): regular files, and links to files inside
// `base`; never linked folders, dot entries or anything outside. False when the
// walk stopped early (a folder removed under it, no descriptor left).
bool walk(const fs::path& base, const std::set<std::string>& exts, bool albums, FoundMap& out) {
  std::error_code ec;
  // skip_permission_denied lets unreadable folders be skipped without ending the walk. Any other
  // error sets ec, and the loop then stops with false.
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    // The entry keeps the type the listing gave (d_type): asking is_symlink()
    // and the rest costs no stat, where symlink_status() always makes one.
    fs::file_type type = e.is_symlink(ec)        ? fs::file_type::symlink
                         : e.is_directory(ec)    ? fs::file_type::directory
                         : e.is_regular_file(ec) ? fs::file_type::regular
                                                 : fs::file_type::unknown;
    // Recursion into a dot folder is disabled before continue, so neither the index nor the
    // ".saving-" copies are ever walked.
    if (hidden(e.path())) {
      if (type == fs::file_type::directory) it.disable_recursion_pending();
      continue;
    }
    fs::path real;
    if (type == fs::file_type::symlink) {
      std::error_code cec;
      // A symlink is resolved fully and kept only if its target lies under base. Because base is
      // canonical, the prefix test compares real paths.
      real = fs::canonical(e.path(), cec);
      if (cec || !isInside(real, base)) continue;
    } else if (type == fs::file_type::regular) {
      real = e.path();
    } else {
      continue;
    }
    // Filters on the extension of the real file, not the link's name. A link "x.jpg" to "y.txt" is
    // therefore dropped.
    if (!exts.count(extOf(real))) continue;
    auto stamp = stampOf(real);
    // The file may have been removed or replaced by a non-regular file since it was listed, and is
    // then skipped.
    if (!stamp) continue;
    auto key = std::make_pair(stamp->dev, stamp->ino);
    std::string rel = below(real, base);
    auto [slot, inserted] = out.try_emplace(key);
    // The first sighting sets rel, and a later one replaces it only with a smaller path. For
    // example, "a.jpg" and "Holidays/b.jpg" as hard links keep "Holidays/b.jpg", because 'H' sorts
    // before 'a'.
    if (inserted || rel < slot->second.rel) slot->second.rel = rel;
    slot->second.stamp = *stamp;
    if (albums) {
      // The album comes from where the entry was found, not where its target lives.
      // "Holidays/Sub/x.jpg" joins album "Holidays", while a file directly in Photos has no slash
      // and joins none.
      std::string where = below(e.path(), base);
      size_t slash = where.find('/');
      if (slash != std::string::npos && slash > 0) slot->second.albums.insert(where.substr(0, slash));
    }
  }
  return !ec;
}

// Tags and durations of the files a refresh reads, read on several threads
// before the rows are matched: opening each file with libavformat is most of
// what indexing a large library costs, and the files do not wait on one another.
class Probes {
 public:
  // The calling thread works too. With 20 files and 8 or more cores, (20+7)/8 gives 3 workers, so
  // 2 extra threads are started. With no files, nothing is started.
  void prefetch(std::vector<fs::path> files) {
    std::vector<std::optional<ProbeResult>> results(files.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
      // The atomic counter hands each index to exactly one thread, so every slot of results is
      // written once and without a lock.
      for (size_t i; (i = next++) < files.size();) results[i] = probeMedia(files[i]);
    };
    unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    size_t workers = std::min<size_t>(cores, (files.size() + 7) / 8);
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();
    // Keyed by the path's native string, so get() must be asked with the same joined path
    // (walk_.photos or walk_.music plus rel) to find it.
    for (size_t i = 0; i < files.size(); ++i) done_[files[i].native()] = std::move(results[i]);
  }
  // The prefetched result, else the file read now.
  std::optional<ProbeResult> get(const fs::path& file) const {
    auto it = done_.find(file.native());
    // Returns a copy of the stored optional. A file that was not prefetched is probed on the
    // caller's thread, and nothing is cached.
    return it != done_.end() ? it->second : probeMedia(file);
  }

 private:
  std::unordered_map<std::string, std::optional<ProbeResult>> done_;
};

// Builds 32 uppercase hex digits, the low nibble of each word first, with dashes after digits 8,
// 12, 16 and 20. The 36-character result matches validAssetId.
std::string randomAssetId(std::mt19937_64& rng) {
  static const char* hex = "0123456789ABCDEF";
  std::string id;
  std::uint64_t a = rng(), b = rng();
  for (int i = 0; i < 32; ++i) {
    std::uint64_t word = i < 16 ? a : b;
    id += hex[(word >> ((i % 16) * 4)) & 0xF];
    if (i == 7 || i == 11 || i == 15 || i == 19) id += '-';
  }
  return id;
}

std::optional<std::int64_t> parseDate(const std::string& text) {
  int y = 0, m = 1, d = 1, hh = 0, mm = 0, ss = 0;
  // Requires a four-digit year of at least 1000 at the start. For example "Unknown" or "98" gives
  // nullopt.
  if (text.size() < 4 || std::sscanf(text.c_str(), "%4d", &y) != 1 || y < 1000) return std::nullopt;
  // The second scan keeps whatever it matched before stopping. "2020" stays 2020-01-01 00:00:00,
  // and "2020-05-17 08:30:00" fills every field; the separator may be 'T' or a space.
  std::sscanf(text.c_str(), "%4d-%2d-%2d%*[T ]%2d:%2d:%2d", &y, &m, &d, &hh, &mm, &ss);
  if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = hh;
  tm.tm_min = mm;
  tm.tm_sec = ss;
  // timegm reads the fields as UTC, so the result is seconds since the epoch without any
  // local-time shift.
  return static_cast<std::int64_t>(timegm(&tm));
}

bool validAssetId(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    // Dashes must sit at indexes 8, 13, 18 and 23. Every other character must be a hex digit of
    // either case, because parseAssetURL uppercases the id afterwards.
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? id[i] != '-' : !std::isxdigit(static_cast<unsigned char>(id[i]))) return false;
  }
  return true;
}

bool plainExt(const std::string& ext) {
  // Accepts 1 to 8 letters or digits only, so an extension taken from a URL can hold no '/', '.',
  // '?' or '&'.
  if (ext.empty() || ext.size() > 8) return false;
  return std::all_of(ext.begin(), ext.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

}  // namespace

struct MediaLibrary::Entry {
  // The reader-facing record, whose URL, size and date SnapshotBuilder derives.
  Asset asset;
  // Absolute path under the walked Photos folder, which is built from the canonical root.
  // assetFile and openRepresentation hand it out.
  fs::path file;
};

struct MediaLibrary::Song {
  MusicItem item;
  fs::path file;
};

struct MediaLibrary::Snapshot {
  std::vector<Entry> assets;  // newest first
  // Maps an id to its position in assets, so it is valid only for this snapshot's vector.
  std::unordered_map<std::string, size_t> byId;
  std::vector<AssetGroup> albums;  // by name
  std::vector<Song> songs;         // by title
  std::unordered_map<std::uint64_t, size_t> songById;
  // Each signature concatenates every reader-visible field of its kind. publish compares them to
  // decide which change notification bits to set.
  std::string photoSignature, musicSignature;
};

class MediaLibrary::Index : public detail::LibraryIndex {};

// ---- Representation ----

long Representation::read(std::int64_t offset, std::uint8_t* buffer, std::size_t length) const {
  // Returns -1 for a negative offset or a null buffer, and 0 at or past the size recorded at open
  // or for zero length. Otherwise pread may return fewer bytes than asked.
  if (offset < 0 || buffer == nullptr) return -1;
  if (offset >= size_ || length == 0) return 0;
  ssize_t n = ::pread(fd_.get(), buffer, length, offset);
  return n < 0 ? -1 : static_cast<long>(n);
}

// ---- settings ----

void MediaLibrary::setDefaultRoot(const fs::path& root) {
  std::lock_guard<std::mutex> g(settings().m);
  // Only affects libraries opened afterwards: shared() reads defaultRoot once, when it builds its
  // service.
  settings().root = root;
}

fs::path MediaLibrary::defaultRoot() {
  {
    std::lock_guard<std::mutex> g(settings().m);
    // A root set through setDefaultRoot wins, then the CASTORA_LIBRARY variable when it is
    // non-empty, then MediaLibrary in the home folder.
    if (!settings().root.empty()) return settings().root;
  }
  if (const char* r = std::getenv("CASTORA_LIBRARY"); r && *r) return r;
  return AppPaths::home() / "MediaLibrary";
}

std::shared_ptr<MediaLibrary> MediaLibrary::shared() {
  return AppContext::current()->service<MediaLibrary>([] {
    fs::path root = defaultRoot();
    std::error_code ec;
    // Sample files are made only when the root does not exist at all, so an empty existing folder
    // stays empty. The failure of makeSampleLibrary is ignored.
    if (!fs::exists(root, ec)) makeSampleLibrary(root);
    // Opens with the default index path and watching switched on. It yields nullptr if the index
    // cannot be opened.
    return open(Options{root, {}, true});
  });
}

AuthorizationStatus MediaLibrary::authorizationStatus() {
  return static_cast<AuthorizationStatus>(settings().authorization.load());
}

void MediaLibrary::setAuthorizationStatus(AuthorizationStatus status) {
  settings().authorization = static_cast<int>(status);
}

// ---- sample library ----

namespace {
bool runTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The tool's stdin, stdout and stderr are all sent to /dev/null, so it cannot block on input or
  // write into this process's output.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  // Retries only on EINTR. Success requires a normal exit with status 0, so a tool killed by a
  // signal counts as a failure.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
}  // namespace

bool MediaLibrary::makeSampleLibrary(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root / "Photos" / "Holidays", ec);
  fs::create_directories(root / "Music" / "Sample Artist", ec);
  if (ec) return false;
  const std::vector<std::string> ff = {"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
  auto job = [&](std::vector<std::string> tail) {
    std::vector<std::string> argv = ff;
    argv.insert(argv.end(), tail.begin(), tail.end());
    return runTool(argv);
  };
  bool ok = true;
  // ok &= lets every job run even after one fails. The result is true only if all six exited with
  // 0.
  ok &= job({"-f", "lavfi", "-i", "testsrc=size=640x480", "-frames:v", "1",
             (root / "Photos" / "Sunrise.jpg").string()});
  ok &= job({"-f", "lavfi", "-i", "rgbtestsrc=size=320x240", "-frames:v", "1",
             (root / "Photos" / "Garden.png").string()});
  ok &= job({"-f", "lavfi", "-i", "smptebars=size=800x600", "-frames:v", "1",
             (root / "Photos" / "Holidays" / "Beach.jpg").string()});
  ok &= job({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mpeg4",
             (root / "Photos" / "Holidays" / "Clip.mp4").string()});
  ok &= job({"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:a", "aac",
             "-metadata", "title=Tone A", "-metadata", "artist=Sample Artist", "-metadata",
             "album=Samples", "-metadata", "date=2020",
             (root / "Music" / "Sample Artist" / "Tone A.m4a").string()});
  ok &= job({"-f", "lavfi", "-i", "sine=frequency=880:duration=2", "-c:a", "aac",
             "-metadata", "title=Chime", (root / "Music" / "Chime.m4a").string()});
  return ok;
}

// ---- opening ----

MediaLibrary::MediaLibrary(const Options& options) : root_(options.root) {
  // With no index path given, the index sits in the root under a dot name that the walk skips.
  indexPath_ = options.index.empty() ? root_ / kIndexName : options.index;
}

std::shared_ptr<MediaLibrary> MediaLibrary::open(const Options& options) {
  std::error_code ec;
  // The error is ignored. If the root is still missing, the walk sees no folders and the first
  // snapshot is empty.
  fs::create_directories(options.root, ec);
  std::shared_ptr<MediaLibrary> lib(new MediaLibrary(options));
  auto index = detail::LibraryIndex::open(lib->indexPath_);
  if (!index) return nullptr;
  // The index is owned as an Index, the empty subclass that lets the header name the type.
  lib->index_.reset(static_cast<Index*>(index.release()));
  // The first refresh runs before watching starts, so snapshot_ is set (empty when the walk
  // failed) before any reader or watcher can use it.
  lib->refresh();
  if (options.watch) lib->startWatching();
  return lib;
}

// Stops and joins the watcher thread before members go away, because that thread calls refresh on
// this object.
MediaLibrary::~MediaLibrary() { stopWatching(); }

std::shared_ptr<const MediaLibrary::Snapshot> MediaLibrary::snapshot() const {
  // Only the pointer copy is locked. The caller then reads a snapshot that no later refresh can
  // change.
  std::lock_guard<std::mutex> g(snapshotMutex_);
  return snapshot_;
}

// ---- indexing ----

int MediaLibrary::keepAsItWas() {
  // Readers always find a snapshot, even when the first walk failed.
  std::lock_guard<std::mutex> g(snapshotMutex_);
  // Returns 0 so that the caller posts no notifications. The previous snapshot, if any, stays
  // published.
  if (!snapshot_) snapshot_ = std::make_shared<Snapshot>();
  return 0;
}

// What one complete walk of Photos and Music found.
struct MediaLibrary::Walk {
  fs::path photos, music;
  FoundMap assets, songs;
  // Keyed by folder name with each folder's dev and ino, which lets albums() recognize a renamed
  // folder.
  std::map<std::string, FileStamp> albumDirs;  // the direct subfolders of Photos
};

std::optional<MediaLibrary::Walk> MediaLibrary::walkFolders() const {
  std::error_code ec;
  // A root that cannot be resolved is used as given. A canonical root makes symlink targets
  // comparable with isInside.
  fs::path rootReal = fs::canonical(root_, ec);
  if (ec) rootReal = root_;
  Walk w;
  w.photos = rootReal / "Photos";
  w.music = rootReal / "Music";
  // Photos holds both pictures and videos, so the two sets are merged for that walk. Music is
  // walked with the audio set only.
  std::set<std::string> mediaExts = photoExts();
  mediaExts.insert(videoExts().begin(), videoExts().end());
  // A walk that stopped early did not see every file: the rows it missed would
  // be deleted and their items come back under new ids, breaking shared URLs.
  // A folder removed under a walk is gone by the next one, so the walk is
  // tried again; when none sees everything the library stays as it was.
  for (int attempt = 0; attempt < 3; ++attempt) {
    w.assets.clear();
    w.songs.clear();
    w.albumDirs.clear();
    // Photos and Music must be real folders inside the root.
    bool havePhotos = dirStampOf(w.photos).has_value();
    bool haveMusic = dirStampOf(w.music).has_value();
    bool complete = true;
    // Each call is made before && complete is read, so Music is still walked after Photos came
    // back incomplete.
    if (havePhotos) complete = walk(w.photos, mediaExts, true, w.assets) && complete;
    if (haveMusic) complete = walk(w.music, audioExts(), false, w.songs) && complete;
    if (havePhotos) {
      for (fs::directory_iterator it(w.photos, ec), end; !ec && it != end; it.increment(ec)) {
        // Only folders are stamped: the listing's type spares a stat for every photo.
        std::error_code tec;
        // Symlinked folders and dot folders are not albums. This follows the same rules as the
        // walk.
        if (hidden(it->path()) || it->is_symlink(tec) || !it->is_directory(tec)) continue;
        if (auto s = dirStampOf(it->path())) w.albumDirs[it->path().filename().native()] = *s;
      }
      // A failed listing leaves albumDirs partial. This attempt then counts as incomplete, so old
      // album rows are not deleted.
      if (ec) complete = false;
    }
    if (complete) return w;
  }
  return std::nullopt;
}

// One refresh's writes to the index, kind by kind. A found file keeps the row
// of its path, else the row of the same file moved (same inode, size and
// time), else gets a new id; rows of files that are gone are deleted. The
// matched rows are what the snapshot is built from.
class MediaLibrary::IndexUpdate {
 public:
  IndexUpdate(Index& index, const Walk& walk) : index_(index), walk_(walk) {
    std::random_device rd;
    // Two random_device words are mixed with the time. The seed only has to make new ids unlikely
    // to repeat across runs.
    rng_.seed((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<std::uint64_t>(std::time(nullptr)));
    oldAssets_ = index_.assets();
    for (size_t i = 0; i < oldAssets_.size(); ++i) assetByPath_[oldAssets_[i].path] = i;
    oldSongs_ = index_.songs();
    for (size_t i = 0; i < oldSongs_.size(); ++i) songByPath_[oldSongs_[i].path] = i;
    // Runs inside the constructor, so all slow file reads finish before assets() and songs() start
    // writing to the index.
    prefetchProbes();
  }

  void assets();
  void albums();
  void songs();
  bool stored() const { return stored_; }

  // Each row is paired with its walk entry, which SnapshotBuilder::albums needs for album
  // membership. The pointers point into walk_ and must not outlive it.
  std::vector<std::pair<AssetRow, const Found*>> keptAssets;  // in walk order
  std::map<std::string, AlbumRow> keptAlbums;                 // by name
  std::vector<SongRow> keptSongs;

 private:
  // Every video and song that is new or changed at its path is read up front,
  // on several threads; a moved one is read too and the result left unused.
  void prefetchProbes();
  void readTags(SongRow& row) const;

  Index& index_;
  const Walk& walk_;
  std::mt19937_64 rng_;
  // Starts true and becomes false if any index write fails. refresh then rolls the whole
  // transaction back.
  bool stored_ = true;
  Probes probes_;
  std::vector<AssetRow> oldAssets_;
  std::unordered_map<std::string, size_t> assetByPath_;
  std::vector<SongRow> oldSongs_;
  std::unordered_map<std::string, size_t> songByPath_;
};

void MediaLibrary::IndexUpdate::prefetchProbes() {
  std::vector<fs::path> toRead;
  auto unchanged = [](const auto& rows, const auto& byPath, const Found& f) {
    auto it = byPath.find(f.rel);
    if (it == byPath.end()) return false;
    const FileStamp& old = rows[it->second].stamp;
    // A file is unchanged only when its row at the same rel passes both stamp checks. Anything
    // else (new, moved or edited) is probed, even if the move match later keeps its old duration.
    return old.sameFile(f.stamp) && old.sameContent(f.stamp);
  };
  for (const auto& [key, f] : walk_.assets) {
    // Photos are not probed, because only videos carry a duration.
    if (videoExts().count(extOf(f.rel)) && !unchanged(oldAssets_, assetByPath_, f))
      toRead.push_back(walk_.photos / f.rel);
  }
  for (const auto& [key, f] : walk_.songs) {
    if (!unchanged(oldSongs_, songByPath_, f)) toRead.push_back(walk_.music / f.rel);
  }
  probes_.prefetch(std::move(toRead));
}

void MediaLibrary::IndexUpdate::assets() {
  std::vector<bool> used(oldAssets_.size(), false);
  std::vector<const Found*> unmatched;
  auto duration = [&](const Found& f) {
    auto p = probes_.get(walk_.photos / f.rel);
    return p ? p->duration : -1;
  };
  for (const auto& [key, f] : walk_.assets) {
    auto it = assetByPath_.find(f.rel);
    // Rows are found by path first. A used row is skipped so that no old row is claimed twice.
    if (it == assetByPath_.end() || used[it->second]) {
      unmatched.push_back(&f);
      continue;
    }
    used[it->second] = true;
    AssetRow row = oldAssets_[it->second];
    // An unchanged row is kept without any write to the index. Only a changed file has its stamp
    // and, for a video, its duration stored again.
    bool changed = !row.stamp.sameFile(f.stamp) || !row.stamp.sameContent(f.stamp);
    row.stamp = f.stamp;
    if (changed) {
      if (row.type == 1) row.duration = duration(f);
      // putAsset is evaluated before && stored_, so each write still happens after an earlier one
      // failed.
      stored_ = index_.putAsset(row) && stored_;
    }
    keptAssets.emplace_back(row, &f);
  }
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, size_t, KeyHash> byInode;
  for (size_t i = 0; i < oldAssets_.size(); ++i) {
    // Only rows not claimed by path can be claimed by inode. Two rows sharing an inode leave the
    // later index in the map.
    if (!used[i]) byInode[{oldAssets_[i].stamp.dev, oldAssets_[i].stamp.ino}] = i;
  }
  for (const Found* f : unmatched) {
    AssetRow row;
    auto it = byInode.find({f->stamp.dev, f->stamp.ino});
    // A row counts as a move only when the inode matches and the content stamp is the same. An
    // inode reused by a different file, or a file that is both moved and edited, gets a new id.
    if (it != byInode.end() && !used[it->second] && oldAssets_[it->second].stamp.sameContent(f->stamp)) {
      used[it->second] = true;
      row = oldAssets_[it->second];
    } else {
      row.id = randomAssetId(rng_);
      // The type is fixed when the id is made. A moved row keeps its old type and duration.
      row.type = videoExts().count(extOf(f->rel)) ? 1 : 0;
      if (row.type == 1) row.duration = duration(*f);
    }
    row.path = f->rel;
    row.stamp = f->stamp;
    stored_ = index_.putAsset(row) && stored_;
    keptAssets.emplace_back(row, f);
  }
  for (size_t i = 0; i < oldAssets_.size(); ++i) {
    // Old rows whose files were neither at their path nor found by inode are deleted, which makes
    // their asset URLs stop resolving.
    if (!used[i]) stored_ = index_.deleteAsset(oldAssets_[i].id) && stored_;
  }
}

void MediaLibrary::IndexUpdate::albums() {
  // By name, then a renamed folder (same inode), then new.
  std::vector<AlbumRow> old = index_.albums();
  std::vector<bool> used(old.size(), false);
  for (const auto& [name, stamp] : walk_.albumDirs) {
    for (size_t i = 0; i < old.size(); ++i) {
      if (!used[i] && old[i].name == name) {
        used[i] = true;
        keptAlbums[name] = old[i];
        break;
      }
    }
  }
  for (const auto& [name, stamp] : walk_.albumDirs) {
    if (keptAlbums.count(name)) continue;
    AlbumRow row;
    for (size_t i = 0; i < old.size(); ++i) {
      // Renamed folders are matched by sameFile. A folder stamp holds only dev and ino, so
      // renaming "Trip" to "Trip 2019" keeps the album's persistent id.
      if (!used[i] && old[i].stamp.sameFile(stamp)) {
        used[i] = true;
        row = old[i];
        break;
      }
    }
    if (row.id.empty()) row.id = randomAssetId(rng_);
    row.name = name;
    keptAlbums[name] = row;
  }
  // Every kept album is written with its current stamp on each refresh, so the next rename is
  // matched against the latest inode.
  for (auto& [name, row] : keptAlbums) {
    row.stamp = walk_.albumDirs.at(name);
    stored_ = index_.putAlbum(row) && stored_;
  }
  for (size_t i = 0; i < old.size(); ++i) {
    if (!used[i]) stored_ = index_.deleteAlbum(old[i].id) && stored_;
  }
}

void MediaLibrary::IndexUpdate::readTags(SongRow& row) const {
  auto p = probes_.get(walk_.music / row.path);
  // A file that could not be probed gets empty tags, duration -1 and no artwork. SnapshotBuilder
  // later titles it by its file stem.
  row.title = p ? p->title : "";
  row.artist = p ? p->artist : "";
  row.album = p ? p->album : "";
  row.date = p ? p->date : "";
  row.duration = p ? p->duration : -1;
  row.artwork = p && p->hasArtwork;
}

void MediaLibrary::IndexUpdate::songs() {
  // The same matching as assets; tags are read for new and changed files only.
  std::vector<bool> used(oldSongs_.size(), false);
  std::vector<const Found*> unmatched;
  for (const auto& [key, f] : walk_.songs) {
    auto it = songByPath_.find(f.rel);
    if (it == songByPath_.end() || used[it->second]) {
      unmatched.push_back(&f);
      continue;
    }
    used[it->second] = true;
    SongRow row = oldSongs_[it->second];
    if (!row.stamp.sameFile(f.stamp) || !row.stamp.sameContent(f.stamp)) {
      row.stamp = f.stamp;
      readTags(row);
      stored_ = index_.putSong(row) && stored_;
    }
    keptSongs.push_back(row);
  }
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, size_t, KeyHash> byInode;
  for (size_t i = 0; i < oldSongs_.size(); ++i) {
    if (!used[i]) byInode[{oldSongs_[i].stamp.dev, oldSongs_[i].stamp.ino}] = i;
  }
  // Holds the ids of all old rows, including those about to be deleted, and each new id as it is
  // made, so no two songs in this refresh share an id.
  std::set<std::int64_t> ids;
  for (const auto& s : oldSongs_) ids.insert(s.id);
  for (const Found* f : unmatched) {
    SongRow row;
    auto it = byInode.find({f->stamp.dev, f->stamp.ino});
    bool moved = it != byInode.end() && !used[it->second] && oldSongs_[it->second].stamp.sameContent(f->stamp);
    if (moved) {
      used[it->second] = true;
      row = oldSongs_[it->second];
    } else {
      do {
        // Shifting right by one keeps the id positive when cast to int64. The loop rejects 0,
        // which parseMusicURL refuses, and any id already taken.
        row.id = static_cast<std::int64_t>(rng_() >> 1);
      } while (row.id == 0 || ids.count(row.id));
      ids.insert(row.id);
    }
    row.path = f->rel;
    row.stamp = f->stamp;
    // A moved song keeps its stored tags without being read again. A new song is read, and its
    // probe result was usually prefetched.
    if (!moved) readTags(row);
    stored_ = index_.putSong(row) && stored_;
    keptSongs.push_back(row);
  }
  for (size_t i = 0; i < oldSongs_.size(); ++i) {
    if (!used[i]) stored_ = index_.deleteSong(oldSongs_[i].id) && stored_;
  }
}

// What readers see of the rows a refresh kept: assets newest first, albums by
// name with their members in that order, songs by title, and a signature per
// kind that tells whether the kind changed.
class MediaLibrary::SnapshotBuilder {
 public:
  // The snapshot is private until build hands it out, so it can be filled without a lock.
  explicit SnapshotBuilder(const Walk& walk) : walk_(walk), snap_(std::make_shared<Snapshot>()) {}

  std::shared_ptr<Snapshot> build(const IndexUpdate& update) {
    assets(update.keptAssets);
    albums(update.keptAssets, update.keptAlbums);
    songs(update.keptSongs);
    signatures();
    // snap_ is moved out, so each builder can build only once.
    return std::move(snap_);
  }

 private:
  void assets(const std::vector<std::pair<AssetRow, const Found*>>& rows);
  void albums(const std::vector<std::pair<AssetRow, const Found*>>& rows, const std::map<std::string, AlbumRow>& kept);
  void songs(const std::vector<SongRow>& rows);
  void signatures();

  const Walk& walk_;
  std::shared_ptr<Snapshot> snap_;
};

void MediaLibrary::SnapshotBuilder::assets(const std::vector<std::pair<AssetRow, const Found*>>& rows) {
  for (const auto& [row, f] : rows) {
    Entry e;
    e.file = walk_.photos / row.path;
    std::string ext = extOf(row.path);
    e.asset.id = row.id;
    e.asset.ext = upper(ext);
    e.asset.url = assetURL(row.id, e.asset.ext);
    e.asset.type = row.type == 1 ? AssetType::Video : AssetType::Photo;
    e.asset.fileName = fs::path(row.path).filename().native();
    e.asset.size = row.stamp.size;
    // Dates are shown in whole seconds of the file's modification time, not any date stored inside
    // the media.
    e.asset.date = row.stamp.mtime / 1000000000LL;
    e.asset.duration = row.type == 1 ? row.duration : -1;
    snap_->assets.push_back(std::move(e));
  }
  std::sort(snap_->assets.begin(), snap_->assets.end(), [](const Entry& a, const Entry& b) {
    // Newest first, with ties broken by id. Files written in the same second then keep a fixed
    // order from one refresh to the next.
    return a.asset.date != b.asset.date ? a.asset.date > b.asset.date : a.asset.id < b.asset.id;
  });
  for (size_t i = 0; i < snap_->assets.size(); ++i) snap_->byId[snap_->assets[i].asset.id] = i;
}

void MediaLibrary::SnapshotBuilder::albums(const std::vector<std::pair<AssetRow, const Found*>>& rows,
                                           const std::map<std::string, AlbumRow>& kept) {
  std::unordered_map<std::string, const Found*> foundById;
  for (const auto& [row, f] : rows) foundById[row.id] = f;
  std::map<std::string, std::vector<std::string>> members;
  for (const auto& e : snap_->assets) {
    // Walks the assets already sorted newest first, so each album's members come out newest first
    // too. Every asset in snap_ came from rows, so the lookup always finds it.
    for (const auto& name : foundById[e.asset.id]->albums) members[name].push_back(e.asset.id);
  }
  for (const auto& [name, row] : kept) {
    AssetGroup g;
    g.persistentId = row.id;
    g.name = name;
    g.type = kGroupAlbum;
    // operator[] gives an album whose folder has no media an empty list, so such an album is still
    // listed.
    g.assetIds = members[name];
    snap_->albums.push_back(std::move(g));
  }
}

void MediaLibrary::SnapshotBuilder::songs(const std::vector<SongRow>& rows) {
  for (const auto& row : rows) {
    Song s;
    s.file = walk_.music / row.path;
    s.item.persistentId = static_cast<std::uint64_t>(row.id);
    s.item.ext = extOf(row.path);
    s.item.url = musicURL(s.item.persistentId, s.item.ext);
    // An empty title tag falls back to the file name without its extension, for example "Chime"
    // for "Chime.m4a".
    s.item.title = row.title.empty() ? fs::path(row.path).stem().native() : row.title;
    s.item.artist = row.artist;
    s.item.album = row.album;
    s.item.dateText = row.date;
    s.item.releaseDate = parseDate(row.date);
    s.item.duration = row.duration;
    s.item.hasArtwork = row.artwork;
    s.item.size = row.stamp.size;
    s.item.fileName = fs::path(row.path).filename().native();
    snap_->songs.push_back(std::move(s));
  }
  std::sort(snap_->songs.begin(), snap_->songs.end(), [](const Song& a, const Song& b) {
    return a.item.title != b.item.title ? a.item.title < b.item.title : a.item.persistentId < b.item.persistentId;
  });
  // Must run after the sort, because songById stores positions in the sorted vector.
  for (size_t i = 0; i < snap_->songs.size(); ++i) snap_->songById[snap_->songs[i].item.persistentId] = i;
}

void MediaLibrary::SnapshotBuilder::signatures() {
  for (const auto& e : snap_->assets) {
    // Each line holds the id, size, date in seconds and file name. A change to any of these, or a
    // file added or removed, changes the photo signature.
    snap_->photoSignature += e.asset.id + ':' + std::to_string(e.asset.size) + ':' + std::to_string(e.asset.date) +
                             ':' + e.asset.fileName + '\n';
  }
  for (const auto& g : snap_->albums) {
    // Album lines carry the id, name and ordered member ids, so renaming a folder or moving a file
    // between albums also changes the photo signature.
    snap_->photoSignature += g.persistentId + '=' + g.name;
    for (const auto& id : g.assetIds) snap_->photoSignature += ',' + id;
    snap_->photoSignature += '\n';
  }
  for (const auto& s : snap_->songs) {
    snap_->musicSignature += std::to_string(s.item.persistentId) + ':' + std::to_string(s.item.size) + ':' +
                             s.item.title + ':' + s.item.fileName + '\n';
  }
}

int MediaLibrary::publish(std::shared_ptr<const Snapshot> snap) {
  std::lock_guard<std::mutex> g(snapshotMutex_);
  int mask = 0;
  // With no earlier snapshot, both bits are set. With an earlier one, each bit reflects only its
  // own kind.
  if (!snapshot_ || snapshot_->photoSignature != snap->photoSignature) mask |= 1;
  if (!snapshot_ || snapshot_->musicSignature != snap->musicSignature) mask |= 2;
  snapshot_ = std::move(snap);
  return mask;
}

int MediaLibrary::refresh() {
  // Serializes refreshes from open, the watcher thread and saveToCameraRoll, because each reads
  // and rewrites the whole index.
  std::lock_guard<std::mutex> lock(refreshMutex_);
  std::optional<Walk> walk = walkFolders();
  if (!walk) return keepAsItWas();
  // A failed transaction start is handled like a failed walk: nothing is written and readers keep
  // the old snapshot.
  if (!index_->begin()) return keepAsItWas();
  IndexUpdate update(*index_, *walk);
  update.assets();
  update.albums();
  update.songs();
  // All three kinds succeed or fail together. After a rollback, the index and the published
  // snapshot still agree.
  if (!update.stored() || !index_->commit()) {
    index_->rollback();
    return keepAsItWas();
  }
  // The snapshot is built from the rows just committed and published only after the commit, so a
  // reader never sees an id the index lacks.
  return publish(SnapshotBuilder(*walk).build(update));
}

// Lowercases first, so "JPG" and "jpg" both give Picture. Audio extensions give None.
MediaKind mediaKindOfExtension(std::string ext) {
  ext = lower(std::move(ext));
  if (photoExts().count(ext)) return MediaKind::Picture;
  if (videoExts().count(ext)) return MediaKind::Movie;
  return MediaKind::None;
}

MediaLibrary::SaveResult MediaLibrary::saveToCameraRoll(const fs::path& file, const std::string& name,
                                                        const std::optional<FileState>& expected) {
  SaveResult result;
  result.check = checkMediaFile(file);
  // When the caller passes the state seen at picking time, a replaced or rewritten file is refused
  // before anything is copied.
  if (expected && result.check.state != expected) {
    result.error = "the file changed since it was picked";
    return result;
  }
  if (result.check.problem == MediaCheck::Problem::BeingWritten) {
    result.error = "another program has the file open for writing";
    return result;
  }
  if (!result.check.ok()) return result;
  // Only the last component of the requested name is used, so a name with folders cannot write
  // outside Photos.
  fs::path wanted = fs::path(name.empty() ? file.filename().string() : name).filename();
  if (wanted.empty() || hidden(wanted) || mediaKindOfExtension(extOf(wanted)) != result.check.kind) {
    // An empty name, a dot name, or one whose extension kind differs from the checked content
    // falls back to "Imported" plus the source's own extension. For example, "notes.txt" for a
    // JPEG source "a.jpg" becomes "Imported.jpg".
    wanted = fs::path("Imported" + file.extension().string());
  }
  fs::path photos = root_ / "Photos";
  std::error_code ec;
  fs::create_directories(photos, ec);
  // Written under a dot name the library does not see, then linked under a
  // free name in one step, so that no half copy is ever an asset.
  fs::path temporary = photos / (".saving-" + std::to_string(::getpid()) + "-" + wanted.filename().string());
  // Clears any leftover from an earlier save.
  fs::remove(temporary, ec);
  if (!fs::copy_file(file, temporary, fs::copy_options::overwrite_existing, ec)) {
    result.error = ec ? ec.message() : "copy failed";
    fs::remove(temporary, ec);
    return result;
  }
  // A file still being written (or cut, or replaced) while it was read gives
  // a copy of no one moment of it.
  auto after = fileStateOf(file);
  auto copied = fileStateOf(temporary);
  // The source must still match the state checkMediaFile recorded, and the copy must have the
  // source's size. Otherwise the copy is removed.
  if (!after || after != result.check.state || !copied || copied->size != after->size) {
    result.error = "the file changed while it was copied";
    fs::remove(temporary, ec);
    return result;
  }
  // A writer that opened it meanwhile may not have written yet: size and time
  // alone do not show it.
  if (isOpenForWriting(file)) {
    result.check.problem = MediaCheck::Problem::BeingWritten;
    result.error = "another program has the file open for writing";
    fs::remove(temporary, ec);
    return result;
  }
  fs::path target;
  // Tries "Beach.jpg", then "Beach 2.jpg", "Beach 3.jpg" and so on up to 9999. link() fails with
  // EEXIST instead of replacing a file, so an existing photo is never overwritten.
  for (int n = 1; n < 10000 && target.empty(); ++n) {
    fs::path candidate =
        photos / (n == 1 ? wanted : fs::path(wanted.stem().string() + " " + std::to_string(n) + wanted.extension().string()));
    if (::link(temporary.c_str(), candidate.c_str()) == 0) target = candidate;
    else if (errno != EEXIST) break;
  }
  // Kept before remove, which may change errno. It is reported only when no name could be linked.
  int linkError = errno;
  // The linked name still holds the data, so removing the temporary name only drops the hidden
  // one.
  fs::remove(temporary, ec);
  if (target.empty()) {
    result.error = std::error_code(linkError, std::generic_category()).message();
    return result;
  }
  int mask = refresh();
  // Needs the library to be owned by a shared_ptr, which open() guarantees.
  std::shared_ptr<void> self = shared_from_this();
  if (mask & 1) NotificationCenter::defaultCenter().post(kAssetsLibraryChangedNotification, self);
  fs::path real = fs::weakly_canonical(target, ec);
  for (const auto& e : snapshot()->assets) {
    // The walk resolved links, so the new entry is looked for both by its own path and by its
    // canonical path.
    if (e.file == target || fs::weakly_canonical(e.file, ec) == real) {
      result.asset = e.asset;
      return result;
    }
  }
  result.error = "the library did not take the copy in";
  return result;
}

// ---- reading ----

std::optional<std::vector<AssetGroup>> MediaLibrary::groups(int typeMask) const {
  if (authorizationStatus() == AuthorizationStatus::Denied) return std::nullopt;
  auto snap = snapshot();
  std::vector<AssetGroup> out;
  if (typeMask & kGroupSavedPhotos) {
    AssetGroup roll;
    roll.persistentId = kCameraRollId;
    roll.name = kCameraRollName;
    roll.type = kGroupSavedPhotos;
    // The Camera Roll lists every asset in snapshot order, newest first, and is built afresh on
    // each call.
    for (const auto& e : snap->assets) roll.assetIds.push_back(e.asset.id);
    out.push_back(std::move(roll));
  }
  if (typeMask & kGroupAlbum) {
    for (const auto& g : snap->albums) out.push_back(g);
  }
  return out;
}

std::vector<Asset> MediaLibrary::assets(const AssetGroup& group, AssetFilter filter) const {
  std::vector<Asset> out;
  if (authorizationStatus() == AuthorizationStatus::Denied) return out;
  auto snap = snapshot();
  for (const auto& id : group.assetIds) {
    auto it = snap->byId.find(id);
    // The group may come from an older snapshot. Ids that the current one no longer has are
    // skipped.
    if (it == snap->byId.end()) continue;
    const Asset& a = snap->assets[it->second].asset;
    if (filter == AssetFilter::Photos && a.type != AssetType::Photo) continue;
    if (filter == AssetFilter::Videos && a.type != AssetType::Video) continue;
    out.push_back(a);
  }
  return out;
}

std::vector<Asset> MediaLibrary::allAssets(AssetFilter filter) const {
  std::vector<Asset> out;
  if (authorizationStatus() == AuthorizationStatus::Denied) return out;
  for (const auto& e : snapshot()->assets) {
    if (filter == AssetFilter::Photos && e.asset.type != AssetType::Photo) continue;
    if (filter == AssetFilter::Videos && e.asset.type != AssetType::Video) continue;
    out.push_back(e.asset);
  }
  return out;
}

std::optional<Asset> MediaLibrary::assetForURL(const std::string& url) const {
  if (authorizationStatus() == AuthorizationStatus::Denied) return std::nullopt;
  auto parsed = parseAssetURL(url);
  if (!parsed) return std::nullopt;
  auto snap = snapshot();
  auto it = snap->byId.find(parsed->first);
  if (it == snap->byId.end()) return std::nullopt;
  const Asset& a = snap->assets[it->second].asset;
  // Extensions are compared case-insensitively: an asset stored as "JPG" is found by a URL with
  // "jpg" or "JPG".
  if (upper(parsed->second) != a.ext) return std::nullopt;
  return a;
}

std::optional<fs::path> MediaLibrary::assetFile(const std::string& url) const {
  if (authorizationStatus() == AuthorizationStatus::Denied) return std::nullopt;
  auto parsed = parseAssetURL(url);
  if (!parsed) return std::nullopt;
  auto snap = snapshot();
  auto it = snap->byId.find(parsed->first);
  if (it == snap->byId.end() || upper(parsed->second) != snap->assets[it->second].asset.ext) {
    return std::nullopt;
  }
  return snap->assets[it->second].file;
}

std::vector<MusicItem> MediaLibrary::musicItems() const {
  std::vector<MusicItem> out;
  for (const auto& s : snapshot()->songs) out.push_back(s.item);
  return out;
}

std::optional<MusicItem> MediaLibrary::musicItem(std::uint64_t persistentId) const {
  auto snap = snapshot();
  auto it = snap->songById.find(persistentId);
  if (it == snap->songById.end()) return std::nullopt;
  return snap->songs[it->second].item;
}

std::optional<MusicItem> MediaLibrary::musicItemForURL(const std::string& url) const {
  auto parsed = parseMusicURL(url);
  if (!parsed) return std::nullopt;
  auto item = musicItem(parsed->first);
  // Song extensions are kept lowercase by extOf, so the URL's extension is lowercased before
  // comparing.
  if (!item || lower(parsed->second) != item->ext) return std::nullopt;
  return item;
}

std::optional<fs::path> MediaLibrary::fileForURL(const std::string& url) const {
  // Asset URLs are tried first. A URL that is not an asset URL then goes to the music parser.
  if (auto f = assetFile(url)) return f;
  auto parsed = parseMusicURL(url);
  if (!parsed) return std::nullopt;
  auto snap = snapshot();
  auto it = snap->songById.find(parsed->first);
  if (it == snap->songById.end() || lower(parsed->second) != snap->songs[it->second].item.ext) {
    return std::nullopt;
  }
  return snap->songs[it->second].file;
}

std::unique_ptr<Representation> MediaLibrary::openRepresentation(const std::string& url) const {
  auto file = fileForURL(url);
  if (!file) return nullptr;
  // O_NOFOLLOW refuses a file whose last component is a symlink, and O_CLOEXEC keeps the
  // descriptor out of spawned tools.
  UniqueFd fd(::open(file->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return nullptr;
  struct stat st{};
  // The size comes from fstat on the open descriptor, so it describes the file that read() will
  // use even if the path is replaced later.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::unique_ptr<Representation>(
      new Representation(std::move(fd), st.st_size, file->filename().native()));
}

std::optional<Picture> MediaLibrary::thumbnail(const std::string& assetUrl, int side) const {
  auto file = assetFile(assetUrl);
  if (!file) return std::nullopt;
  return decodePicture(*file, side, Fit::Square);
}

std::optional<Picture> MediaLibrary::aspectRatioThumbnail(const std::string& assetUrl,
                                                          int maxSide) const {
  auto file = assetFile(assetUrl);
  if (!file) return std::nullopt;
  return decodePicture(*file, maxSide, Fit::Inside);
}

std::optional<Picture> MediaLibrary::fullScreenImage(const std::string& assetUrl, int maxSide) const {
  return aspectRatioThumbnail(assetUrl, maxSide);
}

std::vector<std::uint8_t> MediaLibrary::artworkBytes(std::uint64_t persistentId) const {
  auto snap = snapshot();
  auto it = snap->songById.find(persistentId);
  // Returns an empty vector without reading the file when the song is unknown or its probe found
  // no artwork.
  if (it == snap->songById.end() || !snap->songs[it->second].item.hasArtwork) return {};
  return readArtwork(snap->songs[it->second].file);
}

std::optional<Picture> MediaLibrary::artwork(std::uint64_t persistentId, int maxSide) const {
  auto bytes = artworkBytes(persistentId);
  if (bytes.empty()) return std::nullopt;
  return decodePicture(bytes, maxSide, Fit::Inside);
}

MediaLibrary::Counts MediaLibrary::counts() const {
  auto snap = snapshot();
  Counts c;
  for (const auto& e : snap->assets) (e.asset.type == AssetType::Photo ? c.photos : c.videos)++;
  c.songs = static_cast<int>(snap->songs.size());
  // The extra one counts the Camera Roll, which groups() always builds and which is not among the
  // albums.
  c.groups = static_cast<int>(snap->albums.size()) + 1;
  return c;
}

// ---- URL forms ----

std::string MediaLibrary::assetURL(const std::string& id, const std::string& ext) {
  // The extension appears twice, in the path and as ext=. parseAssetURL requires both copies to
  // match, ignoring case.
  return "assets-library://asset/asset." + ext + "?id=" + id + "&ext=" + ext;
}

std::string MediaLibrary::musicURL(std::uint64_t persistentId, const std::string& ext) {
  return "ipod-library://item/item." + ext + "?id=" + std::to_string(persistentId);
}

std::optional<std::pair<std::string, std::string>> MediaLibrary::parseAssetURL(
    const std::string& url) {
  static const std::string prefix = "assets-library://asset/asset.";
  // Uses compare rather than substr, so a URL shorter than the prefix fails without throwing.
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  size_t q = url.find('?', prefix.size());
  if (q == std::string::npos) return std::nullopt;
  std::string pathExt = url.substr(prefix.size(), q - prefix.size());
  std::string id, ext;
  bool haveId = false, haveExt = false;
  size_t pos = q + 1;
  // The loop stops when the last pair has no '&' after it. Using <= makes an empty query after '?'
  // yield one empty pair, which is then rejected.
  while (pos <= url.size()) {
    size_t amp = url.find('&', pos);
    std::string pair = url.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    // Each of id= and ext= must appear exactly once. A repeat or any other parameter falls through
    // to the rejection.
    if (pair.rfind("id=", 0) == 0 && !haveId) {
      id = pair.substr(3);
      haveId = true;
    } else if (pair.rfind("ext=", 0) == 0 && !haveExt) {
      ext = pair.substr(4);
      haveExt = true;
    } else {
      return std::nullopt;
    }
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  if (!haveId || !haveExt || !validAssetId(id) || !plainExt(ext) || upper(pathExt) != upper(ext)) {
    return std::nullopt;
  }
  // The id is uppercased to match randomAssetId's digits. The extension is returned as written,
  // and callers compare it after upper().
  return std::make_pair(upper(id), ext);
}

std::optional<std::pair<std::uint64_t, std::string>> MediaLibrary::parseMusicURL(
    const std::string& url) {
  static const std::string prefix = "ipod-library://item/item.";
  if (url.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  // Music URLs carry exactly one parameter. Everything after "?id=" must be digits.
  size_t q = url.find("?id=", prefix.size());
  if (q == std::string::npos) return std::nullopt;
  std::string ext = url.substr(prefix.size(), q - prefix.size());
  std::string digits = url.substr(q + 4);
  // Twenty digits is the length of the largest 64-bit value. strtoull's ERANGE then rejects longer
  // values such as 99999999999999999999.
  if (!plainExt(ext) || digits.empty() || digits.size() > 20) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  errno = 0;
  unsigned long long n = std::strtoull(digits.c_str(), nullptr, 10);
  // Id 0 is refused. songs() never gives it out.
  if (errno == ERANGE || n == 0) return std::nullopt;
  return std::make_pair(static_cast<std::uint64_t>(n), ext);
}

// ---- change watch ----

void MediaLibrary::addWatches(const fs::path& dir) {
  // IN_DONT_FOLLOW and IN_ONLYDIR stop a watch from landing on a symlink or a file. IN_CLOSE_WRITE
  // and IN_ATTRIB report finished writes and changed times.
  constexpr std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR |
                                 IN_DONT_FOLLOW;
  std::error_code ec;
  if (!dirStampOf(dir)) return;
  // Adding a watch on an inode that already has one returns the same descriptor. Calling this
  // again after each refresh therefore only adds watches for new folders.
  int wd = inotify_add_watch(inotifyFd_.get(), dir.c_str(), mask);
  if (wd >= 0) watches_[wd] = dir;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (hidden(it->path())) {
      // is_directory follows links, so the symlink check keeps recursion from being disabled on a
      // link, which is never recursed into anyway.
      if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
      continue;
    }
    // Symlinked folders get no watch, which matches the walk, which never descends into them.
    if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
    wd = inotify_add_watch(inotifyFd_.get(), it->path().c_str(), mask);
    if (wd >= 0) watches_[wd] = it->path();
  }
}

bool MediaLibrary::startWatching() {
  // The inotify descriptor is non-blocking, so drain() can read until the queue is empty. The
  // eventfd is what stopWatching writes to wake the poll.
  inotifyFd_ = UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  stopFd_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!inotifyFd_ || !stopFd_) {
    stopWatching();
    return false;
  }
  std::error_code ec;
  fs::path rootReal = fs::canonical(root_, ec);
  if (ec) rootReal = root_;
  int wd = inotify_add_watch(inotifyFd_.get(), rootReal.c_str(),
                             IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
  if (wd >= 0) watches_[wd] = rootReal;
  addWatches(rootReal / "Photos");
  addWatches(rootReal / "Music");
  watcher_ = std::thread([this] { watchLoop(); });
  // A library some singleton keeps to the end must not go on watching while
  // the process's statics are destroyed.
  std::weak_ptr<MediaLibrary> weak = weak_from_this();
  // Holds only a weak pointer, so this hook does not keep the library alive. If the library is
  // already gone, there is nothing to stop.
  addThreadEnd([weak](EndDeadline) {
    if (auto lib = weak.lock()) lib->stopWatching();
    return true;
  });
  return true;
}

void MediaLibrary::stopWatching() {
  if (watcher_.joinable()) {
    std::uint64_t one = 1;
    // Any value written to the eventfd makes it readable, which ends the poll in watchLoop. The
    // write's result is not needed.
    [[maybe_unused]] auto n = ::write(stopFd_.get(), &one, sizeof one);
    watcher_.join();
  }
  inotifyFd_.reset();
  stopFd_.reset();
}

void MediaLibrary::watchLoop() {
  alignas(inotify_event) char buf[16384];
  std::error_code ec;
  fs::path rootReal = fs::canonical(root_, ec);
  if (ec) rootReal = root_;
  while (true) {
    pollfd fds[2] = {{inotifyFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request ends the loop before any pending events are handled.
    if (fds[1].revents) return;
    // Gather events until the tree has been quiet for a moment, so that a copy
    // of many files becomes one refresh.
    bool relevant = false;
    auto drain = [&]() {
      while (true) {
        ssize_t n = ::read(inotifyFd_.get(), buf, sizeof buf);
        // On a non-blocking descriptor an empty queue returns -1. That, like end of data, ends
        // this drain.
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
          auto* ev = reinterpret_cast<inotify_event*>(p);
          // Each record is the fixed header plus len bytes of name. Advancing before the checks
          // keeps continue from looping on the same record.
          p += sizeof(inotify_event) + ev->len;
          if (ev->mask & IN_IGNORED) {
            // The kernel dropped this watch because its folder was deleted or unmounted, so the
            // map no longer names it.
            watches_.erase(ev->wd);
            continue;
          }
          std::string name = ev->len ? std::string(ev->name) : std::string();
          if (!name.empty() && name[0] == '.') continue;  // the index, temporary files
          auto w = watches_.find(ev->wd);
          // Events on the root matter only for the Photos and Music folders themselves. Creating
          // the index or any other file beside them causes no refresh.
          if (w != watches_.end() && w->second == rootReal && name != "Photos" && name != "Music") {
            continue;
          }
          relevant = true;
        }
      }
    };
    drain();
    // Each round waits up to 150 ms for more events. Gathering stops after a quiet round, or after
    // at most 20 rounds (about 3 s of steady activity).
    for (int rounds = 0; rounds < 20; ++rounds) {
      pollfd again[2] = {{inotifyFd_.get(), POLLIN, 0}, {stopFd_.get(), POLLIN, 0}};
      int r = ::poll(again, 2, 150);
      if (r > 0 && again[1].revents) return;
      if (r <= 0) break;
      drain();
    }
    // Events that were all for dot names or other root entries are dropped without a refresh.
    if (!relevant) continue;
    // Folders created since the last pass are watched before the refresh, so files added to them
    // later are also reported.
    addWatches(rootReal / "Photos");
    addWatches(rootReal / "Music");
    // Runs on the watcher thread. refreshMutex_ makes it wait for any refresh started by
    // saveToCameraRoll.
    int mask = refresh();
    // The object is not owned: the library's last owner may be stopping this thread.
    std::shared_ptr<void> self(std::shared_ptr<void>(), this);
    if (mask & 1) NotificationCenter::defaultCenter().post(kAssetsLibraryChangedNotification, self);
    if (mask & 2) NotificationCenter::defaultCenter().post(kMusicLibraryChangedNotification, self);
  }
}

}  // namespace platform::media
