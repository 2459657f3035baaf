// A bounded mutation run over the SSDP receiving path: malformed, oversized
// and truncated datagrams must be dropped without harm (the sanitizers watch).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>


// Called with every seed and every mutation; the test requires only that it returns.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Seeds cover an alive NOTIFY, a byebye, two M-SEARCHes, a 200 reply, a NOTIFY with a body and one
// with a truncated chunked body. Each is longer than 64 characters, so the splice offset below
// stays inside the seed.
const std::vector<std::string> kSeeds = {
    "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: max-age=1800\r\n"
    "LOCATION: http://10.77.0.9:80/d.xml\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\n"
    "USN: uuid:abc::upnp:rootdevice\r\nZORVAN: x\r\n01-NLS: 1\r\n\r\n",
    "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: uuid:schemas-upnp-org:device:x:y\r\n"
    "NTS: ssdp:byebye\r\nUSN: uuid:schemas-upnp-org:device:MediaServer:abc\r\n\r\n",
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 3\r\n"
    "ST: urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n",
    "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 1\r\n"
    "ST: urn:schemas-upnp-org:service:ContentDirectory:1\r\n\r\n",
    "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=100\r\nEXT:\r\nLOCATION: http://a/b\r\n"
    "ST: urn:schemas-upnp-org:device:MediaServer:1\r\nSERVER: s\r\nDATE: d\r\n"
    "USN: uuid:abc::urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n",
    "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCONTENT-LENGTH: 5\r\n\r\nabcde",
    "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nTRANSFER-ENCODING: chunked\r\n\r\n5\r\nab",
};

// The "\0" entry has length 0 by char_traits; the insert below adds one so it places a NUL byte.
const char* const kTokens[] = {"\r\n", ":", "::", "uuid:", "urn:", ":device:", ":service:",
                               ":all", ":rootdevice", "uuid:schemas", "max-age=", "\"", " ",
                               "\t", "%", "\0", "\r\n\r\n", "-1", "99999999999"};

std::string Mutate(std::string s, std::mt19937& rng) {
  // `pick` returns a value in [0, n) and returns 0 when n is 0, so no step takes a modulo by zero.
  auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
  // Applies 1 to 6 steps, each chosen from eight kinds.
  int steps = 1 + static_cast<int>(rng() % 6);
  for (int i = 0; i < steps; ++i) {
    switch (rng() % 8) {
      case 0:  // flip a bit
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:  // drop a run
        if (!s.empty()) {
          size_t at = pick(s.size());
          // `erase` clamps a run that passes the end, so this removes at most the rest of the
          // string.
          s.erase(at, 1 + pick(32));
        }
        break;
      case 2: {  // insert a token
        const char* t = kTokens[pick(sizeof kTokens / sizeof kTokens[0])];
        s.insert(pick(s.size() + 1), t, std::char_traits<char>::length(t) + (t[0] == '\0'));
        break;
      }
      case 3:  // truncate
        // `pick(size + 1)` allows 0 through size, so the result can be empty.
        s.resize(pick(s.size() + 1));
        break;
      case 4:  // a long value
        s.insert(pick(s.size() + 1), std::string(1 + pick(3000), static_cast<char>('a' + pick(26))));
        break;
      case 5:  // duplicate a line
        // Copies the text from one CRLF up to the next and inserts it at the first, which doubles
        // that line.
        if (size_t a = s.find("\r\n", pick(s.size())); a != std::string::npos) {
          size_t b = s.find("\r\n", a + 2);
          if (b != std::string::npos) s.insert(a, s.substr(a, b - a));
        }
        break;
      case 6:  // splice another seed
        s += kSeeds[pick(kSeeds.size())].substr(pick(64));
        break;
      default:  // random bytes
        // Inserts 1 to 16 random bytes, each at its own position.
        for (size_t k = pick(16) + 1; k > 0; --k) s.insert(pick(s.size() + 1), 1, static_cast<char>(rng()));
    }
  }
  return s;
}

TEST(SsdpFuzz, MutatedDatagramsAreDroppedWithoutHarm) {
  const char* env = std::getenv("CASTORA_FUZZ_SECONDS");
  // CASTORA_FUZZ_SECONDS sets the run time; without it the loop runs for 3 seconds. A value atof
  // cannot read gives 0, and then no mutated runs happen.
  const double seconds = env != nullptr ? std::atof(env) : 3.0;
  // A fixed seed makes the mutation sequence repeat, though the number of runs depends on speed.
  std::mt19937 rng(20261214);
  // The seeds go in unmutated first, so each well-formed form reaches the receiving path at least
  // once.
  for (const std::string& seed : kSeeds)
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  long runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string s = Mutate(kSeeds[rng() % kSeeds.size()], rng);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ++runs;
  }
  // At least 100 mutated runs are required, so a stalled harness does not pass.
  EXPECT_GT(runs, 100);
  std::printf("%ld mutated datagrams\n", runs);
}

}  // namespace
