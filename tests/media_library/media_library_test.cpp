// The folder-backed library: what a scan of the phone library reads from it.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>

#include "library_test_support.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaLibrary.h"
#include "platform/media/MediaProbe.h"
#include "platform/runtime/AppContext.h"

using namespace platform::media;
using namespace libtest;

namespace {

std::shared_ptr<MediaLibrary> Open(const fs::path& root, bool watch = false) {
  // The middle option is left at its default; only the notification test asks for a watching
  // library.
  return MediaLibrary::open(MediaLibrary::Options{root, {}, watch});
}

// Returns the first group with that name, or nullptr. The pointer is into `groups` and is valid
// only while that vector lives.
const AssetGroup* Group(const std::vector<AssetGroup>& groups, const std::string& name) {
  for (const auto& g : groups)
    if (g.name == name) return &g;
  return nullptr;
}

std::vector<std::string> FileNames(const std::vector<Asset>& assets) {
  std::vector<std::string> names;
  for (const auto& a : assets) names.push_back(a.fileName);
  // Sorted so that comparisons do not depend on the order in which the library lists its assets.
  std::sort(names.begin(), names.end());
  return names;
}

class MediaLibraryTest : public ::testing::Test {
 protected:
  // The authorization status is library-wide, and a test that denies access would otherwise leave
  // it denied for every later test.
  void TearDown() override { MediaLibrary::setAuthorizationStatus(AuthorizationStatus::Authorized); }
  TempTree tree_;
  // Nothing creates this folder up front; the first helper that writes under it makes it.
  fs::path root() const { return tree_.dir / "lib"; }
};

// Expected counts: three photos (a.jpg, b.jpg, c.JPG; the link adds none and notes.txt is
// ignored), one video, and two songs.
TEST_F(MediaLibraryTest, CameraRollAlbumsVideosAndTaggedSongs) {
  WriteJpeg(root() / "Photos/a.jpg", 320, 200);
  WriteJpeg(root() / "Photos/Trip/b.jpg");
  WriteJpeg(root() / "Photos/Trip/Day 2/c.JPG");
  // The relative target is resolved from Photos/Trip, so the link points at Photos/a.jpg.
  fs::create_symlink("../a.jpg", root() / "Photos/Trip/a-link.jpg");
  fs::create_directories(root() / "Photos/Empty");
  ASSERT_TRUE(MakeVideo(root() / "Photos/Trip/clip.mp4", 2));
  WriteJpeg(tree_.dir / "cover.jpg", 40, 40);
  ASSERT_TRUE(MakeSong(root() / "Music/Band/Album/one.mp3", "Song & <One>", "Band", "Album",
                       "2019-05-03", tree_.dir / "cover.jpg"));
  ASSERT_TRUE(MakeSong(root() / "Music/two.mp3", "", "", "", ""));
  std::ofstream(root() / "Music/notes.txt") << "not music";

  auto lib = Open(root());
  ASSERT_TRUE(lib);
  auto c = lib->counts();
  EXPECT_EQ(c.photos, 3);
  EXPECT_EQ(c.videos, 1);
  EXPECT_EQ(c.songs, 2);
  EXPECT_EQ(c.groups, 3);  // camera roll, Empty, Trip

  auto groups = lib->groups(kGroupAll);
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 3u);
  // The camera roll comes first and lists everything under Photos, the video included.
  EXPECT_EQ((*groups)[0].type, kGroupSavedPhotos);
  EXPECT_EQ(FileNames(lib->assets((*groups)[0], AssetFilter::All)),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.JPG", "clip.mp4"}));
  const AssetGroup* trip = Group(*groups, "Trip");
  ASSERT_NE(trip, nullptr);
  EXPECT_EQ(trip->type, kGroupAlbum);
  // The link puts a.jpg into the album as the same asset; nested folders count too.
  EXPECT_EQ(FileNames(lib->assets(*trip, AssetFilter::Photos)),
            (std::vector<std::string>{"a.jpg", "b.jpg", "c.JPG"}));
  auto videos = lib->assets(*trip, AssetFilter::Videos);
  ASSERT_EQ(videos.size(), 1u);
  EXPECT_EQ(videos[0].type, AssetType::Video);
  // The video is encoded as two seconds long; 0.3 s of slack allows for container rounding.
  EXPECT_NEAR(videos[0].duration, 2.0, 0.3);
  EXPECT_EQ(videos[0].ext, "MP4");
  // The URL is built from the asset's id and its extension in upper case.
  EXPECT_EQ(videos[0].url, "assets-library://asset/asset.MP4?id=" + videos[0].id + "&ext=MP4");
  const AssetGroup* empty = Group(*groups, "Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->assetIds.empty());
  EXPECT_EQ(lib->groups(kGroupSavedPhotos)->size(), 1u);
  // Filtering by type: the camera roll alone, then the two folder albums, Empty and Trip.
  EXPECT_EQ(lib->groups(kGroupAlbum)->size(), 2u);

  auto photo = lib->allAssets(AssetFilter::Photos);
  auto a = std::find_if(photo.begin(), photo.end(), [](const Asset& x) { return x.fileName == "a.jpg"; });
  ASSERT_NE(a, photo.end());
  // A photo has no duration and reports -1.
  EXPECT_EQ(a->duration, -1);
  EXPECT_EQ(a->size, static_cast<std::int64_t>(fs::file_size(root() / "Photos/a.jpg")));
  auto thumb = lib->thumbnail(a->url, 100);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 100);
  EXPECT_EQ(thumb->height, 100);
  // a.jpg is 320x200; scaled to a width of 160, its height becomes 160 * 200 / 320 = 100. The
  // square thumbnail above is 100x100 instead.
  auto ratio = lib->aspectRatioThumbnail(a->url, 160);
  ASSERT_TRUE(ratio);
  EXPECT_EQ(ratio->width, 160);
  EXPECT_EQ(ratio->height, 100);
  EXPECT_TRUE(lib->thumbnail(videos[0].url, 64));  // a video's first frame

  auto songs = lib->musicItems();
  ASSERT_EQ(songs.size(), 2u);
  auto one = std::find_if(songs.begin(), songs.end(), [](const MusicItem& m) { return m.artist == "Band"; });
  ASSERT_NE(one, songs.end());
  // Characters that are special in markup are kept exactly as tagged.
  EXPECT_EQ(one->title, "Song & <One>");
  EXPECT_EQ(one->album, "Album");
  EXPECT_EQ(one->dateText, "2019-05-03");
  ASSERT_TRUE(one->releaseDate);
  // The date tag is parsed into a numeric releaseDate, and its text is kept as well.
  EXPECT_EQ(*one->releaseDate, 1556841600);
  EXPECT_NEAR(one->duration, 2.0, 0.3);
  EXPECT_EQ(one->url, "ipod-library://item/item.mp3?id=" + std::to_string(one->persistentId));
  EXPECT_TRUE(one->hasArtwork);
  auto art = lib->artwork(one->persistentId, 0);
  ASSERT_TRUE(art);
  // The artwork is the 40x40 cover JPEG that was embedded in the file.
  EXPECT_EQ(art->width, 40);
  auto two = std::find_if(songs.begin(), songs.end(), [](const MusicItem& m) { return m.artist.empty(); });
  ASSERT_NE(two, songs.end());
  EXPECT_EQ(two->title, "two");  // no title tag: the file's name
  EXPECT_FALSE(two->releaseDate);
  EXPECT_FALSE(two->hasArtwork);
  // A song without artwork gives empty artwork bytes rather than failing.
  EXPECT_TRUE(lib->artworkBytes(two->persistentId).empty());
}

TEST_F(MediaLibraryTest, IdsSurviveRestartsAndRenames) {
  WriteJpeg(root() / "Photos/Album/p.jpg");
  WriteJpeg(root() / "Photos/q.jpg");
  ASSERT_TRUE(MakeSong(root() / "Music/s.mp3", "S", "A", "B", "2001"));
  std::string p, q, album;
  std::uint64_t song = 0;
  {
    auto lib = Open(root());
    // There are exactly two assets, so any name other than p.jpg belongs to q.
    for (const auto& x : lib->allAssets(AssetFilter::All)) (x.fileName == "p.jpg" ? p : q) = x.id;
    auto albums = *lib->groups(kGroupAlbum);
    album = Group(albums, "Album")->persistentId;
    song = lib->musicItems().at(0).persistentId;
  }
  fs::rename(root() / "Photos/Album", root() / "Photos/Renamed");
  fs::rename(root() / "Photos/Renamed/p.jpg", root() / "Photos/Renamed/p2.jpg");
  fs::create_directories(root() / "Music/Moved");
  fs::rename(root() / "Music/s.mp3", root() / "Music/Moved/s.mp3");
  fs::remove(root() / "Photos/q.jpg");
  // Between the two opens: an album and its file are renamed, the song is moved into a new folder,
  // q is removed, and r is new.
  WriteJpeg(root() / "Photos/r.jpg");

  auto lib = Open(root());
  auto all = lib->allAssets(AssetFilter::All);
  ASSERT_EQ(all.size(), 2u);
  for (const auto& x : all) {
    // p keeps its id even though both its folder and its file name changed; r must not reuse
    // either old id.
    if (x.fileName == "p2.jpg") EXPECT_EQ(x.id, p);
    else EXPECT_TRUE(x.id != p && x.id != q) << "a new file takes a new id";
  }
  auto albums = *lib->groups(kGroupAlbum);
  auto renamed = Group(albums, "Renamed");
  ASSERT_NE(renamed, nullptr);
  // The album's persistentId follows the folder through its rename.
  EXPECT_EQ(renamed->persistentId, album);
  ASSERT_EQ(lib->musicItems().size(), 1u);
  // The song keeps its persistentId after moving to another folder.
  EXPECT_EQ(lib->musicItems()[0].persistentId, song);
  EXPECT_EQ(lib->musicItems()[0].title, "S");
  // The removed file's URL answers nothing.
  EXPECT_FALSE(lib->assetForURL(MediaLibrary::assetURL(q, "JPG")));
}

// A walk that cannot open every folder (here: no descriptor left for the deeper
// ones, as when a folder goes away under it) must not drop what it did not
// reach: those items would come back under new ids and shared URLs would break.
TEST_F(MediaLibraryTest, ARefreshThatCannotSeeEveryFolderKeepsTheLibrary) {
  WriteJpeg(root() / "Photos/top.jpg");
  WriteJpeg(root() / "Photos/A/B/C/D/E/deep.jpg");
  ASSERT_TRUE(MakeSong(root() / "Music/A/B/C/D/E/deep.mp3", "Deep", "", "", ""));
  auto lib = Open(root());
  ASSERT_TRUE(lib);
  auto before = lib->allAssets(AssetFilter::All);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(lib->musicItems().size(), 1u);
  const std::uint64_t song = lib->musicItems()[0].persistentId;

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  std::size_t open = 0;
  // The count is taken from /proc/self/fd, which lists the descriptors open at this moment.
  for (auto it = fs::directory_iterator("/proc/self/fd"); it != fs::directory_iterator(); ++it) ++open;
  rlimit tight = saved;
  // Only the soft limit is lowered; the hard limit stays, so the saved value can be restored
  // later.
  tight.rlim_cur = open + 2;  // Photos and one level below it, no deeper
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  int mask = lib->refresh();
  auto during = lib->allAssets(AssetFilter::All);
  auto songsDuring = lib->musicItems();
  // The limit is restored before any check, so a failing expectation still leaves descriptors for
  // the rest of the run.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  // A refresh that could not read every folder reports no change and keeps both the deeper photo
  // and the song.
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(during.size(), 2u);
  EXPECT_EQ(songsDuring.size(), 1u);

  // Once every folder can be read again, nothing changed and ids are kept.
  EXPECT_EQ(lib->refresh(), 0);
  auto after = lib->allAssets(AssetFilter::All);
  ASSERT_EQ(after.size(), 2u);
  // Every id from the first open must still be there after both refreshes.
  for (const auto& a : before) {
    EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const Asset& b) { return b.id == a.id; }))
        << a.fileName << " took a new id";
  }
  ASSERT_EQ(lib->musicItems().size(), 1u);
  EXPECT_EQ(lib->musicItems()[0].persistentId, song);
}

