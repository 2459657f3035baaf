/*
 * Sets up a throwaway environment for the media-screen shots. useTemporaryHome points the
 * application paths and the default media library at a fresh temporary folder. fillMediaSample
 * writes phone rows (device 0) and server rows (kSampleServerId) through DataPersistencer, then
 * registers the server with DeviceManager. markPhoneScanFinished flags the local loader's scan as
 * done, and useTilePictures gives ImageManager a source of generated tiles. Each home that is made
 * is recorded in a function-local static whose destructor deletes the folders at process exit.
 */
#include "tools/uishot/MediaSample.h"

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <mutex>
#include <system_error>
#include <vector>

#include "Castora/DLNA/DB/DataPersistencer.h"
#include "Castora/DLNA/DeviceManager/DeviceManager.h"
#include "Castora/DLNA/ImageManager/ImageManager.h"
#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"
#include "platform/foundation/AppPaths.h"
#include "platform/media/MediaLibrary.h"

namespace uishot {

namespace {
using Cols = std::map<std::string, SqlValue>;

// Every row gets device_id set here, overriding any device_id in cols, so the device argument
// alone decides which device a row belongs to.
void Put(DataPersistencer& db, const std::string& table, int device, Cols cols) {
  SqlObject o;
  o.setTableName(table);
  cols["device_id"] = static_cast<std::int64_t>(device);
  o.setColumnValues(std::move(cols));
  db.insertSqlObject(o);
}

// Spreads items over 28-day months: the day is 1 + i % 28 and the month is 1 + (i / 28) % 12. For
// example, i = 30 gives month 02, day 03; the months wrap after 336 items.
std::string Day(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-%02d-%02dT10:00:00", 1 + (i / 28) % 12, 1 + i % 28);
  return buf;
}

class Tiles : public LocalImageSource {
 public:
  ZVImagePtr thumbnail(const ImageItemInfo& item, const ZVImageOtherInfo*) override { return tile(item.id); }
  ZVImagePtr aspectRatioThumbnail(const std::string& url) override { return tile(url); }
  ZVImagePtr fullScreenImage(const std::string& url) override { return tile(url); }

 private:
  // The same key always gives the same picture: the hash picks the sky colour (h % 8) and the hill
  // colour ((h / 8) % 8), which may be equal.
  static ZVImagePtr tile(const std::string& key) {
    std::size_t h = std::hash<std::string>()(key);
    static const std::uint8_t palette[][3] = {{244, 162, 97}, {42, 157, 143}, {233, 196, 106}, {231, 111, 81},
                                              {138, 177, 125}, {94, 129, 172}, {181, 131, 141}, {109, 89, 122}};
    const std::uint8_t* a = palette[h % 8];
    const std::uint8_t* b = palette[(h / 8) % 8];
    auto img = std::make_shared<ZVImage>();
    img->width = img->height = 96;
    img->rgba.resize(96 * 96 * 4);
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 96; ++x) {
        // A sky over a hill: two colours split by a curve.
        bool hill = y > 60 + ((x - 48) * (x - 48)) / 120;
        const std::uint8_t* c = hill ? b : a;
        std::uint8_t* p = &img->rgba[(y * 96 + x) * 4];
        // Only the sky is shaded, growing lighter by y / 4 toward the hill and clamped at 255; at
        // y = 60 it adds 15.
        int shade = hill ? 0 : y / 4;
        p[0] = static_cast<std::uint8_t>(std::min(255, c[0] + shade));
        p[1] = static_cast<std::uint8_t>(std::min(255, c[1] + shade));
        p[2] = static_cast<std::uint8_t>(std::min(255, c[2] + shade));
        p[3] = 255;
      }
    }
    return img;
  }
};
}  // namespace

namespace {
// The homes this process made, removed when it exits.
struct MadeHomes {
  std::mutex m;
  std::vector<std::filesystem::path> dirs;
  ~MadeHomes() {
    for (const auto& d : dirs) {
      std::error_code ec;
      // Errors are caught in error_code, so the destructor at exit never throws and a folder that
      // fails to go does not stop the rest.
      std::filesystem::remove_all(d, ec);
    }
  }
};
MadeHomes& madeHomes() {
  static MadeHomes homes;
  return homes;
}
}  // namespace

std::filesystem::path useTemporaryHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "castora-media-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer in place. If it fails, the template path itself is
  // used as home and is not recorded for removal.
  char* made = mkdtemp(tmpl.data());
  std::filesystem::path home = made ? made : tmpl;
  if (made) {
    std::lock_guard<std::mutex> g(madeHomes().m);
    madeHomes().dirs.push_back(home);
  }
  platform::AppPaths::setHome(home);
  std::filesystem::create_directories(home / "library");
  platform::media::MediaLibrary::setDefaultRoot(home / "library");
  return home;
}

