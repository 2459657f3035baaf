#pragma once

// A photo served as its JPEG copy (see ImageCompressCacheManager). The copy is
// made only once the sharing checks have passed.

#include <cstdint>
#include <filesystem>
#include <string>

#include "Castora/DLNA/FileManager/IMediaReader.h"
#include "platform/foundation/PrivateFile.h"

class ImageCompressReader : public IMediaReader {
 public:
  explicit ImageCompressReader(const std::string& compressUrl);  // initWithUrl:
  ~ImageCompressReader() override;

  bool open() override;
  void close() override;
  unsigned read(std::uint8_t* buffer, unsigned length) override;
  bool seek(std::int64_t offset, int whence) override;
  std::int64_t size() override;
  std::string getExtension() override;
  std::string getTitle() override;

 private:
  std::int64_t fileSize_ = -1;
  std::string pushUrl_;
  std::string nsurl_;
  std::filesystem::path fileAbsolutePath_;
  bool isOpen_ = false;
  platform::UniqueFd fileHandle_;
  std::int64_t readFileOffset_ = 0;
};