TEST_F(MediaLibraryTest, UrlsAreLookedUpOnlyThroughTheIndex) {
  WriteJpeg(root() / "Photos/p.jpg");
  ASSERT_TRUE(MakeSong(root() / "Music/s.mp3", "S", "A", "B", ""));
  // This file sits at the root, outside Photos and Music, and is not valid JPEG data, so no asset
  // refers to it.
  std::ofstream(root() / "secret.jpg") << "secret";
  auto lib = Open(root());
  Asset p = lib->allAssets(AssetFilter::All).at(0);
  MusicItem s = lib->musicItems().at(0);
  ASSERT_TRUE(lib->assetForURL(p.url));
  ASSERT_TRUE(lib->musicItemForURL(s.url));

  const std::string good = p.id;
  // Each entry must fail all four lookups: ids that are not in the index, extensions that differ
  // from the asset's or from each other, path pieces, extra or missing query parts, plain paths
  // and file URLs, an id too large for 64 bits, the wrong song extension, another scheme, and the
  // empty string.
  const std::vector<std::string> refused = {
      "assets-library://asset/asset.JPG?id=00000000-0000-0000-0000-000000000000&ext=JPG",
      "assets-library://asset/asset.PNG?id=" + good + "&ext=PNG",   // not its extension
      "assets-library://asset/asset.JPG?id=" + good + "&ext=PNG",   // forms disagree
      "assets-library://asset/asset.JPG?id=../../secret&ext=JPG",
      "assets-library://asset/../asset.JPG?id=" + good + "&ext=JPG",
      "assets-library://asset/asset.JPG?id=" + good + "&ext=JPG&path=/etc/passwd",
      "assets-library://asset/asset.JPG?id=" + good,
      "file://" + (root() / "Photos/p.jpg").string(),
      (root() / "Photos/p.jpg").string(),
      "ipod-library://item/item.mp3?id=1",
      "ipod-library://item/item.mp3?id=" + std::to_string(s.persistentId) + "/../x",
      "ipod-library://item/item.mp3?id=99999999999999999999999",
      "ipod-library://item/item.wav?id=" + std::to_string(s.persistentId),
      "http://example.invalid/asset.JPG?id=" + good + "&ext=JPG",
      "",
  };
  for (const auto& url : refused) {
    EXPECT_FALSE(lib->assetForURL(url)) << url;
    EXPECT_FALSE(lib->musicItemForURL(url)) << url;
    EXPECT_FALSE(lib->fileForURL(url)) << url;
    EXPECT_FALSE(lib->openRepresentation(url)) << url;
  }

  // Representation bytes are the file's own, read at any offset.
  auto rep = lib->openRepresentation(p.url);
  ASSERT_TRUE(rep);
  std::string bytes = ReadAll(root() / "Photos/p.jpg");
  ASSERT_EQ(rep->size(), static_cast<std::int64_t>(bytes.size()));
  std::vector<std::uint8_t> buf(bytes.size() + 10);
  // A buffer larger than the file gets the file's size back, not the buffer's.
  EXPECT_EQ(rep->read(0, buf.data(), buf.size()), static_cast<long>(bytes.size()));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<long>(bytes.size())), bytes);
  EXPECT_EQ(rep->read(10, buf.data(), 5), 5);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 5), bytes.substr(10, 5));
  // Reading at the end gives 0 bytes; a negative offset gives -1.
  EXPECT_EQ(rep->read(rep->size(), buf.data(), 5), 0);
  EXPECT_EQ(rep->read(-1, buf.data(), 5), -1);
  auto song = lib->openRepresentation(s.url);
  ASSERT_TRUE(song);
  // A song's representation is as large as the size the index reports for it.
  EXPECT_EQ(song->size(), s.size);
}

