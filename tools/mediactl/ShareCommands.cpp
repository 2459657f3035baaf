/*
 * Runs the sharing switch, share and unshare, and push, and installs listeners that print reader
 * and share-batch events. share and unshare wait for the start scan to end, for at most sixty
 * seconds, then look up each URL's record in the phone's local data, gather the found records in
 * one FileCollectionTree and hand it to ShareFileManager in a single call. push turns a phone
 * library URL into a share URL and then a push URL, sets it on the renderer and starts playback
 * there.
 */
#include "ShareCommands.h"

#include "Castora/DLNA/DLNAUniSwitch/DLNAApiPlayControl.h"
#include "Castora/DLNA/FileManager/MediaReaderManager.h"
#include "Castora/DLNA/ShareManager/ShareFileManager.h"
#include "Castora/DLNA/Util/Util.h"
#include "CatalogueCommands.h"
#include "MediaHost.h"
#include "platform/foundation/UserDefaults.h"

namespace mediactl {

using nlohmann::json;

namespace {

// Tries the image, video and audio lookups in that order; the first hit wins, and null means no
// record.
std::shared_ptr<DLNAMediaInfo> RecordOf(const std::string& url) {
  LocalDataRetriever phone;
  if (auto i = phone.getImageInfoByURL(url)) return i;
  if (auto v = phone.getVideoInfoByURL(url)) return v;
  return phone.getAudioInfoByURL(url);
}

// Empty for any other scheme, which push answers as malformed.
std::string ShareURLOf(const std::string& url) {
  if (url.rfind("assets-library://", 0) == 0) return Util::convertAssetURLToShareURL(url);
  if (url.rfind("ipod-library://", 0) == 0) return Util::convertIpodURLToShareURL(url);
  return {};
}

json ShareAnswer(const std::string& cmd, int rc) { return {{"cmd", cmd}, {"rc", rc}}; }

}  // namespace

void InstallReaders() {
  MediaReaderManager::initialization()->setReaderListener([](bool opened, const std::string& url, bool ok) {
    // Open events carry the ok flag; close events do not.
    if (opened) Emit({{"event", "reader_open"}, {"url", url}, {"ok", ok}});
    else Emit({{"event", "reader_close"}, {"url", url}});
  });
  ShareFileManager::installReaderCheck();
  ShareNotification::getInstence().setBatchListener([](const FileCollectionTreeList& batch, int rc) {
    json trees = json::array();
    for (const auto& t : batch) {
      int files = 0;
      // Counts files across every directory the tree picked.
      for (const auto& [id, dir] : t->pickedDlnaInfos()) files += static_cast<int>(dir->files.size());
      trees.push_back({{"operation", t->operationFlag()}, {"dirs", t->pickedDlnaInfos().size()}, {"files", files}});
    }
    Emit({{"event", "share_batch"}, {"rc", rc}, {"trees", trees}});
  });
}

bool RunShareCommand(const std::vector<std::string>& words) {
  const std::string& cmd = words[0];
  if (cmd == "sharing") {
    if (words.size() != 2 || (words[1] != "0" && words[1] != "1")) return Emit(ShareAnswer(cmd, -1)), true;
    bool on = words[1] == "1";
    // Both the stored setting and the live switch are changed.
    platform::UserDefaults::standard().setBool("ShareStatus", on);
    DLNAApiShare::DlnaApiDmsEnableShare(on ? 1 : 0);
    Emit(ShareAnswer(cmd, 0));
    return true;
  }
  if (cmd == "share" || cmd == "unshare") {
    if (words.size() < 2) return Emit(ShareAnswer(cmd, -1)), true;
    // The records come from the start scan: look them up once it has stored
    // them (a scan still running would delete and rewrite the rows).
    WaitStartScan(std::chrono::seconds(60));
    auto tree = std::make_shared<FileCollectionTree>();
    json unknown = json::array();
    for (size_t i = 1; i < words.size(); ++i) {
      auto record = RecordOf(words[i]);
      // Unknown URLs do not stop the rest; any one of them turns rc into 1.
      if (record) tree->addDlnaInfo(record);
      else unknown.push_back(words[i]);
    }
    int items = 0;
    for (const auto& [id, dir] : tree->pickedDlnaInfos()) items += static_cast<int>(dir->files.size());
    // When no record was found, the share manager is not called at all.
    if (items > 0) {
      if (cmd == "share") ShareFileManager::getInstence().addShareFiles(tree);
      else ShareFileManager::getInstence().removeShareFiles(tree);
    }
    json out = ShareAnswer(cmd, unknown.empty() ? 0 : 1);
    out["items"] = items;
    out["unknown"] = unknown;
    Emit(out);
    return true;
  }
  if (cmd == "push") {
    int id = 0;
    // The renderer id must be 1 to 9 digits, so stoi cannot overflow.
    if (words.size() != 3 || words[1].empty() || words[1].size() > 9 ||
        words[1].find_first_not_of("0123456789") != std::string::npos) {
      return Emit(ShareAnswer(cmd, -1)), true;
    }
    id = std::stoi(words[1]);
    std::string share = ShareURLOf(words[2]);
    if (share.empty()) return Emit(ShareAnswer(cmd, -1)), true;
    std::string served;
    bool ok = DLNAApiPlayControl::DlnaApiDmcSetPrivateAVTransportUri(id, Util::converShareURLToPushURL(share), &served);
    // Play is sent only when setting the URI succeeded; the served URL is printed either way.
    ok = ok && DLNAApiPlayControl::DlnaApiDmcSendPlay(id, 1);
    json out = ShareAnswer(cmd, ok ? 0 : 1);
    out["url"] = served;
    Emit(out);
    return true;
  }
  return false;
}

}  // namespace mediactl
