// In-process cost of building the box's requests and reading an answer.
#include <benchmark/benchmark.h>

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

BENCHMARK_MAIN();