TEST_F(MediaLibraryTest, LinksLeavingTheRootAndHostileNames) {
  WriteJpeg(tree_.dir / "outside/o.jpg");
  fs::create_directories(root() / "Photos");
  // A file link and a folder link that leave the root, a link to a system file, and a link back to
  // Photos itself.
  fs::create_symlink(tree_.dir / "outside/o.jpg", root() / "Photos/escape.jpg");
  fs::create_symlink(tree_.dir / "outside", root() / "Photos/EscapeAlbum");
  fs::create_symlink("/etc/passwd", root() / "Photos/passwd.jpg");
  fs::create_symlink(root() / "Photos", root() / "Photos/Loop");  // a cycle, not followed
  // A file in a dot folder; the expected list below leaves it out.
  WriteJpeg(root() / "Photos/.hidden/h.jpg");
  // A newline, quotes, bytes that are not valid UTF-8, and non-ASCII text: each of these files
  // must be indexed, opened at its reported size, and thumbnailed.
  const std::vector<std::string> names = {"new\nline.jpg", "quote\"d 'x'.jpg", "bad\xff\xfe.jpg",
                                          "中文.jpg"};
  for (const auto& n : names) WriteJpeg(root() / "Photos" / n);

  auto lib = Open(root());
  auto all = lib->allAssets(AssetFilter::All);
  std::vector<std::string> expect = names;
  std::sort(expect.begin(), expect.end());
  // Only the four named files are expected, so every link and the hidden folder are skipped.
  EXPECT_EQ(FileNames(all), expect);
  for (const auto& a : all) {
    auto rep = lib->openRepresentation(a.url);
    ASSERT_TRUE(rep) << a.fileName;
    EXPECT_EQ(rep->size(), a.size);
    EXPECT_TRUE(lib->thumbnail(a.url, 32));
  }
  EXPECT_EQ(lib->groups(kGroupAlbum)->size(), 0u) << "linked folders are no albums";
}

