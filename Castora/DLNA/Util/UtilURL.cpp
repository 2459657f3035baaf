#include "Castora/DLNA/Util/Util.h"

namespace {

constexpr const char* kAssetPrefix = "assets-library://asset/";
constexpr const char* kIpodPrefix = "ipod-library://item/";
constexpr const char* kPushPrefix = "/Push/";
constexpr const char* kCompressPrefix = "CompressImage:";
// These counts must match the lengths of the prefixes above; the strip functions cut this many
// characters without checking the prefix.
constexpr std::size_t kPushPrefixLength = 6;
constexpr std::size_t kCompressPrefixLength = 14;

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty pattern would match everywhere, so the text is returned unchanged.
  if (from.empty()) return text;
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out += to;
  }
  out.append(text, at, std::string::npos);
  return out;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Text no longer than n yields an empty string.
std::string after(const std::string& text, std::size_t n) { return text.size() > n ? text.substr(n) : std::string(); }

}  // namespace

std::string Util::convertAssetURLToShareURL(const std::string& assetUrl) {
  return replaceAll(replaceAll(assetUrl, kAssetPrefix, "Asset"), "&", "??");
}

std::string Util::convertIpodURLToShareURL(const std::string& ipodUrl) {
  return replaceAll(ipodUrl, kIpodPrefix, "Ipod") + "ext=mp3";
}

std::string Util::getURLFromShareURL(const std::string& url) {
  // A push URL and a media-server path ("/folder/" + share URL) both carry the
  // share URL after their second '/'.
  std::string rest = url;
  std::size_t first = url.find('/');
  if (first != std::string::npos) {
    std::size_t second = url.find('/', first + 1);
    if (second != std::string::npos) rest = url.substr(second + 1);
  }
  if (startsWith(rest, "Asset")) return replaceAll(replaceAll(rest, "Asset", kAssetPrefix), "??", "&");
  if (startsWith(rest, "Ipod")) return replaceAll(replaceAll(rest, "Ipod", kIpodPrefix), "ext=mp3", "");
  return rest;
}

std::optional<std::string> Util::converShareURLToPushURL(const std::optional<std::string>& shareUrl) {
  if (!shareUrl) return std::nullopt;
  return kPushPrefix + *shareUrl;
}

std::string Util::getShareURLFromPushURL(const std::string& pushUrl) { return after(pushUrl, kPushPrefixLength); }

bool Util::isPushUrl(const std::string& url) { return startsWith(url, kPushPrefix); }

bool Util::isCompressUrl(const std::string& url) { return startsWith(url, kCompressPrefix); }

std::optional<std::string> Util::getCompressURLFromPushURL(const std::optional<std::string>& url) {
  if (!url) return std::nullopt;
  return kCompressPrefix + *url;
}

std::string Util::getPushURLFromCompressURL(const std::string& compressUrl) {
  return after(compressUrl, kCompressPrefixLength);
}

std::string Util::getRealURLFromCompressURL(const std::string& compressUrl) {
  return getURLFromShareURL(getPushURLFromCompressURL(compressUrl));
}
