#pragma once

// What the media server reads a phone item through: one reader per URL (share,
// push or compress URL), used by one HTTP connection at a time.

#include <cstdint>
#include <string>

class IMediaReader {
 public:
  static constexpr unsigned kReadError = 0xFFFFFFFFu;

  virtual ~IMediaReader() = default;
  // YES when the item can be read; the sharing checks are made here.
  virtual bool open() = 0;
  virtual void close() = 0;
  // Bytes delivered into the buffer; 0 at the end, kReadError on error.
  virtual unsigned read(std::uint8_t* buffer, unsigned length) = 0;
  // whence 0 start, 1 current, 2 end. Answers NO (0) on success, YES (1) on failure.
  virtual bool seek(std::int64_t offset, int whence) = 0;
  // Bytes read() delivers in all; -1 when unknown.
  virtual std::int64_t size() = 0;
  virtual std::string getExtension() = 0;  // without the dot
  virtual std::string getTitle() = 0;
};