TEST_F(MediaLibraryTest, ChangesArePostedAsLibraryNotifications) {
  WriteJpeg(root() / "Photos/p.jpg");
  fs::create_directories(root() / "Music");
  // Opened with watching on, so changes on disk are noticed without calling refresh.
  auto lib = Open(root(), true);
  Counter photos, music;
  // Serves only as the observer's identity; both registrations are removed together through it at
  // the end.
  auto observer = std::make_shared<int>(0);
  auto& center = platform::NotificationCenter::defaultCenter();
  center.addObserver(observer, kAssetsLibraryChangedNotification,
                     [&](const platform::Notification&) { photos.Hit(); }, lib.get());
  center.addObserver(observer, kMusicLibraryChangedNotification,
                     [&](const platform::Notification&) { music.Hit(); }, lib.get());

  // A folder and its file may arrive as one change or as two: wait for the
  // library to show both, looking again at every notice.
  WriteJpeg(root() / "Photos/New Album/n.jpg");
  // Checked on every photo notice and bounded to 60 s.
  ASSERT_TRUE(photos.WaitUntil([&] { return lib->counts().photos == 2; }, 60000));
  EXPECT_EQ(lib->groups(kGroupAlbum)->size(), 1u);
  // A file in the new folder is seen too: its watch was added.
  WriteJpeg(root() / "Photos/New Album/m.jpg");
  ASSERT_TRUE(photos.WaitUntil([&] { return lib->counts().photos == 3; }, 60000));
  // Photo changes must post no music notice.
  EXPECT_EQ(music.Count(), 0);

  ASSERT_TRUE(MakeSong(tree_.dir / "s.mp3", "S", "A", "B", ""));
  // The song is made outside the root and then renamed in, so the watched folder sees the file
  // appear complete rather than while ffmpeg is still writing it.
  fs::rename(tree_.dir / "s.mp3", root() / "Music/s.mp3");
  ASSERT_TRUE(music.WaitUntil([&] { return lib->counts().songs == 1; }, 60000));
  EXPECT_GE(music.Count(), 1);
  center.removeObserver(observer.get());
}

