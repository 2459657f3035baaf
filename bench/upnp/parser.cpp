// Parser throughput on a corpus of SSDP, SOAP and HTTP messages: the engine's
// incremental parser against Debian's libhttp-parser on the same bytes, in one
// run. Prints both rates in MB/s and their ratio. Both do the same work per
// message: header names and values copied, the request URL parsed, the entity
// kept in memory without chunk framing.

#include <benchmark/benchmark.h>
#include <http_parser.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "upnp/genlib/net/http/httpparser.h"

namespace {

// One corpus entry; request picks the parser mode, and for responses request_method is handed to
// parser_response_init and lets BM_HttpParserPeer treat an M-SEARCH answer as complete, while
// requests carry HTTPMETHOD_UNKNOWN, which nothing reads.
struct Message {
  bool request;
  http_method_t request_method;  // for responses: what they answer
  std::string text;
};

// Re-frames body in chunked transfer coding: each piece of at most piece bytes gets its size in
// lowercase hex and CRLF before it and CRLF after it, and a zero-size chunk with an empty trailer
// ends it. For example, 10000 bytes with piece 4096 become chunks of 1000, 1000 and 710 (hex),
// then 0. An empty body gives only the terminator, and piece must be nonzero or the loop never
// advances.
std::string Chunked(const std::string& body, size_t piece) {
  std::string out;
  // 32 bytes hold any size_t in hex (at most 16 digits) plus CRLF and the terminating NUL.
  char line[32];
  for (size_t i = 0; i < body.size(); i += piece) {
    size_t n = std::min(piece, body.size() - i);
    std::snprintf(line, sizeof line, "%zx\r\n", n);
    out += line;
    out.append(body, i, n);
    out += "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Builds a DIDL-Lite listing of items tracks that is already escaped (&lt;, &quot;, &gt;), so it
// can sit as text inside the SOAP Result element. Item i uses i in its id, title and resource
// path, so the length grows linearly with items.
std::string Didl(int items) {
  std::string s =
      "&lt;DIDL-Lite xmlns=&quot;urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/&quot;&gt;";
  for (int i = 0; i < items; i++)
    s += "&lt;item id=&quot;" + std::to_string(i) +
         "&quot; parentID=&quot;0&quot; restricted=&quot;1&quot;&gt;&lt;dc:title&gt;Track " +
         std::to_string(i) +
         "&lt;/dc:title&gt;&lt;upnp:class&gt;object.item.audioItem.musicTrack&lt;/upnp:class&gt;"
         "&lt;res protocolInfo=&quot;http-get:*:audio/mpeg:*&quot;&gt;http://192.168.1.5:49152/"
         "upnp/service/" +
         std::to_string(i) + ".mp3&lt;/res&gt;&lt;/item&gt;";
  return s + "&lt;/DIDL-Lite&gt;";
}

// Nine messages: three SSDP, a SOAP Browse request, its reply framed once by Content-Length and
// once as chunks, and three other requests. Each Content-Length is computed from the body it
// announces, so the declared length always matches the bytes that follow.
std::vector<Message> Corpus() {
  std::vector<Message> c;
  c.push_back({true, HTTPMETHOD_UNKNOWN,
               "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\n"
               "MX: 3\r\nST: urn:schemas-upnp-org:device:MediaRenderer:1\r\n"
               "USER-AGENT: Linux/6.1 UPnP/1.0 ZORVAN_Vesk/Vesk R4.1.0 DLNADOC/1.50\r\n\r\n"});
  c.push_back({true, HTTPMETHOD_UNKNOWN,
               "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
               "LOCATION: http://192.168.1.5:49152/description.xml\r\n"
               "NT: urn:schemas-upnp-org:service:AVTransport:1\r\nNTS: ssdp:alive\r\n"
               "SERVER: Linux/6.1 UPnP/1.0 ZORVAN_Vesk/Vesk R4.1.0\r\n"
               "USN: uuid:12345678-2222-abcd-ef01-a0b1c2d3e4f5::urn:schemas-upnp-org:service:"
               "AVTransport:1\r\nCONTENT-LENGTH: 0\r\n\r\n"});
  // Tagged HTTPMETHOD_MSEARCH as the answer to a search, which changes how both benchmarks judge
  // its completion.
  c.push_back({false, HTTPMETHOD_MSEARCH,
               "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nDATE: Mon, 14 Dec 2026 05:44:00 "
               "GMT\r\nEXT:\r\nLOCATION: http://192.168.1.7:8200/rootDesc.xml\r\n"
               "SERVER: Linux/6.1 DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0\r\n"
               "ST: urn:schemas-upnp-org:device:MediaServer:1\r\n"
               "USN: uuid:4d696e69-444c-164e-9d41-b827eb123456::urn:schemas-upnp-org:device:"
               "MediaServer:1\r\nCONTENT-LENGTH: 0\r\n\r\n"});
  std::string soap_body =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<s:Envelope "
      "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
      "<u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\"><ObjectID>0</ObjectID>"
      "<BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0"
      "</StartingIndex><RequestedCount>100</RequestedCount><SortCriteria></SortCriteria>"
      "</u:Browse></s:Body></s:Envelope>";
  c.push_back({true, HTTPMETHOD_UNKNOWN,
               "POST /upnp/control/content_dir HTTP/1.1\r\nHOST: 192.168.1.7:8200\r\n"
               "CONTENT-LENGTH: " + std::to_string(soap_body.size()) +
                   "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\n"
                   "SOAPACTION: \"urn:schemas-upnp-org:service:ContentDirectory:1#Browse\"\r\n"
                   "USER-AGENT: Linux/6.1 UPnP/1.0 ZORVAN_Vesk/Vesk R4.1.0 DLNADOC/1.50\r\n\r\n" +
                   soap_body});
  std::string reply = "<?xml version=\"1.0\"?><s:Envelope><s:Body><u:BrowseResponse><Result>" +
                      Didl(100) +
                      "</Result><NumberReturned>100</NumberReturned><TotalMatches>240"
                      "</TotalMatches><UpdateID>7</UpdateID></u:BrowseResponse></s:Body>"
                      "</s:Envelope>";
  c.push_back({false, HTTPMETHOD_POST,
               "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: " + std::to_string(reply.size()) +
                   "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nDATE: Mon, 14 Dec 2026 "
                   "05:44:00 GMT\r\nEXT:\r\nSERVER: Linux/6.1 UPnP/1.0 MiniDLNA/1.3.0\r\n\r\n" +
                   reply});
  // The same reply, without Content-Length, so its end is known only from the zero-size chunk; at
  // 100 items it is longer than 4096 bytes and spans several chunks.
  c.push_back({false, HTTPMETHOD_POST,
               "HTTP/1.1 200 OK\r\nTRANSFER-ENCODING: chunked\r\nCONTENT-TYPE: text/xml\r\n"
               "SERVER: Linux/6.1 UPnP/1.0 Rygel/0.42\r\n\r\n" +
                   Chunked(reply, 4096)});
  c.push_back({true, HTTPMETHOD_UNKNOWN,
               "GET /description.xml HTTP/1.1\r\nHOST: 192.168.1.5:49152\r\n"
               "DATE: Mon, 14 Dec 2026 05:44:00 GMT\r\nCONNECTION: close\r\n"
               "USER-AGENT: Linux/6.1 UPnP/1.0 ZORVAN_Vesk/Vesk R4.1.0 DLNADOC/1.50\r\n\r\n"});
  c.push_back({true, HTTPMETHOD_UNKNOWN,
               "GET /upnp/service/local/7/3/12.jpg HTTP/1.1\r\nHOST: 192.168.1.5:49152\r\n"
               "getcontentFeatures.dlna.org: 1\r\ntransferMode.dlna.org: Interactive\r\n"
               "RANGE: bytes=0-\r\nUSER-AGENT: Lavf/59.27.100\r\nACCEPT: */*\r\n"
               "CONNECTION: keep-alive\r\n\r\n"});
  c.push_back({true, HTTPMETHOD_UNKNOWN,
               "SUBSCRIBE /upnp/event/AVTransport HTTP/1.1\r\nHOST: 192.168.1.9:49153\r\n"
               "CALLBACK: <http://192.168.1.5:49152/>\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n"
               "\r\n"});
  return c;
}

// The function-local static builds the corpus once, on first use, so the timed loops never pay for
// construction and both benchmarks parse identical bytes.
const std::vector<Message>& TheCorpus() {
  static const std::vector<Message> corpus = Corpus();
  return corpus;
}

// Recomputed on each call; it is used only outside the timed loops, for the byte count and the
// printout.
size_t CorpusBytes() {
  size_t n = 0;
  for (const Message& m : TheCorpus()) n += m.text.size();
  return n;
}

// Each iteration parses every corpus message with a fresh HttpParser fed by one parser_append
// call. Any status other than PARSE_COMPLETE is counted, and the run is marked as errored after
// the loop instead of reporting a rate.
void BM_EngineParser(benchmark::State& state) {
  const auto& corpus = TheCorpus();
  size_t failures = 0;
  for (auto _ : state) {
    for (const Message& m : corpus) {
      HttpParser p;
      if (m.request)
        parser_request_init(&p);
      else
        parser_response_init(&p, m.request_method);
      parse_status_t st = parser_append(&p, m.text.data(), m.text.size());
      if (st != PARSE_COMPLETE) failures++;
      // Keeps the entity length observable so the compiler cannot drop the parse as unused work.
      benchmark::DoNotOptimize(p.msg.entity.length);
      // The message teardown runs inside the timed loop, so its cost counts just as PeerRecord's
      // destruction counts for the peer.
      httpmsg_destroy(&p.msg);
    }
  }
  if (failures) state.SkipWithError("a corpus message did not parse");
  // Bytes are iterations times corpus size; for example, 1000 iterations over a 40000-byte corpus
  // report 40,000,000 bytes, which the library turns into bytes_per_second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

// Callbacks that keep what the engine's callers get from its parser: header
// names and values copied (a value may arrive in pieces), the request URL
// copied and parsed, the status text copied and the entity gathered in memory.
struct PeerRecord {
  // Name/value pairs in arrival order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Set once a value piece has arrived, so the next field callback starts a new pair instead of
  // extending the current name.
  bool in_value = false;
  std::string url;
  // Filled by http_parser_parse_url in OnHeadersComplete; bad_url records a failure there.
  http_parser_url parsed_url;
  bool bad_url = false;
  std::string status;
  std::string body;
  bool complete = false;
};

// Appends rather than assigns because the library may hand one element over in several callbacks.
int OnUrl(http_parser* p, const char* at, size_t n) {
  static_cast<PeerRecord*>(p->data)->url.append(at, n);
  return 0;
}
int OnStatus(http_parser* p, const char* at, size_t n) {
  static_cast<PeerRecord*>(p->data)->status.append(at, n);
  return 0;
}
// Starts a new pair for the first header or when a value came last, and otherwise extends the
// name. For example, field "CONT", field "ENT-LENGTH", value "12", field "HOST" give two pairs,
// the first named CONTENT-LENGTH.
int OnField(http_parser* p, const char* at, size_t n) {
  auto* r = static_cast<PeerRecord*>(p->data);
  if (r->headers.empty() || r->in_value) r->headers.emplace_back();
  r->in_value = false;
  r->headers.back().first.append(at, n);
  return 0;
}
// Relies on a field callback having come first, so headers is never empty here.
int OnValue(http_parser* p, const char* at, size_t n) {
  auto* r = static_cast<PeerRecord*>(p->data);
  r->in_value = true;
  r->headers.back().second.append(at, n);
  return 0;
}
// Runs after the whole URL is gathered; responses have no URL and return at once, and is_connect
// is passed as 0.
int OnHeadersComplete(http_parser* p) {
  auto* r = static_cast<PeerRecord*>(p->data);
  if (r->url.empty()) return 0;
  // "*" (SSDP) is not a URL to the peer's parser; the engine takes it as a path.
  if (r->url != "*" &&
      http_parser_parse_url(r->url.data(), r->url.size(), 0, &r->parsed_url) != 0)
    r->bad_url = true;
  return 0;
}
// For chunked entities the library passes only chunk data, so body ends up unframed, like the
// engine's entity.
int OnBody(http_parser* p, const char* at, size_t n) {
  static_cast<PeerRecord*>(p->data)->body.append(at, n);
  return 0;
}
int OnComplete(http_parser* p) {
  static_cast<PeerRecord*>(p->data)->complete = true;
  return 0;
}

// The settings are built once, outside the timing; each message gets a fresh parser and record
// linked through p.data. A message fails if fewer bytes than its length were consumed, no
// completion was seen, or its URL did not parse.
void BM_HttpParserPeer(benchmark::State& state) {
  const auto& corpus = TheCorpus();
  http_parser_settings settings;
  http_parser_settings_init(&settings);
  settings.on_url = OnUrl;
  settings.on_status = OnStatus;
  settings.on_header_field = OnField;
  settings.on_header_value = OnValue;
  settings.on_headers_complete = OnHeadersComplete;
  settings.on_body = OnBody;
  settings.on_message_complete = OnComplete;
  size_t failures = 0;
  for (auto _ : state) {
    for (const Message& m : corpus) {
      http_parser p;
      PeerRecord r;
      http_parser_init(&p, m.request ? HTTP_REQUEST : HTTP_RESPONSE);
      p.data = &r;
      // Answers to M-SEARCH and HEAD carry no body; say so as the engine knows it.
      size_t n = http_parser_execute(&p, &settings, m.text.data(), m.text.size());
      if (!m.request && m.request_method == HTTPMETHOD_MSEARCH) r.complete = true;
      if (n != m.text.size() || !r.complete || r.bad_url) failures++;
      // Both stores stay observable so the copies made in the callbacks are not optimised away.
      benchmark::DoNotOptimize(r.body.data());
      benchmark::DoNotOptimize(r.headers.data());
    }
  }
  if (failures) state.SkipWithError("a corpus message did not parse");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * CorpusBytes()));
}

BENCHMARK(BM_EngineParser);
BENCHMARK(BM_HttpParserPeer);

// Keeps each benchmark's rate to print the comparison after the run.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the bytes_per_second counter of each accepted run under its function name, which is how
  // main looks it up later. Aggregates other than the median (mean, stddev and so on) are skipped,
  // and a later accepted run replaces an earlier value for the same name.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      // With repetitions the median stands for the benchmark.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      rates[r.run_name.function_name] = it->second.value;
      if (r.run_type == Run::RT_Aggregate) medians.insert(r.run_name.function_name);
    }
    // Chains to ConsoleReporter so the usual table is still printed.
    ConsoleReporter::ReportRuns(runs);
  }
  // Bytes per second keyed by benchmark function name, read by main after the run.
  std::map<std::string, double> rates;
  std::set<std::string> medians;
};

}  // namespace

