// The media catalogue: parsing and storing a browse page of 5,000 photos as a
// media server writes them, a page of 100,000 bare items (still under the
// loader's size cap), and the full image list of a server with 50,000 photos.

#include <benchmark/benchmark.h>

#include <string>

#include "Castora/DLNA/MediaData/DataRetriever.h"
#include "Castora/DLNA/RemoteMediaData/MediaXmlLoader.h"

namespace {

// Builds a DIDL-Lite page of n items with ids offset to offset+n-1. Bare items carry only an id, a
// class and a res holding the id, while full items add a title, a date, res attributes and a URL,
// so a full item is several times longer.
std::string Page(int n, int offset, bool bare = false) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">";
  for (int i = offset; i < offset + n; ++i) {
    std::string id = std::to_string(i);
    if (bare) {
      s += "<item id=\"" + id + "\" parentID=\"0\"><upnp:class>object.item.imageItem</upnp:class><res>" + id +
           "</res></item>";
      continue;
    }
    s += "<item id=\"64$" + id + "\" parentID=\"64\" restricted=\"1\"><dc:title>Photo " + id +
         "</dc:title><dc:date>2020-01-01T10:00:00</dc:date><upnp:class>object.item.imageItem.photo</upnp:class>"
         "<res size=\"123456\" resolution=\"640x480\" protocolInfo=\"http-get:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG\">"
         "http://10.0.0.2:8200/MediaItems/" + id + ".jpg</res></item>";
  }
  return s + "</DIDL-Lite>";
}

void StorePage(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  // Only the 100,000 case uses bare items; Arg(5000) stores full photos.
  std::string page = Page(n, 0, n > 5000);
  int device = 100;
  for (auto _ : state) {
    // A new device number for each iteration keeps one load from meeting the rows of the last; the
    // first iteration uses 101.
    MediaXmlLoader loader(++device);
    benchmark::DoNotOptimize(loader.load(page, true));
    // Removing the device is kept out of the timing, so only parsing and storing are measured.
    state.PauseTiming();
    DataPersistencer().removeDevice(device);
    state.ResumeTiming();
  }
  // This is checked after the loop, so an oversized page still runs all its iterations before it
  // is flagged.
  if (page.size() > MediaXmlLoader::kMaxDocumentBytes) state.SkipWithError("page above the size cap");
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(StorePage)->Arg(5000)->Arg(100000)->Unit(benchmark::kMillisecond);

void ImageQuery(benchmark::State& state) {
  const int n = 50000;
  // Ten loads of 5,000 items at offsets 0, 5000 … 45000 give device 7 its 50,000 distinct photos,
  // stored once outside the timed loop.
  for (int i = 0; i < n; i += 5000) MediaXmlLoader(7).load(Page(5000, i));
  RemoteDataRetriever server(7);
  for (auto _ : state) {
    auto images = server.getImagesInfo();
    // Every query must return all 50,000 rows, or the run is marked as failed.
    if (images.size() != static_cast<size_t>(n)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(ImageQuery)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
