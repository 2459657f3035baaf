// In-process cost of building the box's requests and reading an answer, and
// how long the box list takes to answer while a discovery burst is between
// two of its queries.
#include <benchmark/benchmark.h>

#include "Browser/ZVDeviceBroadcastBrowser.h"
#include "Common/Util/ZVLinkTimings.h"
#include "Common/Util/RemoteCommandRequest.h"
#include "Common/Util/RemoteXmlRequest.h"
#include "Common/Util/ZVUtils.h"

static void BM_KeyEventHeader(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RemoteCommandRequest::keyEvent("23", 0));
}
BENCHMARK(BM_KeyEventHeader);

static void BM_KeyEventXml(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RemoteXmlRequest::keyEvent("23", 0, 1));
}
BENCHMARK(BM_KeyEventXml);

static void BM_TextEventOverride(benchmark::State& state) {
  std::string text(64, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(RemoteCommandRequest::textEvent("override", text));
}
BENCHMARK(BM_TextEventOverride);

static void BM_ParseAnswer(benchmark::State& state) {
  const std::string answer =
      "Zorvan Remote Answer{Name:Box1,IP:192.168.1.20,Port:8080,feature:06,version:3.0.1,deviceId:STB-0001,"
      "sw:1920,sh:1080,ports:8080,\"AIRPLAYPORT\":7000}\n";
  for (auto _ : state) benchmark::DoNotOptimize(ZVUtils::parseDeviceInfo(answer));
}
BENCHMARK(BM_ParseAnswer);

// The burst's first query has gone and its gap runs (the main loop, which
// would send the next, does not run here): each read is what a screen pays
// on the main thread during a burst.
static void BM_DeviceListDuringBurst(benchmark::State& state) {
  zvproto::ZVLinkTimings::set({});  // the box's own gaps
  auto browser = ZVDeviceBroadcastBrowser::create();
  browser->setQueryTarget("127.0.0.1", 9);  // discard: nothing answers
  browser->startSearch();
  browser->performBroadcastSearch();
  for (auto _ : state) benchmark::DoNotOptimize(browser->getDeviceArray());
  browser->reset();
}
BENCHMARK(BM_DeviceListDuringBurst)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
