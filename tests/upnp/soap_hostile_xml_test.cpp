// SOAP requests whose bodies are hostile XML: each is answered with a fault in
// bounded time, and the device goes on answering well-formed requests.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fixtures/calc_device.h"
#include "fixtures/raw_http.h"
#include "upnp/genlib/net/http/webserver.h"

namespace {

using calctest::CalcDevice;

constexpr char kSecret[] = "castora-soap-secret-0815";

std::string HostileEnvelope(const std::string& prolog, const std::string& a) {
  return "<?xml version=\"1.0\"?>" + prolog +
         "<s:HostileEnvelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
         "<u:Add xmlns:u=\"urn:schemas-upnp-org:service:Calculator:1\"><A>" +
         a + "</A><B>5</B></u:Add></s:Body></s:HostileEnvelope>";
}

std::string Laughs() {
  std::string s = "<!DOCTYPE s:HostileEnvelope [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    s += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) s += "&l" + std::to_string(i - 1) + ";";
    s += "\">";
  }
  return s + "]>";
}

std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<n>";
  for (int i = 0; i < depth; ++i) s += "</n>";
  return s;
}

std::string Post(uint16_t port, const std::string& body) {
  return "POST /upnp/control/calc HTTP/1.1\r\nHOST: 127.0.0.1:" + std::to_string(port) +
         "\r\nCONTENT-TYPE: text/xml; charset=\"utf-8\"\r\nCONTENT-LENGTH: " +
         std::to_string(body.size()) +
         "\r\nCONNECTION: close\r\n"
         "SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Add\"\r\n\r\n" +
         body;
}

// One exchange in which neither sending nor waiting for the answer can block
// for long.
std::string HostileExchange(uint16_t port, const std::string& request) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return "";
  }
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  for (size_t sent = 0; sent < request.size();) {
    ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may answer and close before reading it all
    sent += static_cast<size_t>(n);
  }
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  close(s);
  return out;
}

class SoapHostileXml : public calctest::Engine {
 protected:
  void SetUp() override {
    calctest::Engine::SetUp();
    ASSERT_EQ(calctest::Register(&dev_, 0), 0);
    Own(&dev_);
    // Room for the nested-elements body; the 20 MB body stays above it (with
    // no limit at all, as the stack runs, the 20 MB body reaches the parser,
    // which refuses it: XmlDom.HostileDocumentsAreRefusedOrReadSafely).
    ASSERT_EQ(UpnpSetMaxContentLength(2 * 1024 * 1024), 0);
  }
  CalcDevice dev_;
};

TEST_F(SoapHostileXml, EachBodyGetsAFault) {
  char path[] = "/tmp/castora-soap-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, kSecret, sizeof kSecret - 1), static_cast<ssize_t>(sizeof kSecret - 1));
  close(fd);
  const std::string file = path;

  std::string big(20u * 1024 * 1024, '7');
  const struct {
    const char* name;
    std::string body;
    int status;  // 500 with a SOAP fault, or the HTTP layer's refusal
  } cases[] = {
      {"billion laughs", HostileEnvelope(Laughs(), "&l9;"), 500},
      {"external entity",
       HostileEnvelope("<!DOCTYPE s:HostileEnvelope [<!ENTITY x SYSTEM \"file://" + file + "\">]>", "&x;"), 500},
      {"20 MB body", HostileEnvelope("", big), 413},
      {"100,000 nested elements", HostileEnvelope("", Nested(100000)), 500},
      {"invalid UTF-8", HostileEnvelope("", "2\xC3\x28\xFF"), 500},
      {"NUL inside a text", HostileEnvelope("", std::string("2\0" "3", 3)), 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A hang would end in the receive time-out with no answer at all.
    std::string answer = HostileExchange(dev_.Port(), Post(dev_.Port(), c.body));
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u)
        << answer.substr(0, 300);
    if (c.status == 500) {
      EXPECT_NE(answer.find("<s:Fault>"), std::string::npos) << answer.substr(0, 600);
    }
    EXPECT_EQ(answer.find(kSecret), std::string::npos);
    EXPECT_EQ(answer.find("lollol"), std::string::npos);
    EXPECT_EQ(dev_.total, 0) << "an action ran";
  }
  unlink(path);

  std::string answer = HostileExchange(dev_.Port(), Post(dev_.Port(), HostileEnvelope("", "2")));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer;
  EXPECT_NE(answer.find("<Sum>7</Sum>"), std::string::npos) << answer;
}

}  // namespace
