#pragma once

// The phone's camera on Linux: a video4linux capture device (/dev/video*),
// read through FFmpeg's device inputs. A photo is one frame written as JPEG; a
// movie is a few seconds of frames written as MPEG-4 in an MP4 file. Any FFmpeg
// input may stand in for the device (a lavfi test pattern in tests).
//
// Threads: a capture is used on one thread at a time (it blocks while the
// device delivers); the process-wide source may be set from any thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/Picture.h"

namespace platform {

struct CameraSource {
  std::string format;  // FFmpeg input format: "v4l2", "lavfi", ...
  std::string url;     // "/dev/video0", "testsrc=size=320x240:rate=10", ...
  bool operator==(const CameraSource&) const = default;
};

class CameraCapture {
 public:
  enum class Error {
    None,
    Unavailable,  // the source cannot be opened or delivers no picture
    Gone,         // the source ended or went away while it was read
    WriteFailed,  // the photo or movie could not be written
  };

  // Capture devices present: /dev/video* nodes that V4L2 says capture video.
  static std::vector<std::string> devices();
  // What the picker uses: the source set process-wide, else the first capture
  // device; none when this machine has no camera.
  static std::optional<CameraSource> defaultSource();
  // Replaces the device lookup (tests); nullopt restores it.
  static void setSource(std::optional<CameraSource> source);
  // A source that stands for "no camera", whatever devices are present.
  static CameraSource noCamera() { return {"", ""}; }

  explicit CameraCapture(CameraSource source);
  ~CameraCapture();
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  const CameraSource& source() const { return source_; }
  // Opens the source (done by the first read when not done before).
  Error open();
  // The next frame as a picture, longer side at most maxSide (0: full size).
  std::optional<media::Picture> grabPicture(int maxSide, Error* error);
  // A photo: the next frame as a JPEG file.
  Error takePhoto(const std::filesystem::path& jpeg);
  // A movie of `seconds` of the source's frames (by their time stamps, so a
  // fast test pattern takes no real time), written as an MP4 file. A partial
  // file is removed.
  Error recordMovie(const std::filesystem::path& mp4, double seconds);
  // A short text for the log about the last error.
  const std::string& lastMessage() const { return message_; }

 private:
  struct Input;
  Error fail(Error e, std::string message);
  std::unique_ptr<Input> in_;
  CameraSource source_;
  std::string message_;
};

}  // namespace platform
