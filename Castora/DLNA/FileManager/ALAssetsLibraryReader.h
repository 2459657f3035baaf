#pragma once

// A photo or video of the photo library served with its own bytes.

#include <cstdint>
#include <memory>
#include <string>

#include "Castora/DLNA/FileManager/IMediaReader.h"

namespace platform::media {
class Representation;
}

class ALAssetsLibraryReader : public IMediaReader {
 public:
  explicit ALAssetsLibraryReader(const std::string& url);  // initWithUrl:
  ~ALAssetsLibraryReader() override;

  bool open() override;
  void close() override;
  unsigned read(std::uint8_t* buffer, unsigned length) override;
  bool seek(std::int64_t offset, int whence) override;
  std::int64_t size() override;
  std::string getExtension() override;
  std::string getTitle() override;

 private:
  std::string origUrl_;
  std::string nsurl_;
  bool isOpen_ = false;
  std::unique_ptr<platform::media::Representation> representation_;
  std::int64_t readFileOffset_ = 0;
};

// The title of a photo-library item: a photo's share URL, a video's file
// name, else "Unknown".
std::string assetTitle(const std::string& libraryUrl);
