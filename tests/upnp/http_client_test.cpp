/*
 * Tests for the HTTP client, message and body code of the stack, run against a Python HTTP/1.1
 * peer started for each fixture test and against a connected socket pair from TcpPair. They cover
 * downloads under each framing, the body limit in g_maxContentLength, interim answers, connect
 * probes and their bounded wait, URL fixing, messages built from format letters, file and
 * virtual-file bodies, and receiving with its statuses. PeerServer forks the peer, learns its port
 * from the peer's stdout, and reads back the raw requests the peer saved into a temporary
 * directory. Tests that change a global restore it before they end, because later tests read the
 * same globals.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <chrono>

#include "tcp_pair.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/api/upnp_globals.h"
#include "upnp/api/upnp_version.h"
#include "upnp/genlib/net/http/httpreadwrite.h"
#include "upnp/genlib/net/http/webserver.h"

namespace {

using upnptest::TcpPair;

// A file that cannot be opened yields an empty string rather than an error, so a request the peer
// never saved compares as "".
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Byte i is (i * 7) % 251, so byte 3 is 21 and byte 36 is 252 % 251 = 1. The /big download is
// compared against this pattern.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>((i * 7) % 251);
  return s;
}

// The Python HTTP/1.1 peer of tests/upnp/peers, on a loopback port.
class PeerServer {
 public:
  // mkdtemp fills in the template, and dir_ keeps that path for the destructor and for reading the
  // saved requests. The child points its stdout at the pipe before exec, so the first thing the
  // peer prints is read here as its port; _exit(127) ends the child if python3 cannot be started.
  PeerServer() {
    char tmpl[] = "/tmp/castora-http-peer-XXXXXX";
    dir_ = mkdtemp(tmpl);
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      std::string script = std::string(CASTORA_TEST_DATA) + "/peers/http_peer.py";
      execl("/usr/bin/python3", "python3", script.c_str(), dir_.c_str(), nullptr);
      _exit(127);
    }
    // The parent closes its copy of the write end, so the read below sees end of file once the
    // child's stdout is gone.
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    // This read blocks until the peer prints a number or its stdout ends; in the second case port_
    // stays 0, and the fixture's SetUp fails the test.
    if (f == nullptr || std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  // SIGTERM and then waitpid, so the peer is reaped before its directory is removed.
  ~PeerServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Request n is the n-th request the peer saved; the tests read number 1 as the first request of
  // their test.
  std::string Request(int n) const { return ReadFile(dir_ + "/request-" + std::to_string(n) + ".bin"); }
  std::string Uname() const { return ReadFile(dir_ + "/uname.txt"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// peer_ is a member, so each test of this fixture starts its own peer and directory and tears them
// down with the fixture.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_max_ = g_maxContentLength;
    // Zero means no limit here: the receiving tests below accept a 20000-byte body with this
    // value.
    g_maxContentLength = 0;  // as the stack sets it
    ASSERT_GT(peer_.port(), 0) << "the Python peer did not start";
  }
  void TearDown() override { g_maxContentLength = saved_max_; }

  struct Download {
    int rc;
    std::string doc;
    size_t length;
    bool has_doc;
    std::string type;
  };
  // type starts as "unset" so a test can see whether http_Download wrote it; /big expects "", so
  // the call writes it even when the peer names no type. The document is copied before free, and
  // has_doc records whether any buffer came back at all.
  Download Get(const std::string& url) {
    char* doc = nullptr;
    size_t len = 0;
    char type[LINE_SIZE] = "unset";
    Download d;
    d.rc = http_Download(url.c_str(), 30, &doc, &len, type);
    d.has_doc = doc != nullptr;
    d.doc = doc ? std::string(doc, len) : "";
    d.length = len;
    d.type = type;
    std::free(doc);
    return d;
  }

  PeerServer peer_;
  size_t saved_max_ = 0;
};

// The date varies, so it is taken out of the saved request first and then put back into the exact
// text expected.
TEST_F(HttpClient, GetReachesThePeerByteForByte) {
  Download d = Get(peer_.Url("/description.xml"));
  ASSERT_EQ(d.rc, 0);
  EXPECT_EQ(d.doc, "hello");

  std::string request = peer_.Request(1);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(request, m, std::regex("DATE: ([^\r]*)\r\n"))) << request;
  std::string date = m[1];
  // The date is an RFC 1123 date in GMT, close to now.
  tm parsed{};
  ASSERT_NE(strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parsed), nullptr) << date;
  // timegm reads the parsed fields as UTC, and the result must lie within 60 s of the local clock.
  EXPECT_LE(std::labs(static_cast<long>(timegm(&parsed) - std::time(nullptr))), 60L);
  ASSERT_TRUE(std::regex_match(date, std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} "
                                                "\\d\\d:\\d\\d:\\d\\d GMT")))
      << date;

  // The whole request must match byte for byte, including the order HOST, DATE, CONNECTION,
  // USER-AGENT and the blank line. The user agent starts with the peer's own uname text.
  const std::string expected = "GET /description.xml HTTP/1.1\r\n"
                               "HOST: 127.0.0.1:" + std::to_string(peer_.port()) + "\r\n"
                               "DATE: " + date + "\r\n"
                               "CONNECTION: close\r\n"
                               "USER-AGENT: " + peer_.Uname() +
                               " UPnP/1.0 ZORVAN_Vesk/Vesk R4.1.0 DLNADOC/1.50\r\n"
                               "\r\n";
  EXPECT_EQ(request, expected);
}

// The three successful framings are a declared length, chunked with its chunks joined, and a body
// that runs until the peer closes.
TEST_F(HttpClient, DownloadsDechunkAndFollowEveryFraming) {
  Download length = Get(peer_.Url("/length"));
  EXPECT_EQ(length.rc, 0);
  EXPECT_EQ(length.doc, "<root>x</root>");
  EXPECT_EQ(length.type, "text/xml");

  Download chunked = Get(peer_.Url("/chunked"));
  EXPECT_EQ(chunked.rc, 0);
  EXPECT_EQ(chunked.doc, "helloabcdefghijklmnopqrstuvwxyz!");
  EXPECT_EQ(chunked.type, "text/xml; charset=\"utf-8\"");

  Download big = Get(peer_.Url("/big"));
  EXPECT_EQ(big.rc, 0);
  EXPECT_EQ(big.length, 300000u);
  EXPECT_TRUE(big.doc == Pattern(300000));
  EXPECT_EQ(big.type, "");

  Download close = Get(peer_.Url("/close"));
  EXPECT_EQ(close.rc, 0);
  EXPECT_EQ(close.doc, "until the end");

  Download missing = Get(peer_.Url("/missing"));
  EXPECT_EQ(missing.rc, 404);
  EXPECT_FALSE(missing.has_doc);

  // A URL with no path and a host that cannot be resolved are both refused as invalid URLs. A null
  // length pointer is refused as a bad parameter.
  EXPECT_EQ(Get("http://127.0.0.1:" + std::to_string(peer_.port())).rc, UPNP_E_INVALID_URL);
  EXPECT_EQ(Get("http://no-such-host.invalid/x").rc, UPNP_E_INVALID_URL);
  char* doc = nullptr;
  EXPECT_EQ(http_Download(peer_.Url("/length").c_str(), 30, &doc, nullptr, nullptr),
            UPNP_E_INVALID_PARAM);
}

TEST_F(HttpClient, BodiesOverTheLimitAreRefused) {
  // The 300000-byte /big exceeds 16000 and is refused, while the 14-byte /length still passes
  // under the same limit.
  g_maxContentLength = 16000;
  EXPECT_EQ(Get(peer_.Url("/big")).rc, UPNP_E_OUTOF_BOUNDS);
  EXPECT_EQ(Get(peer_.Url("/length")).rc, 0);
}

TEST_F(HttpClient, InterimAnswerIsSkippedAndSuccessReadsAs200) {
  std::string url = peer_.Url("/continue");
  ParsedUri uri;
  ASSERT_EQ(http_FixStrUrl(url.c_str(), url.size(), &uri), 0);
  membuffer req;
  membuffer_init(&req);
  // The request is built with the "qcUc" letters and then sent through http_RequestAndResponse,
  // which must pass over the interim answer and return the final 200 with its body.
  ASSERT_EQ(http_MakeMessage(&req, 1, 1, "qcUc", HTTPMETHOD_GET, &uri), 0);
  HttpParser response;
  EXPECT_EQ(http_RequestAndResponse(&uri, req.buf, req.length, HTTPMETHOD_GET, 30, &response), 0);
  EXPECT_EQ(response.msg.status_code, 200);
  EXPECT_EQ(std::string(response.msg.entity.buf, response.msg.entity.length), "ok");
  // The response message and the request buffer are both released by the test itself.
  httpmsg_destroy(&response.msg);
  membuffer_destroy(&req);
  EXPECT_EQ(peer_.Request(1).rfind("GET /continue HTTP/1.1\r\nHOST: 127.0.0.1:", 0), 0u);
}

// The length column shows how framing is reported: the declared size (14) where there is one, -3
// for chunked and -4 for a body that ends at close. A 404 still returns 0 and the status but no
// handle.
TEST_F(HttpClient, OpenGetOrHeadReportsFraming) {
  struct {
    const char* path;
    int method;
    int status;
    int length;
  } cases[] = {
      {"/length", HTTPMETHOD_GET, 200, 14},  {"/chunked", HTTPMETHOD_GET, 200, -3},
      {"/close", HTTPMETHOD_GET, 200, -4},   {"/length", HTTPMETHOD_HEAD, 200, 14},
      {"/missing", HTTPMETHOD_GET, 404, 9},
  };
  for (auto& c : cases) {
    void* handle = nullptr;
    char* type = nullptr;
    int length = 0, status = 0;
    std::string url = peer_.Url(c.path);
    int rc = http_OpenHttpGetOrHeadProxy(url.c_str(), nullptr, &handle, &type, &length, &status,
                                         30, c.method);
    EXPECT_EQ(rc, 0) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
    EXPECT_EQ(length, c.length) << c.path;
    if (c.status == 200) {
      ASSERT_NE(handle, nullptr);
      // A 200 returns an open handle, which the test takes apart itself: first the socket, then
      // the response message, then the struct.
      auto* h = static_cast<HttpGetHandle*>(handle);
      sock_destroy(&h->sock_info, SHUT_RDWR);
      httpmsg_destroy(&h->response.msg);
      std::free(h);
    } else {
      EXPECT_EQ(handle, nullptr);
    }
  }
  void* handle = nullptr;
  char* type = nullptr;
  int length = 0, status = 0;
  // Only GET and HEAD are accepted; POST is refused as a bad parameter.
  EXPECT_EQ(http_OpenHttpGetOrHeadProxy(peer_.Url("/x").c_str(), nullptr, &handle, &type, &length,
                                        &status, 30, HTTPMETHOD_POST),
            UPNP_E_INVALID_PARAM);
}

// Binding to port 0 gets a free loopback port. The second socket is bound and then closed, which
// leaves a port that is known to have nothing listening on it.
TEST(HttpConnect, ProbeTellsListenerFromClosedPort) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  std::string open_url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/ctl";

  int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in b = a;
  b.sin_port = 0;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&b), sizeof b), 0);
  len = sizeof b;
  getsockname(closed, reinterpret_cast<sockaddr*>(&b), &len);
  close(closed);  // nothing listens there now
  std::string closed_url = "http://127.0.0.1:" + std::to_string(ntohs(b.sin_port)) + "/ctl";

  ParsedUri u;
  ASSERT_EQ(http_FixStrUrl(open_url.c_str(), open_url.size(), &u), 0);
  // The probe returns 0 when the port accepts, and -1 when the connect fails.
  EXPECT_EQ(HttpUpnpCheckDevIsConnect(&u), 0);
  // Nothing is sent: the accepted connection only sees the close.
  int conn = accept(listener, nullptr, nullptr);
  char buf[8];
  EXPECT_EQ(recv(conn, buf, sizeof buf, 0), 0);
  close(conn);

  ASSERT_EQ(http_FixStrUrl(closed_url.c_str(), closed_url.size(), &u), 0);
  EXPECT_EQ(HttpUpnpCheckDevIsConnect(&u), -1);

  ParsedUri fixed;
  ASSERT_EQ(http_FixStrUrl(open_url.c_str(), open_url.size(), &u), 0);
  // http_Connect returns the connected descriptor and fills fixed; it must hand the socket back in
  // blocking mode.
  int sock = http_Connect(&u, &fixed);
  ASSERT_GE(sock, 0);
  EXPECT_EQ(fcntl(sock, F_GETFL) & O_NONBLOCK, 0);  // back to blocking
  close(sock);
  ASSERT_EQ(http_FixStrUrl(closed_url.c_str(), closed_url.size(), &u), 0);
  EXPECT_EQ(http_Connect(&u, &fixed), UPNP_E_SOCKET_CONNECT);
  HttpParser response;
  // When the connect fails, the response message is still initialized, so the caller's
  // httpmsg_destroy stays valid on every path.
  EXPECT_EQ(http_RequestAndResponse(&u, "GET / HTTP/1.1\r\n\r\n", 18, HTTPMETHOD_GET, 5, &response),
            UPNP_E_SOCKET_CONNECT);
  EXPECT_EQ(response.msg.initialized, 1);  // left ready for the caller's destroy
  httpmsg_destroy(&response.msg);
  close(listener);
}

// A listener whose accept queue is full drops further SYNs, so a connect to it
// stays in progress: the bounded wait gives up, and at once while stopping.
TEST(HttpConnect, WaitIsBoundedAndEndsWhenStopping) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // With a backlog of 0 the queue is full after one finished handshake. The two nonblocking
  // fillers are never accepted, so they keep it full.
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  // Fill the queue; these are never accepted.
  std::vector<int> fillers;
  for (int i = 0; i < 2; i++) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  // The first one fills the queue once its handshake is done.
  pollfd done{fillers[0], POLLOUT, 0};
  // The wait lasts up to 60 s for the first filler's handshake to finish before the probe is
  // timed.
  ASSERT_EQ(poll(&done, 1, 60000), 1);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/";
  ParsedUri u;
  ASSERT_EQ(http_FixStrUrl(url.c_str(), url.size(), &u), 0);

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpUpnpCheckDevIsConnect(&u), -1);
  auto waited = std::chrono::steady_clock::now() - start;
  // About 3 s of waiting is expected, 60 slices of 50 ms. The timing is taken on the steady clock.
  EXPECT_GE(waited, std::chrono::milliseconds(2900));  // 60 slices of 50 ms

  // With UpnpSdkPreFinish set, the same probe must give up well inside 2 s. The flag is cleared
  // again afterwards because later tests send bodies only while it is 0.
  UpnpSdkPreFinish = 1;
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpUpnpCheckDevIsConnect(&u), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  UpnpSdkPreFinish = 0;
  for (int s : fillers) close(s);
  close(listener);
}

TEST(HttpUrl, FixRequiresHttpAndAHost) {
  ParsedUri u;
  // A URL with no path gets "/" as its path and query. The scheme matches in either case, a scheme
  // other than http is refused, so is a bare path, and so is port 0.
  EXPECT_EQ(http_FixStrUrl("http://10.0.0.1:80", 18, &u), 0);
  EXPECT_EQ(std::string(u.pathquery.buf, u.pathquery.length), "/");
  EXPECT_EQ(http_FixStrUrl("HTTP://10.0.0.1/a", 17, &u), 0);
  EXPECT_EQ(http_FixStrUrl("ftp://10.0.0.1/a", 16, &u), UPNP_E_INVALID_URL);
  EXPECT_EQ(http_FixStrUrl("/just/a/path", 12, &u), UPNP_E_INVALID_URL);
  EXPECT_EQ(http_FixStrUrl("http://10.0.0.1:0/", 18, &u), UPNP_E_INVALID_URL);
}

// ------------------------------------------------------------ messages

std::string Make(int major, int minor, const char* fmt, ...) = delete;

// Copies the text and destroys the buffer, so each reuse below starts with membuffer_init again.
std::string Text(membuffer* m) {
  std::string s = m->buf ? std::string(m->buf, m->length) : "";
  membuffer_destroy(m);
  return s;
}

// The SDK's product text already ends in CRLF, which is why the expected texts append the next
// header right after it.
std::string ServerText() {
  char info[SDK_INFO_SIZE];
  get_sdk_info(info);
  return info;
}

TEST(HttpMessage, FormatLetters) {
  ResponseInstruction instr{};
  membuffer m;
  membuffer_init(&m);
  time_t t = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // Each letter takes its own arguments in order: R the status, N the length, T the type, L the
  // instruction and so on. Z with an empty string adds no contentFeatures header, and L with an
  // empty instruction adds no CONTENT-LANGUAGE, as the last two checks show.
  ASSERT_EQ(http_MakeMessage(&m, 1, 1, "RNTLDstcZYSXcsCc", 200, 5LL, "image/jpeg", &instr,
                             "LAST-MODIFIED: ", &t, "", "Interactive", "dezuvivo", ""),
            0);
  std::string s = Text(&m);
  EXPECT_EQ(s.rfind("HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 5\r\nCONTENT-TYPE: image/jpeg\r\nDATE: ", 0),
            0u);
  EXPECT_NE(s.find("\r\nLAST-MODIFIED: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                   "transferMode.dlna.org: Interactive\r\nSERVER: " +
                   ServerText() + "X-User-Agent: dezuvivo\r\nCONNECTION: close\r\n\r\n"),
            std::string::npos)
      << s;
  EXPECT_EQ(s.find("contentFeatures"), std::string::npos);
  EXPECT_EQ(s.find("CONTENT-LANGUAGE"), std::string::npos);

  // Once the range text is filled in, G copies it into the message. L then adds a CONTENT-LANGUAGE
  // line, which reads "en" although the instruction holds "de". Version 1.0 gives an HTTP/1.0
  // status line, and with no trailing c there is no blank line.
  std::strcpy(instr.AcceptLanguageHeader, "de");
  std::strcpy(instr.RangeHeader, "CONTENT-RANGE: bytes 0-4/10\r\n");
  membuffer_init(&m);
  ASSERT_EQ(http_MakeMessage(&m, 1, 0, "RGLKZC", 206, &instr, &instr, "DLNA.ORG_OP=01"), 0);
  EXPECT_EQ(Text(&m), "HTTP/1.0 206 Partial Content\r\nCONTENT-RANGE: bytes 0-4/10\r\n"
                      "CONTENT-LANGUAGE: en\r\nTRANSFER-ENCODING: chunked\r\n"
                      "contentFeatures.dlna.org: DLNA.ORG_OP=01\r\n");

  membuffer_init(&m);
  // B with the status writes a small HTML body along with its length and type; the 1.1 message
  // also carries CONNECTION: close.
  ASSERT_EQ(http_MakeMessage(&m, 1, 1, "RSCB", 404, 404), 0);
  const std::string body = "<html><body><h1>404 Not Found</h1></body></html>";
  EXPECT_EQ(Text(&m), "HTTP/1.1 404 Not Found\r\nSERVER: " + ServerText() +
                          "CONNECTION: close\r\nCONTENT-LENGTH: " + std::to_string(body.size()) +
                          "\r\nCONTENT-TYPE: text/html\r\n\r\n" + body);

  membuffer_init(&m);
  // Q writes the method, followed by a path of the given length (1 for "*"). d writes a size_t and
  // h a long long, so -12 keeps its sign.
  ASSERT_EQ(http_MakeMessage(&m, 1, 1, "Qsdshc", HTTPMETHOD_MSEARCH, "*", size_t{1}, "MX: ",
                             size_t{3}, " ", -12LL),
            0);
  EXPECT_EQ(Text(&m), "M-SEARCH * HTTP/1.1\r\nMX: 3 -12\r\n");

  ParsedUri bad;
  ASSERT_EQ(parse_uri("ftp://10.0.0.1/x", 16, &bad), HTTP_SUCCESS);
  membuffer_init(&m);
  membuffer_append_str(&m, "old");
  // A URL that is not http makes q fail, and the buffer is emptied as a result: its earlier "old"
  // content is gone, and buf is null.
  EXPECT_EQ(http_MakeMessage(&m, 1, 1, "sq", "x", HTTPMETHOD_GET, &bad), UPNP_E_INVALID_URL);
  EXPECT_EQ(m.buf, nullptr);
  EXPECT_EQ(m.length, 0u);
}

TEST(HttpMessage, ProductTextsAndResponseVersion) {
  char server[SDK_INFO_SIZE], client[SDK_INFO_SIZE];
  get_sdk_info(server);
  get_soap_sdk_info(client);
  std::string s = server, c = client;
  EXPECT_TRUE(std::regex_match(s, std::regex("[^/ ]+/[^ ]+ UPnP/1\\.0 ZORVAN_Vesk/Vesk R4\\.1\\.0\r\n")))
      << s;
  // The client text is the server text with " DLNADOC/1.50" put in before the final CRLF.
  EXPECT_EQ(c, s.substr(0, s.size() - 2) + " DLNADOC/1.50\r\n");

  int major = 0, minor = 0;
  EXPECT_EQ(http_CalcResponseVersion(1, 0, &major, &minor), 0);
  EXPECT_EQ(major, 1);
  // A 2.0 request is answered as 1.x and the call returns 1; 0.9 returns 9 and keeps major 0.
  EXPECT_EQ(http_CalcResponseVersion(2, 0, &major, &minor), 1);
  EXPECT_EQ(major, 1);
  EXPECT_EQ(http_CalcResponseVersion(0, 9, &major, &minor), 9);
  EXPECT_EQ(major, 0);
}

// ------------------------------------------------------------ bodies

struct BodyFile {
  std::string path;
  // mkstemp replaces the X's, so path is read only after the call. The destructor unlinks the
  // file.
  explicit BodyFile(const std::string& content) {
    char tmpl[] = "/tmp/castora-body-XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    path = tmpl;
  }
  ~BodyFile() { unlink(path.c_str()); }
};

// "bIf" sends the 6-byte "HEAD\r\n" buffer and then the file as the instruction says. slice sets
// giWebServiceBufSize, which is the chunk size seen below, and an offset of -1 leaves the range
// off. The return value is everything that reached the other end of the pair.
std::string SendBody(const std::string& content, int64_t send_size, bool chunked, int* rc,
                     int64_t offset = -1, int slice = 1048576) {
  BodyFile file(content);
  TcpPair p;
  ResponseInstruction instr{};
  instr.IsChunkActive = chunked;
  instr.ReadSendSize = send_size;
  if (offset >= 0) {
    instr.IsRangeActive = 1;
    instr.RangeOffset = offset;
  }
  int saved = giWebServiceBufSize;
  giWebServiceBufSize = slice;
  int timeout = 30;
  *rc = http_SendMessage(&p.ours, &timeout, "bIf", "HEAD\r\n", size_t{6}, &instr,
                         file.path.c_str());
  giWebServiceBufSize = saved;
  return p.DrainTheirs();
}

TEST(HttpSend, ChunkedAndPlainFileBodies) {
  int rc = -1;
  EXPECT_EQ(SendBody("abcde", 5, true, &rc), "HEAD\r\n5\r\nabcde\r\n0\r\n\r\n");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(SendBody("", 0, true, &rc), "HEAD\r\n0\r\n\r\n");
  EXPECT_EQ(rc, 0);
  // Unknown size: slices until the file ends.
  EXPECT_EQ(SendBody("abcdefghij", -1, true, &rc, -1, 4),
            "HEAD\r\n4\r\nabcd\r\n4\r\nefgh\r\n2\r\nij\r\n0\r\n\r\n");
  EXPECT_EQ(rc, 0);
  // Without chunking, the same unknown size sends all ten bytes but still returns
  // UPNP_E_FILE_READ_ERROR.
  EXPECT_EQ(SendBody("abcdefghij", -1, false, &rc, -1, 4), "HEAD\r\nabcdefghij");
  EXPECT_EQ(rc, UPNP_E_FILE_READ_ERROR);
  // Ranged: from the offset, for the send size.
  EXPECT_EQ(SendBody("0123456789", 3, false, &rc, 6), "HEAD\r\n678");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(SendBody("0123456789", 4, true, &rc, 2, 3), "HEAD\r\n3\r\n234\r\n1\r\n5\r\n0\r\n\r\n");
  EXPECT_EQ(rc, 0);

  // A stopping engine sends nothing more, neither buffers nor file slices.
  UpnpSdkPreFinish = 1;
  // While stopping, not even the head buffer is sent, yet the call returns 0.
  EXPECT_EQ(SendBody("abcde", 5, true, &rc), "");
  EXPECT_EQ(rc, 0);
  UpnpSdkPreFinish = 0;

  TcpPair p;
  ResponseInstruction instr{};
  instr.ReadSendSize = 5;
  int timeout = 30;
  EXPECT_EQ(http_SendMessage(&p.ours, &timeout, "If", &instr, "/nonexistent/file"),
            UPNP_E_FILE_READ_ERROR);
  // A file without its instruction sends nothing; buffers go out as they are.
  EXPECT_EQ(http_SendMessage(&p.ours, &timeout, "fb", "/nonexistent", "x", size_t{1}), 0);
  EXPECT_EQ(http_SendMessage(&p.ours, &timeout, "hb", "abc", 3LL, "de", size_t{2}), 0);
  EXPECT_EQ(p.DrainTheirs(), "abcde");
}

// In-memory virtual files for the body sender.
struct MemFile {
  std::string data;
  size_t pos = 0;
};
// A function-local static, so the captureless callbacks below can reach the files without any
// captures; only captureless lambdas convert to the plain function pointers that the callback
// table stores.
std::map<std::string, std::string>& VirtualFiles() {
  static std::map<std::string, std::string> files;
  return files;
}

TEST(HttpSend, VirtualFilesGoThroughTheOperations) {
  VirtualFiles()["/upnp/service/a.txt"] = "virtual content";
  VirtualDirCallbacks saved = virtualDirCallback;
  // Opening succeeds only for reading and only for a name in the map; anything else returns null.
  virtualDirCallback.open = [](const char* name, int mode) -> UpnpWebFileHandle {
    auto it = VirtualFiles().find(name);
    if (mode != UPNP_READ || it == VirtualFiles().end()) return nullptr;
    return new MemFile{it->second, 0};
  };
  virtualDirCallback.read = [](UpnpWebFileHandle h, char* buf, size_t len) -> int {
    auto* f = static_cast<MemFile*>(h);
    size_t n = std::min(len, f->data.size() - f->pos);
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return static_cast<int>(n);
  };
  // Only relative seeks (origin 1) that stay within the data succeed; anything else returns -1.
  virtualDirCallback.seek = [](UpnpWebFileHandle h, int64_t off, int origin) -> int64_t {
    auto* f = static_cast<MemFile*>(h);
    if (origin != 1 || f->pos + off > f->data.size()) return -1;
    f->pos += static_cast<size_t>(off);
    return static_cast<int64_t>(f->pos);
  };
  virtualDirCallback.close = [](UpnpWebFileHandle h) -> int {
    delete static_cast<MemFile*>(h);
    return 0;
  };
  {
    TcpPair p;
    ResponseInstruction instr{};
    instr.IsVirtualFile = 1;
    instr.IsChunkActive = 1;
    instr.IsRangeActive = 1;
    // Offset 8 and size 7 of "virtual content" are bytes 8 to 14, "content", which arrive as one
    // chunk because the file holds exactly seven bytes from there.
    instr.RangeOffset = 8;
    instr.ReadSendSize = 7;
    int timeout = 30;
    EXPECT_EQ(http_SendMessage(&p.ours, &timeout, "If", &instr, "/upnp/service/a.txt"), 0);
    EXPECT_EQ(p.DrainTheirs(), "7\r\ncontent\r\n0\r\n\r\n");
  }
  {
    TcpPair p;
    ResponseInstruction instr{};
    instr.IsVirtualFile = 1;
    instr.IsRangeActive = 1;
    // 100 is past the 15 bytes, so the seek callback returns -1 and the send fails with a read
    // error. An unknown name fails at open with the same error.
    instr.RangeOffset = 100;  // the seek fails
    instr.ReadSendSize = 1;
    int timeout = 30;
    EXPECT_EQ(http_SendMessage(&p.ours, &timeout, "If", &instr, "/upnp/service/a.txt"),
              UPNP_E_FILE_READ_ERROR);
    EXPECT_EQ(http_SendMessage(&p.ours, &timeout, "If", &instr, "/upnp/service/none"),
              UPNP_E_FILE_READ_ERROR);
  }
  // The callback table is restored, because it is global and later tests read it too.
  virtualDirCallback = saved;
}

// ------------------------------------------------------------ receiving

struct ClientReceived {
  int rc;
  int status;
  int continuation;
  std::string entity;
};

// A writer thread sends the bytes, so the receiver can read while a large body is still being
// sent. close_after shuts the writing side, which lets a body framed by close end. status and
// continuation are preset to -1 and 1 so the tests can see whether the receiver wrote them. The
// timeout is 2 s.
ClientReceived Receive(const std::string& bytes, int method, bool close_after, size_t max_len) {
  TcpPair p;
  std::thread writer([&] {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(p.theirs, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (close_after) shutdown(p.theirs, SHUT_WR);
  });
  size_t saved = g_maxContentLength;
  g_maxContentLength = max_len;
  HttpParser parser;
  ClientReceived r{};
  r.continuation = 1;
  int timeout = 2;
  r.status = -1;
  r.rc = http_RecvMessage(&p.ours, &parser, method, &timeout, &r.status, &r.continuation);
  if (r.rc == 0) r.entity.assign(parser.msg.entity.buf, parser.msg.entity.length);
  httpmsg_destroy(&parser.msg);
  g_maxContentLength = saved;
  // Without this shutdown, a writer still blocked on a full socket after the receiver gave up
  // would never return, and the join below would hang.
  shutdown(p.ours.socket, SHUT_RDWR);  // unblocks a writer the receiver gave up on
  writer.join();
  return r;
}

TEST(HttpRecv, OutcomesAndStatuses) {
  std::string big_head = "NOTIFY /ev HTTP/1.1\r\nCONTENT-LENGTH: 20000\r\n\r\n";
  std::string big = big_head + std::string(20000, 'x');
  // With a limit of 16000, a declared 20000 is refused with 413; the next case sends only the
  // head, without closing, and is refused all the same.
  ClientReceived over = Receive(big, HTTPMETHOD_UNKNOWN, true, 16000);
  EXPECT_EQ(over.rc, UPNP_E_OUTOF_BOUNDS);
  EXPECT_EQ(over.status, 413);
  // Refused from the declaration alone, before the body arrives.
  ClientReceived early = Receive(big_head, HTTPMETHOD_UNKNOWN, false, 16000);
  EXPECT_EQ(early.rc, UPNP_E_OUTOF_BOUNDS);
  // A limit of 0 takes all 20000 bytes and clears the continuation flag.
  ClientReceived unlimited = Receive(big, HTTPMETHOD_UNKNOWN, true, 0);
  EXPECT_EQ(unlimited.rc, 0);
  EXPECT_EQ(unlimited.entity.size(), 20000u);
  EXPECT_EQ(unlimited.continuation, 0);

  // Ten bytes are declared but only three arrive before the close: the message is bad, and the
  // status is left at 0.
  ClientReceived partial = Receive("NOTIFY /ev HTTP/1.1\r\nCONTENT-LENGTH: 10\r\n\r\nabc",
                             HTTPMETHOD_UNKNOWN, true, 0);
  EXPECT_EQ(partial.rc, UPNP_E_BAD_HTTPMSG);
  EXPECT_EQ(partial.status, 0);

  // A CONTENT-LENGTH with trailing letters gives 400; an unknown method gives 501.
  ClientReceived bad = Receive("NOTIFY /ev HTTP/1.1\r\nCONTENT-LENGTH: 12abc\r\n\r\n", HTTPMETHOD_UNKNOWN,
                         false, 0);
  EXPECT_EQ(bad.rc, UPNP_E_BAD_HTTPMSG);
  EXPECT_EQ(bad.status, 400);

  ClientReceived unknown = Receive("BREW /pot HTTP/1.1\r\n\r\n", HTTPMETHOD_UNKNOWN, false, 0);
  EXPECT_EQ(unknown.rc, UPNP_E_BAD_HTTPMSG);
  EXPECT_EQ(unknown.status, 501);

  // A response to GET with no length is read until the close.
  ClientReceived by_close = Receive("HTTP/1.1 200 OK\r\n\r\nto the end", HTTPMETHOD_GET, true, 0);
  EXPECT_EQ(by_close.rc, 0);
  EXPECT_EQ(by_close.entity, "to the end");

  // Silence: the read times out; nothing arrived, so the flag stays set.
  ClientReceived idle = Receive("", HTTPMETHOD_UNKNOWN, false, 0);
  EXPECT_EQ(idle.rc, UPNP_E_TIMEDOUT);
  EXPECT_EQ(idle.status, 400);
  EXPECT_EQ(idle.continuation, 1);
}

TEST(HttpRecv, StatusResponseFollowsTheRequestVersion) {
  TcpPair p;
  // For a 1.0 request the status line says HTTP/1.0, and unlike the 1.1 message built with "RSCB"
  // above, it carries no CONNECTION: close header.
  EXPECT_EQ(http_SendStatusResponse(&p.ours, 404, 1, 0), 0);
  std::string out = p.DrainTheirs();
  const std::string body = "<html><body><h1>404 Not Found</h1></body></html>";
  EXPECT_EQ(out, "HTTP/1.0 404 Not Found\r\nSERVER: " + ServerText() + "CONTENT-LENGTH: " +
                     std::to_string(body.size()) + "\r\nCONTENT-TYPE: text/html\r\n\r\n" + body);
}

}  // namespace
