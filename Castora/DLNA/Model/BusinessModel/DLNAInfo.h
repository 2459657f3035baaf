#pragma once

// Records of browsable items: folders, photos, music and videos of the phone
// or of a media server. Plain records shared by reference (std::shared_ptr),
// compared by identity; no locks. A media server's item writes the DIDL-Lite
// metadata that goes with it when it is pushed to a renderer.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Castora/DLNA/Model/BusinessModel/DLNADeviceInfo.h"

// getType() answers.
enum DLNAMediaType {
  DLNAMediaTypeImage = 0,
  DLNAMediaTypeAudio = 1,
  DLNAMediaTypeVideo = 2,
  DLNAMediaTypeFolder = 3,
};

class DLNAInfo {
 public:
  virtual ~DLNAInfo() = default;
  virtual int getType() const { return DLNAMediaTypeVideo; }

  const std::shared_ptr<DLNADeviceInfo>& device() const { return device_; }
  void setDevice(std::shared_ptr<DLNADeviceInfo> v) { device_ = std::move(v); }
  const std::string& _id() const { return id_; }
  void set_id(std::string v) { id_ = std::move(v); }
  bool isLocal() const { return isLocal_; }
  void setIsLocal(bool v) { isLocal_ = v; }
  const std::string& name() const { return name_; }
  void setName(std::string v) { name_ = std::move(v); }
  const std::string& parentld() const { return parentld_; }
  void setParentld(std::string v) { parentld_ = std::move(v); }
  int deviceId() const { return deviceId_; }
  void setDeviceId(int v) { deviceId_ = v; }
  int picked() const { return picked_; }
  void setPicked(int v) { picked_ = v; }
  const std::string& groupType() const { return groupType_; }
  void setGroupType(std::string v) { groupType_ = std::move(v); }

 private:
  std::shared_ptr<DLNADeviceInfo> device_;
  std::string id_;
  bool isLocal_ = false;
  std::string name_;
  std::string parentld_;
  int deviceId_ = 0;
  int picked_ = 0;
  std::string groupType_;
};

class DLNAFolderInfo : public DLNAInfo {
 public:
  int getType() const override { return DLNAMediaTypeFolder; }
};

class DLNAMediaInfo : public DLNAInfo {
 public:
  // Metadata set from outside (what a push received) wins; a phone item has
  // none (the hidden media server writes its own); otherwise the DIDL-Lite of
  // a media server's item, every text escaped for XML.
  std::optional<std::string> getMetaData() const;
  static std::string getString(const std::optional<std::string>& text) { return text.value_or(""); }

  const std::optional<std::string>& metaData() const { return metaData_; }
  void setMetaData(std::optional<std::string> v) { metaData_ = std::move(v); }
  const std::string& upnpClass() const { return upnpClass_; }
  void setUpnpClass(std::string v) { upnpClass_ = std::move(v); }
  int size() const { return size_; }
  void setSize(int v) { size_ = v; }
  const std::string& mimeType() const { return mimeType_; }
  void setMimeType(std::string v) { mimeType_ = std::move(v); }
  const std::string& albumartUri() const { return albumartUri_; }
  void setAlbumartUri(std::string v) { albumartUri_ = std::move(v); }
  std::optional<std::int64_t> createDate() const { return createDate_; }  // seconds since 1970
  void setCreateDate(std::optional<std::int64_t> v) { createDate_ = v; }
  std::optional<std::int64_t> modifyDate() const { return modifyDate_; }
  void setModifyDate(std::optional<std::int64_t> v) { modifyDate_ = v; }
  const std::string& title() const { return title_; }
  void setTitle(std::string v) { title_ = std::move(v); }
  const std::string& url() const { return url_; }
  void setUrl(std::string v) { url_ = std::move(v); }
  const std::string& shareUrl() const { return shareUrl_; }
  void setShareUrl(std::string v) { shareUrl_ = std::move(v); }

 private:
  std::optional<std::string> metaData_;
  std::string upnpClass_;
  int size_ = 0;
  std::string mimeType_;
  std::string albumartUri_;
  std::optional<std::int64_t> createDate_;
  std::optional<std::int64_t> modifyDate_;
  std::string title_;
  std::string url_;
  std::string shareUrl_;
};

class DLNAImageInfo : public DLNAMediaInfo {
 public:
  int getType() const override { return DLNAMediaTypeImage; }
};

class DLNAAVInfo : public DLNAMediaInfo {
 public:
  const std::string& duration() const { return duration_; }
  void setDuration(std::string v) { duration_ = std::move(v); }
  const std::string& artist() const { return artist_; }
  void setArtist(std::string v) { artist_ = std::move(v); }
  virtual const std::string& album() const { return album_; }
  virtual void setAlbum(std::string v) { album_ = std::move(v); }

 private:
  std::string duration_;
  std::string artist_;
  std::string album_;
};

// A music track keeps its album in a field of its own.
class DLNAAudioInfo : public DLNAAVInfo {
 public:
  int getType() const override { return DLNAMediaTypeAudio; }
  const std::string& album() const override { return audioAlbum_; }
  void setAlbum(std::string v) override { audioAlbum_ = std::move(v); }

 private:
  std::string audioAlbum_;
};

class DLNAVideoInfo : public DLNAAVInfo {
 public:
  int getType() const override { return DLNAMediaTypeVideo; }
};

// Text safe inside XML content and attribute values: the five special
// characters as entities, characters XML forbids dropped, malformed UTF-8 as
// U+FFFD.
std::string DLNAXmlEscape(const std::string& text);