void fillMediaSample(int photos) {
  DataPersistencer db;
  // Phone rows use device 0 and server rows use kSampleServerId; both ids go through removeDevice
  // before any row is put.
  db.removeDevice(0);
  db.removeDevice(kSampleServerId);
  // Folder "1" is the parent of the camera roll and the two albums.
  Put(db, "Folder", 0, {{"item_id", "1"}, {"title", "Photos"}, {"parent_id", "0"}});
  Put(db, "Folder", 0, {{"item_id", "roll"}, {"title", "相机胶卷"}, {"parent_id", "1"}, {"group_type", "16"}});
  Put(db, "Folder", 0, {{"item_id", "trip"}, {"title", "旅行"}, {"parent_id", "1"}, {"group_type", "32"}});
  Put(db, "Folder", 0, {{"item_id", "family"}, {"title", "家人"}, {"parent_id", "1"}, {"group_type", "32"}});
  for (int i = 0; i < photos; ++i) {
    std::string id = "p" + std::to_string(i);
    // With the default 16 photos, titles run from IMG_1000 to IMG_1015 and dates from Day(0) to
    // Day(15).
    Put(db, "Image", 0, {{"item_id", id}, {"url", "assets-library://asset/" + id + ".JPG"}, {"title", "IMG_" + std::to_string(1000 + i)},
                         {"parent_id", "roll"}, {"date_added", Day(i)}, {"mime_type", "image/jpeg"}});
  }
  for (int i = 0; i < 3; ++i) {
    std::string id = "t" + std::to_string(i);
    Put(db, "Image", 0, {{"item_id", id}, {"url", "assets-library://asset/" + id + ".JPG"}, {"title", "trip " + std::to_string(i)},
                         {"parent_id", "trip"}, {"date_added", Day(i)}});
  }
  for (int i = 0; i < 2; ++i) {
    std::string id = "f" + std::to_string(i);
    Put(db, "Image", 0, {{"item_id", id}, {"url", "assets-library://asset/" + id + ".JPG"}, {"title", "family " + std::to_string(i)},
                         {"parent_id", "family"}, {"date_added", Day(i)}});
  }
  // Phone durations are plain second counts, one of them zero; the server's video below uses an
  // h:mm:ss.fff form instead.
  const char* videos[][2] = {{"海边日落", "125"}, {"Birthday party", "3600"}, {"猫", "45"}, {"Clip", "0"}};
  for (int i = 0; i < 4; ++i) {
    std::string id = "v" + std::to_string(i);
    // With photos == 0 the videos are filed under "3", which leaves the camera roll with no rows
    // at all.
    Put(db, "Video", 0, {{"item_id", id}, {"url", "assets-library://asset/" + id + ".MOV"}, {"title", videos[i][0]},
                         {"duration", videos[i][1]}, {"parent_id", std::string(photos > 0 ? "roll" : "3")}, {"date_added", Day(i)}});
  }
  const char* songs[][2] = {{"月亮代表我的心", "邓丽君"}, {"Yesterday", "The Beatles"}, {"茉莉花", "民歌"},
                            {"Bohemian Rhapsody", "Queen"}, {"阿里山的姑娘", "民歌"}, {"Clair de lune", "Debussy"}};
  for (int i = 0; i < 6; ++i) {
    std::string id = "s" + std::to_string(i);
    Put(db, "Audio", 0, {{"item_id", id}, {"url", "ipod-library://item/" + id + ".mp3"}, {"title", songs[i][0]},
                         {"artist", songs[i][1]}, {"parent_id", "2"}, {"date_added", Day(i)}});
  }
  for (int i = 0; i < 9; ++i) {
    std::string id = "sp" + std::to_string(i);
    // All of the server's rows sit under parent "64".
    Put(db, "Image", kSampleServerId, {{"item_id", id}, {"url", "http://127.0.0.1:1/" + id + ".jpg"},
                                       {"title", "server " + std::to_string(i)}, {"parent_id", "64"}, {"date_added", Day(i)}});
  }
  Put(db, "Video", kSampleServerId, {{"item_id", "sv0"}, {"url", "http://127.0.0.1:1/sv0.mp4"}, {"title", "sample clip"},
                                     {"duration", "0:01:23.000"}, {"parent_id", "64"}});
  Put(db, "Audio", kSampleServerId, {{"item_id", "sa0"}, {"url", "http://127.0.0.1:1/sa0.mp3"}, {"title", "Server song"},
                                     {"artist", "Nobody"}, {"parent_id", "64"}});
  auto server = std::make_shared<DLNADeviceInfo>();
  server->setDlnaDeviceID(kSampleServerId);
  server->setDlnaDeviceType(2);
  server->setDeviceName(kSampleServerName);
  server->setUdn("uuid:sample-server");
  // The device is registered under the same id its rows were written with, so the server entry and
  // its rows share kSampleServerId.
  DeviceManager::getInstance()->addDevice(kSampleServerId, server);
}

void markPhoneScanFinished() {
  auto loader = LocalMediaLoader::getInstance();
  // Each of the four masks is passed to setMediaBrowseFinish in turn; no library is read.
  for (int mask : {1, 2, 4, 32}) loader->setMediaBrowseFinish(mask);
}

// Hands ImageManager a new Tiles source, whose three picture calls each answer with a tile keyed
// by the item id or URL.
void useTilePictures() { ImageManager::getInstance()->setLocalImageSource(std::make_shared<Tiles>()); }

}  // namespace uishot