TEST_F(MediaLibraryTest, DeniedAccessHidesPhotosButNotMusic) {
  WriteJpeg(root() / "Photos/p.jpg");
  ASSERT_TRUE(MakeSong(root() / "Music/s.mp3", "S", "A", "B", ""));
  auto lib = Open(root());
  std::string url = lib->allAssets(AssetFilter::All).at(0).url;
  MediaLibrary::setAuthorizationStatus(AuthorizationStatus::Denied);
  EXPECT_EQ(MediaLibrary::authorizationStatus(), AuthorizationStatus::Denied);
  // Once access is denied, groups returns nothing, and URL lookups and opens fail even for an
  // asset that was found earlier.
  EXPECT_FALSE(lib->groups(kGroupAll));
  EXPECT_FALSE(lib->assetForURL(url));
  EXPECT_FALSE(lib->openRepresentation(url));
  // Music stays readable.
  EXPECT_EQ(lib->musicItems().size(), 1u);
  MediaLibrary::setAuthorizationStatus(AuthorizationStatus::NotDetermined);
  EXPECT_TRUE(lib->groups(kGroupAll)) << "only a denial closes the library";
}

// The shared library is the application context's: a fresh context opens
// its own over the same root, and its library goes with it.
TEST_F(MediaLibraryTest, SharedLibraryStartsWithASampleLibrary) {
  // Nothing has been written under root(), so the counts below are those of what shared() itself
  // sets up there.
  MediaLibrary::setDefaultRoot(root());
  std::weak_ptr<MediaLibrary> first;
  {
    platform::AppContext::Scope context;
    auto lib = MediaLibrary::shared();
    ASSERT_TRUE(lib);
    // Within one context, every call returns the same instance.
    EXPECT_EQ(lib, MediaLibrary::shared());
    auto c = lib->counts();
    EXPECT_EQ(c.photos, 3);
    EXPECT_EQ(c.videos, 1);
    EXPECT_EQ(c.songs, 2);
    EXPECT_EQ(c.groups, 2);
    first = lib;
    // A nested context gets a library of its own, reading the same folder.
    platform::AppContext::Scope fresh;
    auto second = MediaLibrary::shared();
    ASSERT_TRUE(second);
    EXPECT_NE(second, lib);
    EXPECT_EQ(second->counts().photos, 3);
  }
  // Once both contexts have ended, the first library has been freed; no other owner kept it alive.
  EXPECT_TRUE(first.expired());
  // Clears the default root so that later tests do not open this folder.
  MediaLibrary::setDefaultRoot({});
}

}  // namespace

