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
  // "H+:MM:SS" with an optional fraction (".F+" or ".F0/F1"), or "M+:SS" or
  // "S+", to whole seconds. Renderers send these texts, so anything else
  // answers from what can be read and never fails.
  static std::uint32_t longTimeStringToSeconds(const std::string& text);
  // "M+:SS" (a lone field is minutes), or a long time text, to whole seconds.
  static std::uint32_t shortTimeStringToSeconds(const std::string& text);
  // The largest size of the image's aspect ratio that fits into `screen`.
  static CGSize getImageSize(const std::optional<CGSize>& image, CGSize screen);
  static CGSize getFullScreenSize() { return {320, 480}; }
  // The text when it has at most `length` characters, else its first `length`
  // characters and "...".
  static std::string getSubString(const std::string& text, std::uint32_t length);

  // Names of phone items for the media server (UtilURL.cpp). A share URL names
  // a library item; a push URL ("/Push/" + share URL) is served without the
  // sharing checks; a compress URL ("CompressImage:" + push URL or path) names
  // a photo's JPEG copy. Every form ends with "ext=" and the extension.
  static std::string convertAssetURLToShareURL(const std::string& assetUrl);
  static std::string convertIpodURLToShareURL(const std::string& ipodUrl);
  static std::string getURLFromShareURL(const std::string& url);
  static std::optional<std::string> converShareURLToPushURL(const std::optional<std::string>& shareUrl);
  static std::string getShareURLFromPushURL(const std::string& pushUrl);
  static bool isPushUrl(const std::string& url);
  static bool isCompressUrl(const std::string& url);
  static std::optional<std::string> getCompressURLFromPushURL(const std::optional<std::string>& url);
  static std::string getPushURLFromCompressURL(const std::string& compressUrl);
  static std::string getRealURLFromCompressURL(const std::string& compressUrl);
};
