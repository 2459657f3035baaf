// Time to load 100 distinct pictures through the remote image provider (four
// downloads at a time), beside curl fetching the same URLs four at a time.
// Each picture is answered after a 20 ms server delay, so the figure shows how
// well the four connections are kept busy. curl opens its four connections at
// once (--parallel-immediate) instead of first waiting to see whether the
// server multiplexes. Then ten 6000x6600 pictures by URL: the memory cache's
// bytes and the peak RSS while they load.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Castora/DLNA/ImageManager/RemoteImageProvider.h"
#include "Castora/Log/ZVLog.h"
#include "HttpPeer.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/RunLoop.h"

namespace {

class Counter : public ImageCallBack {
 public:
  void imageCallBack(ZVImagePtr image, const std::any&) override {
    ++answered;
    if (image) ++images;
  }
  int answered = 0;
  int images = 0;
};

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main() {
  const int n = 100;
  ZVLog::setLogParam(ZVLogLevelWarning, ZVLogOutputSystem);  // debug lines would time the terminal
  auto dir = std::filesystem::temp_directory_path() / ("castora-images-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  platform::AppPaths::setHome(dir / "home");
  testpeer::HttpPeer peer(dir / "peer");
  std::vector<std::string> urls;
  for (int i = 0; i < n; ++i) urls.push_back(peer.url("/img/p" + std::to_string(i) + "_64x64.png?delay=20"));

  auto provider = RemoteImageProvider::create();
  provider->setMaxDownloadWaitOperationCount(n);
  auto counter = std::make_shared<Counter>();
  auto size = std::make_shared<ZVImageOtherInfo>();
  size->setSize({32, 32});
  auto start = std::chrono::steady_clock::now();
  for (auto& u : urls) provider->getImage(counter, std::string("x"), u, size);
  platform::RunLoop::main().runUntil([&] { return counter->answered == n; }, std::chrono::seconds(120));
  double ours = secondsSince(start);
  int ourConnections = peer.maxActive();  // before curl's connections join the log

  auto list = dir / "urls.txt";
  {
    std::ofstream out(list);
    for (auto& u : urls) out << "url = \"" << u << "\"\noutput = \"/dev/null\"\n";
  }
  start = std::chrono::steady_clock::now();
  std::string cmd = "curl -s --parallel --parallel-immediate --parallel-max 4 -K " + list.string() + " 2>/dev/null";
  int rc = std::system(cmd.c_str());
  double curl = secondsSince(start);

  std::printf("{\"bench\":\"remote_images\",\"images\":%d,\"loaded\":%d,\"castora_s\":%.3f,"
              "\"curl_parallel4_s\":%.3f,\"ratio\":%.2f,\"max_connections\":%d,\"curl_rc\":%d}\n",
              n, counter->images, ours, curl, curl > 0 ? ours / curl : 0.0, ourConnections, rc);
  // Ten 6000x6600 pictures loaded by URL without a view size: what the
  // memory cache holds and the process's peak RSS while they load.
  auto peakMb = [] {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024.0;
    return -1.0;
  };
  std::ofstream("/proc/self/clear_refs") << "5";
  double startMb = peakMb();
  auto big = RemoteImageProvider::create();
  int bigLoaded = 0, width = 0, height = 0;
  for (int i = 0; i < 10; ++i) {
    if (auto img = big->getImage(peer.url("/img/big" + std::to_string(i) + "_6000x6600.png"))) {
      ++bigLoaded;
      width = img->width;
      height = img->height;
    }
  }
  std::printf("{\"bench\":\"remote_images_by_url_6000x6600\",\"images\":10,\"loaded\":%d,\"decoded_w\":%d,"
              "\"decoded_h\":%d,\"memory_cache_mb\":%.1f,\"memory_cache_bound_mb\":%.0f,\"rss_at_start_mb\":%.1f,"
              "\"peak_rss_mb\":%.1f}\n",
              bigLoaded, width, height, big->memoryCacheBytes() / 1048576.0,
              RemoteImageProvider::kMemoryCacheBytes / 1048576.0, startMb, peakMb());
  big.reset();
  provider.reset();
  std::filesystem::remove_all(dir);
  return counter->images == n && bigLoaded == 10 ? 0 : 1;
}