// The files a refresh reads are read on several threads: every song and video
// must still carry what its own file says, whichever thread read it, on the
// first index and after files change under the same names.
TEST_F(MediaLibraryTest, EachItemCarriesWhatItsOwnFileSays) {
  // Song n differs in pitch (300 + 40 * n Hz), length (1 + n % 4 seconds), and tags; for example,
  // n = 5 gives 500 Hz, 2 s, and "Album 2".
  auto song = [&](const fs::path& file, int n) {
    fs::create_directories(file.parent_path());
    return libtest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                "sine=frequency=" + std::to_string(300 + 40 * n) + ":duration=" + std::to_string(1 + n % 4),
                "-c:a", "libmp3lame", "-metadata", "title=Song " + std::to_string(n), "-metadata",
                "artist=Artist " + std::to_string(n), "-metadata", "album=Album " + std::to_string(n % 3),
                "-metadata", "date=20" + std::to_string(10 + n), file.string()});
  };
  fs::path seeds = tree_.dir / "seeds";
  for (int n = 0; n < 6; ++n) ASSERT_TRUE(song(seeds / ("s" + std::to_string(n) + ".mp3"), n));
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(MakeVideo(seeds / ("v" + std::to_string(n) + ".mp4"), n + 1));
  for (int copy = 0; copy < 3; ++copy) {
    for (int n = 0; n < 6; ++n) {
      // Names are rotated by copy: in Folder 1, s0 becomes t1 and s5 becomes t0. The same name
      // therefore holds different content in each folder, so an item whose data comes from the
      // wrong file shows up.
      fs::path to = root() / "Music" / ("Folder " + std::to_string(copy)) / ("t" + std::to_string((n + copy) % 6) + ".mp3");
      fs::create_directories(to.parent_path());
      fs::copy_file(seeds / ("s" + std::to_string(n) + ".mp3"), to);
    }
    for (int n = 0; n < 3; ++n) {
      fs::path to = root() / "Photos" / ("Album " + std::to_string(copy)) / ("m" + std::to_string((n + copy) % 3) + ".mp4");
      fs::create_directories(to.parent_path());
      fs::copy_file(seeds / ("v" + std::to_string(n) + ".mp4"), to);
    }
  }
  // An unreadable file still counts as a song, which makes 3 * 6 + 1 = 19. check expects it titled
  // by its stem, with empty tags and a duration of -1.
  std::ofstream(root() / "Music/broken.mp3") << "not an mp3 at all";

  // Each item is compared with a fresh probe of the very file its URL resolves to.
  auto check = [&](MediaLibrary& lib, size_t songs) {
    auto items = lib.musicItems();
    ASSERT_EQ(items.size(), songs);
    for (const auto& item : items) {
      auto file = lib.fileForURL(item.url);
      ASSERT_TRUE(file);
      auto probe = probeMedia(*file);
      std::string stem = file->stem().string();
      EXPECT_EQ(item.title, probe && !probe->title.empty() ? probe->title : stem) << *file;
      EXPECT_EQ(item.artist, probe ? probe->artist : "") << *file;
      EXPECT_EQ(item.album, probe ? probe->album : "") << *file;
      EXPECT_EQ(item.dateText, probe ? probe->date : "") << *file;
      EXPECT_EQ(item.duration, probe ? probe->duration : -1) << *file;
    }
    auto videos = lib.allAssets(AssetFilter::Videos);
    // Three videos in each of three albums.
    ASSERT_EQ(videos.size(), 9u);
    for (const auto& v : videos) {
      auto file = lib.fileForURL(v.url);
      ASSERT_TRUE(file);
      auto probe = probeMedia(*file);
      ASSERT_TRUE(probe);
      EXPECT_EQ(v.duration, probe->duration) << *file;
    }
  };
  auto lib = Open(root());
  ASSERT_TRUE(lib);
  check(*lib, 19);
  // Files changed in place are read again; the others keep their rows.
  for (int copy = 0; copy < 3; ++copy) {
    fs::path to = root() / "Music" / ("Folder " + std::to_string(copy)) / "t0.mp3";
    fs::remove(to);
    // In place of t0 in each folder: songs 6 to 8, new in both content and length; each m0 becomes
    // a video of 4 to 6 seconds.
    ASSERT_TRUE(song(to, 6 + copy));
    fs::path clip = root() / "Photos" / ("Album " + std::to_string(copy)) / "m0.mp4";
    fs::remove(clip);
    ASSERT_TRUE(MakeVideo(clip, 4 + copy));
  }
  // The refresh is expected to return 3 after the replacements.
  EXPECT_EQ(lib->refresh(), 3);
  check(*lib, 19);
}

