#pragma once

// Time texts, image-size fitting and text shortening.

#include <cstdint>
#include <optional>
#include <string>

struct CGSize {
  double width = 0;
  double height = 0;
  bool operator==(const CGSize&) const = default;
};

class Util {
 public:
  static std::string secondsToLongTimeString(std::uint32_t seconds);   // "01:02:05"
  static std::string secondsToShortTimeString(std::uint32_t seconds);  // "100:05"
  // "h:mm:ss" or "hh:mm:ss[...]" to seconds. Renderers send these texts, so
  // anything else answers from what can be read and never fails.
  static std::uint32_t longTimeStringToSeconds(const std::string& text);
  static std::uint32_t shortTimeStringToSeconds(const std::string& text);  // "mm:ss"
  // The largest size of the image's aspect ratio that fits into `screen`.
  static CGSize getImageSize(const std::optional<CGSize>& image, CGSize screen);
  static CGSize getFullScreenSize() { return {320, 480}; }
  // The text when it has at most `length` characters, else its first `length`
  // characters and "...".
  static std::string getSubString(const std::string& text, std::uint32_t length);
};