int main(int argc, char** argv) {
  // The machine is shared: by default both parsers run in alternating rounds
  // and their medians are compared.
  std::vector<char*> args(argv, argv + argc);
  std::string reps = "--benchmark_repetitions=9";
  std::string mix = "--benchmark_enable_random_interleaving=true";
  std::string agg = "--benchmark_report_aggregates_only=true";
  bool has_reps = false;
  // rfind at position 0 is a prefix test. If the user passes any --benchmark_repetitions flag,
  // none of the three defaults are added, interleaving and aggregates-only included.
  for (int i = 1; i < argc; i++)
    if (std::string(argv[i]).rfind("--benchmark_repetitions", 0) == 0) has_reps = true;
  if (!has_reps) {
    args.push_back(reps.data());
    args.push_back(mix.data());
    args.push_back(agg.data());
  }
  // Keeps argv[argc] null as argv convention requires; argc excludes that entry.
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  auto engine = reporter.rates.find("BM_EngineParser");
  auto peer = reporter.rates.find("BM_HttpParserPeer");
  // No comparison is printed when either rate is missing, for example after a --benchmark_filter,
  // or when the peer rate is zero, which would make the ratio a division by zero.
  if (engine == reporter.rates.end() || peer == reporter.rates.end() || peer->second <= 0)
    return 0;
  // Dividing by 1e6 gives decimal MB/s, so 250,000,000 bytes/s prints as 250.0.
  double e = engine->second / 1e6, q = peer->second / 1e6;
  std::printf("\ncorpus: %zu messages, %zu bytes (SSDP, SOAP, HTTP)\n", TheCorpus().size(),
              CorpusBytes());
  std::printf("engine parser:  %10.1f MB/s\n", e);
  std::printf("libhttp-parser: %10.1f MB/s\n", q);
  // Above 1 means the engine is faster; for example, 300 and 200 MB/s print 1.500.
  std::printf("ratio engine/libhttp-parser: %.3f\n", e / q);
  return 0;
}