namespace {

// Mean and spread of all channels of a picture, 0 (black) to 255.
struct Shades {
  double mean = 0, spread = 0;
};

Shades ShadesOf(const Picture& p) {
  Shades s;
  // An empty picture gives a mean and spread of 0.
  if (p.rgb.empty()) return s;
  for (auto v : p.rgb) s.mean += v;
  s.mean /= static_cast<double>(p.rgb.size());
  for (auto v : p.rgb) s.spread += (v - s.mean) * (v - s.mean);
  // The spread is the population standard deviation of all channel values.
  s.spread = std::sqrt(s.spread / static_cast<double>(p.rgb.size()));
  return s;
}

// Mean difference of each channel of two pictures of one size.
double MeanDifference(const Picture& a, const Picture& b) {
  // Pictures of different sizes, or empty ones, get 255, the largest possible difference, so they
  // fail any threshold.
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 255;
  double sum = 0;
  // Both channel values are promoted to int, so their difference can be negative before abs is
  // taken.
  for (std::size_t i = 0; i < a.rgb.size(); ++i) sum += std::abs(a.rgb[i] - b.rgb[i]);
  return sum / static_cast<double>(a.rgb.size());
}

}  // namespace

// MPEG program streams name their streams only as packets come and declare
// no length: their first frame must still come, as an MP4's does, from the
// file, from its bytes and as the library's thumbnail, and look like the
// MP4's picture of the same pattern.
TEST_F(MediaLibraryTest, AProgramStreamHasThePictureOfItsFirstFrame) {
  auto encode = [&](const fs::path& out, std::vector<std::string> codec) {
    fs::create_directories(out.parent_path());
    // Each clip is 3 seconds of the test pattern at 160x120 and 25 frames per second; the codec
    // and format options follow it.
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=160x120:rate=25:duration=3"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(out.string());
    return libtest::Run(argv);
  };
  const fs::path control = root() / "Photos/control.mp4";
  ASSERT_TRUE(encode(control, {"-c:v", "mpeg4", "-q:v", "2"}));
  struct Case {
    const char* name;
    std::vector<std::string> codec;
  } cases[] = {
      {"mpeg2.mpg", {"-c:v", "mpeg2video", "-q:v", "2", "-f", "mpeg"}},
      {"mpeg1.mpg", {"-c:v", "mpeg1video", "-q:v", "2", "-f", "mpeg"}},
      {"sound.mpeg", {"-f", "lavfi", "-i", "sine=duration=3", "-c:v", "mpeg2video", "-q:v", "2", "-c:a", "mp2",
                      "-f", "vob"}},
  };
  // An MPEG-2 program stream, an MPEG-1 one, and a VOB that adds an MP2 audio input.
  for (const auto& c : cases) ASSERT_TRUE(encode(root() / "Photos" / c.name, c.codec)) << c.name;

  auto square = decodePicture(control, 64, Fit::Square);
  auto inside = decodePicture(control, 720, Fit::Inside);
  ASSERT_TRUE(square && inside);
  // Fitting inside 720 does not enlarge the picture, so it stays 160 wide.
  ASSERT_EQ(inside->width, 160);
  // testsrc: bright colour bars and a gradient, far from black or one shade.
  EXPECT_GT(ShadesOf(*square).mean, 60);
  EXPECT_GT(ShadesOf(*square).spread, 40);

  auto lib = Open(root());
  ASSERT_TRUE(lib);
  auto videos = lib->allAssets(AssetFilter::Videos);
  // The control MP4 plus the three cases.
  ASSERT_EQ(videos.size(), 4u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = root() / "Photos" / c.name;
    auto bytes = ReadAll(file);
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    auto asset = std::find_if(videos.begin(), videos.end(), [&](const Asset& a) { return a.fileName == c.name; });
    ASSERT_NE(asset, videos.end());
    // The same first frame decoded from the file, from its bytes in memory, and through the
    // library; each must be within a mean channel difference of 12 from the MP4's.
    std::optional<Picture> pictures[] = {decodePicture(file, 64, Fit::Square), decodePicture(data, 64, Fit::Square),
                                         lib->thumbnail(asset->url, 64)};
    for (const auto& p : pictures) {
      ASSERT_TRUE(p);
      EXPECT_LT(MeanDifference(*p, *square), 12);
    }
    // The full-screen image is compared with the MP4's picture fitted inside 720.
    auto big = lib->fullScreenImage(asset->url, 720);
    ASSERT_TRUE(big);
    EXPECT_LT(MeanDifference(*big, *inside), 12);
  }
}
