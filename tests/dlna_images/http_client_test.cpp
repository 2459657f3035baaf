/*
 * Checks the platform HTTP client against a local test peer that serves files from a temporary
 * folder. A fetch result carries a completion flag, a status, an announced length and a body, and
 * ok() is kept apart from completed. The tests also pin down which URLs are refused, the body cap,
 * cancelling through a shared atomic flag, and the escape and origin helpers. Each test starts its
 * own peer in its own folder, so the request lines it reads come only from that test.
 */
#include "platform/net/HttpClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HttpPeer.h"
#include "tests/support/temp_dir.h"

using platform::HttpClient;
using platform::HttpOptions;

namespace {

// The peer's folder, removed when the test ends.
struct PeerDir : testsupport::TempDir {
  // The prefix keeps each test's folder apart, so two tests never share a peer's files.
  explicit PeerDir(const std::string& name) : TempDir("castora-http-" + name) {}
};

TEST(PlatformHttp, FetchReportsStatusLengthAndBody) {
  PeerDir dir("fetch");
  testpeer::HttpPeer peer(dir.path());
  auto ok = HttpClient::fetch(peer.url("/img/a_3x2.png"));
  ASSERT_TRUE(ok.completed) << ok.error;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.response.status, 200);
  // expectedLength is the length the answer announced; here it must match the bytes actually read.
  EXPECT_EQ(ok.response.expectedLength, static_cast<std::int64_t>(ok.body.size()));
  // Bytes 1 to 3 of a PNG signature spell PNG, so this shows the body is the image itself and not
  // a page about it.
  EXPECT_EQ(ok.body.substr(1, 3), "PNG");

  // An error page completes but is not ok: callers see the status.
  auto missing = HttpClient::fetch(peer.url("/status/404"));
  EXPECT_TRUE(missing.completed);
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.response.status, 404);

  // Redirects are followed to the final answer.
  auto moved = HttpClient::fetch(
      peer.url("/redirect?to=" + HttpClient::escape(peer.url("/img/b_1x1.png"))));
  EXPECT_TRUE(moved.ok()) << moved.error;
  EXPECT_EQ(moved.body.substr(1, 3), "PNG");
}

TEST(PlatformHttp, RefusesOtherSchemesOversizedBodiesAndStopsOnCancel) {
  // Each of these must be refused by isFetchableUrl, and fetch must end without completing for the
  // same strings.
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/",
                          "not a url", "", "http://"}) {
    EXPECT_FALSE(HttpClient::isFetchableUrl(url)) << url;
    auto r = HttpClient::fetch(url);
    EXPECT_FALSE(r.completed) << url;
  }
  PeerDir dir("limits");
  testpeer::HttpPeer peer(dir.path());
  // A redirect may not lead off http/https either.
  auto off = HttpClient::fetch(peer.url("/redirect?to=file%3A%2F%2F%2Fetc%2Fpasswd"));
  EXPECT_FALSE(off.completed);
  EXPECT_TRUE(off.body.empty());

  HttpOptions small;
  small.maxBodyBytes = 1000;
  // A 5000-byte body is over the 1000-byte cap and fails with that exact text, while 500 bytes fit
  // under the same options.
  auto big = HttpClient::fetch(peer.url("/big/5000"), small);
  EXPECT_FALSE(big.completed);
  EXPECT_EQ(big.error, "body too large");
  EXPECT_TRUE(HttpClient::fetch(peer.url("/big/500"), small).ok());

  std::atomic<bool> cancel{false};
  HttpOptions opts;
  opts.cancel = &cancel;
  // The helper thread waits until the peer logs the start of the slow request, so the flag is only
  // set once the fetch is under way.
  std::thread t([&] {
    peer.waitLines("START /img/slow", 1);
    cancel = true;
  });
  auto start = std::chrono::steady_clock::now();
  // The peer is asked to hold the answer for a long time, so the 30-second bound below shows the
  // fetch ended on the flag and not on the answer.
  auto r = HttpClient::fetch(peer.url("/img/slow_1x1.png?delay=60000"), opts);
  t.join();
  EXPECT_FALSE(r.completed);
  EXPECT_EQ(r.error, "cancelled");
  // Ended by the cancel, long before the answer would come.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(PlatformHttp, EscapeAndOrigin) {
  // Letters, digits and ~-._ stay as they are; every other byte becomes %XX, and é becomes its two
  // UTF-8 bytes.
  EXPECT_EQ(HttpClient::escape("a b&c=d/é$$~-._"), "a%20b%26c%3Dd%2F%C3%A9%24%24~-._");
  // origin lower-cases the scheme and host and adds port 80 for http when none is given; a file
  // URL gives an empty string.
  EXPECT_EQ(HttpClient::origin("HTTP://Example.COM/x"), "http://example.com:80");
  EXPECT_EQ(HttpClient::origin("https://h:8443/x?y"), "https://h:8443");
  EXPECT_EQ(HttpClient::origin("file:///x"), "");
}

}  // namespace
