/*
 * Runs the catalogue, search and scan commands against media data providers and prints every
 * catalogue change as an event line. InstallCatalogue registers a change printer, creates the
 * browser and starts the loader's first scan, with gStartScanning set under gStartScanLock until
 * the scan's completion clears it and wakes WaitStartScan. catalogue and search read rows through
 * a provider chosen by device id, where zero means the phone's local data. scan starts another
 * load and blocks the calling thread until its completion has stored the counts or ten minutes
 * pass.
 */
#include "CatalogueCommands.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Castora/DLNA/LocalMediaData/LocalMediaLoader.h"
#include "Castora/DLNA/MediaManager/DataProvider/MediaDataProvider.h"
#include "Castora/DLNA/MediaManager/MediaBrowser/MediaBrowser.h"
#include "Castora/DLNA/MediaManager/MediaListenerManager.h"
#include "MediaHost.h"

namespace mediactl {

using nlohmann::json;

namespace {

// Subscribes to every media event type and prints each update, with the update's media type as the
// mask.
struct ChangePrinter : MediaUpdateDelegate {
  int getListenType() override { return MediaEventAll; }
  void mediaUpdated(int deviceId, int mediaType) override {
    Emit({{"event", "catalogue_changed"}, {"device", deviceId}, {"mask", mediaType}});
  }
};

// One printer, created at static initialisation and kept for the program's life.
std::shared_ptr<ChangePrinter> gChanges = std::make_shared<ChangePrinter>();

std::mutex gStartScanLock;
std::condition_variable gStartScanEnded;
// True from InstallCatalogue until the start scan's completion; only read or written under
// gStartScanLock.
bool gStartScanning = false;

// Accepts 1 to 9 decimal digits and no sign, so stoi can neither throw nor overflow (999999999
// fits an int); "012" gives 12 and "-1" is rejected.
bool ParseNumber(const std::string& text, int* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoi(text);
  return true;
}

// Device 0 is the phone's local data; any other id gets a remote provider for that device.
std::unique_ptr<MediaDataProvider> Provider(int device) {
  if (device == 0) return std::make_unique<LocalMediaDataProvider>();
  return std::make_unique<RemoteMediaDataProvider>(device);
}

template <typename List>
void AddRows(json& rows, const List& list, int type) {
  for (const auto& r : list) {
    rows.push_back({{"id", r->_id()}, {"title", r->name()}, {"class", r->upnpClass()}, {"parent", r->parentld()},
                    {"type", type}});
  }
}

// Mask bits: 1 images, 2 audio, 4 video, checked in that order, so mask 5 yields image rows (type
// 1) and then video rows (type 4).
json Rows(MediaDataProvider& provider, int mask) {
  json rows = json::array();
  if (mask & 1) AddRows(rows, provider.getImagesInfo(), 1);
  if (mask & 2) AddRows(rows, provider.getAudioInfo(), 2);
  if (mask & 4) AddRows(rows, provider.getVideoInfo(), 4);
  return rows;
}

json CatalogueAnswer(const std::string& cmd, int rc) { return {{"cmd", cmd}, {"rc", rc}}; }

}  // namespace

void InstallCatalogue() {
  MediaListenerManager::getInstance()->addMediaBrowseListener(gChanges);
  MediaBrowser::getInstance();
  {
    std::lock_guard<std::mutex> g(gStartScanLock);
    // The flag is raised before loadData is called, so a WaitStartScan that runs during the start
    // never sees the scan as already over.
    gStartScanning = true;
  }
  // The browser's start scan, with word of its end for the share commands.
  LocalMediaLoader::getInstance()->loadData([] {
    std::lock_guard<std::mutex> g(gStartScanLock);
    gStartScanning = false;
    gStartScanEnded.notify_all();
  });
}

// The predicate covers a scan that ended before the wait and spurious wake-ups; false only when
// limit passes with the scan still running, and true at once if InstallCatalogue never ran.
bool WaitStartScan(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> g(gStartScanLock);
  return gStartScanEnded.wait_for(g, limit, [] { return !gStartScanning; });
}

bool RunCatalogueCommand(const std::vector<std::string>& words, const std::string& line) {
  const std::string& cmd = words[0];
  int device = 0;
  if (cmd == "catalogue") {
    int mask = 7;
    // Accepted form: catalogue DEVICE [MASK], with MASK 1 to 7 (default 7, all types); anything
    // else answers rc -1.
    if (words.size() < 2 || words.size() > 3 || !ParseNumber(words[1], &device) ||
        (words.size() == 3 && (!ParseNumber(words[2], &mask) || mask == 0 || mask > 7))) {
      Emit(CatalogueAnswer(cmd, -1));
      return true;
    }
    json out = CatalogueAnswer(cmd, 0);
    // The temporary provider lives to the end of this full expression, long enough for Rows.
    out["rows"] = Rows(*Provider(device), mask);
    Emit(out);
    return true;
  }
  if (cmd == "search") {
    // The text is the rest of the line after the device, blanks included.
    std::size_t at = line.find(cmd) + cmd.size();
    // For "search 0 two words", at lands on "0" and end on the blank after it, leaving "two words"
    // as the text; no blank after the device gives npos and rc -1.
    at = line.find_first_not_of(' ', at);
    std::size_t end = at == std::string::npos ? at : line.find(' ', at);
    if (words.size() < 3 || !ParseNumber(words[1], &device) || end == std::string::npos) {
      Emit(CatalogueAnswer(cmd, -1));
      return true;
    }
    auto provider = Provider(device);
    // The text starts one character after the device, so any further leading blanks belong to it.
    provider->setSearchCondition(line.substr(end + 1));
    json out = CatalogueAnswer(cmd, 0);
    // Search results always cover all three media types.
    out["rows"] = Rows(*provider, 7);
    Emit(out);
    return true;
  }
  if (cmd == "scan") {
    // The counts are read in the scan's completion: a scan that waited (a
    // library change during this one) starts right after it and begins by
    // clearing the phone's rows.
    struct Counts {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      json seen;
    };
    // Shared with the completion, so the block outlives this call if the wait times out and the
    // completion runs later.
    auto counts = std::make_shared<Counts>();
    LocalMediaLoader::getInstance()->loadData([counts] {
      LocalMediaDataProvider phone;
      json read;
      read["photos"] = phone.getImageCount();
      read["videos"] = phone.getVideoCount();
      read["songs"] = phone.getAudioCount();
      std::lock_guard<std::mutex> g(counts->m);
      counts->seen = std::move(read);
      counts->done = true;
      counts->cv.notify_all();
    });
    std::unique_lock<std::mutex> g(counts->m);
    // After ten minutes the answer is rc 1 with zero counts; the completion can still write into
    // the kept block afterwards.
    bool finished = counts->cv.wait_for(g, std::chrono::minutes(10), [&] { return counts->done; });
    json out = CatalogueAnswer(cmd, finished ? 0 : 1);
    for (const char* kind : {"photos", "videos", "songs"}) out[kind] = finished ? counts->seen[kind] : json(0);
    Emit(out);
    return true;
  }
  // False lets RunCommand offer the words to the next handler.
  return false;
}

}  // namespace mediactl
