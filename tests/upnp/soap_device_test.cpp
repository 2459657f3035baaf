// The SOAP server of a registered device: driven by an independent control
// point (GUPnP through python3-gi) and by hand-made requests for the checks
// a well-behaved client never trips.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "fixtures/calc_device.h"
#include "fixtures/raw_http.h"
#include "upnp/genlib/miniserver/miniserver.h"

namespace {

using calctest::CalcDevice;
using calctest::Exchange;
using calctest::kServiceType;
using enginetest::Shell;

// Wraps the given XML in a SOAP body inside an envelope element named DeviceEnvelope, carrying the
// SOAP envelope namespace and encoding style. The "plain" case expects 200 for a request built
// with it, so the server accepts this element name.
std::string DeviceEnvelope(const std::string& inner) {
  return "<?xml version=\"1.0\"?><s:DeviceEnvelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>" +
         inner + "</s:Body></s:DeviceEnvelope>";
}

// Builds an Add request with A=2 and B=5, so a successful answer carries <Sum>7</Sum>. The "body
// namespace differs" case passes another namespace so the body no longer matches the SOAPACTION
// service and gets Invalid Service.
std::string AddBody(const std::string& ns = kServiceType) {
  return DeviceEnvelope("<u:Add xmlns:u=\"" + ns + "\"><A>2</A><B>5</B></u:Add>");
}

// A well-formed Add call that each case alters in one field before sending. Its defaults alone
// must produce a 200 answer.
struct Request {
  std::string method = "POST";
  std::string path = "/upnp/control/calc";
  std::string version = "HTTP/1.1";
  std::string headers = "SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Add\"\r\n";
  std::string content_type = "text/xml; charset=\"utf-8\"";
  std::string body = AddBody();

  // CONTENT-LENGTH is taken from the current body, so a replaced body is still framed correctly.
  // headers is pasted after CONNECTION as is, so each of its lines must end in \r\n; Text adds
  // only the blank line that ends the head, and the body comes last.
  std::string Text(uint16_t port) const {
    return method + " " + path + " " + version + "\r\nHOST: 127.0.0.1:" + std::to_string(port) +
           "\r\nCONTENT-TYPE: " + content_type + "\r\nCONTENT-LENGTH: " +
           std::to_string(body.size()) + "\r\nCONNECTION: close\r\n" + headers + "\r\n" + body;
  }
};

// Returns the text between the first a and the next b after it, or "" when either is missing. For
// example, Between("<x>7</x>", "<x>", "</x>") gives "7".
std::string Between(const std::string& s, const std::string& a, const std::string& b) {
  size_t i = s.find(a);
  if (i == std::string::npos) return "";
  i += a.size();
  size_t j = s.find(b, i);
  return j == std::string::npos ? "" : s.substr(i, j - i);
}

class SoapDevice : public calctest::Engine {
 protected:
  // The base setup comes first, then the device is registered on the engine. ASSERT_EQ ends the
  // test at once if registration fails, before dev_ is handed to Own.
  void SetUp() override {
    calctest::Engine::SetUp();
    ASSERT_EQ(calctest::Register(&dev_, 0), 0);
    Own(&dev_);
  }
  // The control point's last argument bounds its run: finding the device
  // (testsupport::kPeerStartLimit on a loaded machine) and the call.
  std::string Peer(const std::string& args) {
    std::string out;
    // The shell's status is ignored: every check looks for text in what the script printed.
    Shell("/usr/bin/python3 " + enginetest::TestData("peers/gupnp_cp.py") + " " + args, &out);
    return out;
  }
  CalcDevice dev_;
};

TEST_F(SoapDevice, IndependentControlPointCallsActionsAndSeesFaults) {
  // Inputs go as a JSON list of name/value pairs, then the names of the wanted outputs, then the
  // run limit of 90.
  std::string out = Peer(std::string("call ") + kServiceType +
                         " Add '[[\"A\",\"3\"],[\"B\",\"4\"]]' '[\"Sum\"]' 90");
  EXPECT_NE(out.find("\"out\": {\"Sum\": \"7\"}"), std::string::npos) << out;
  EXPECT_NE(out.find("\"location\": \"" + dev_.Url("/description.xml") + "\""), std::string::npos)
      << out;
  // The device's running total shows the action really ran on dev_: 3 + 4 = 7.
  EXPECT_EQ(dev_.total, 7);

  // The fault's code arrives as the error code and its text, escaped on the
  // wire, arrives as written.
  out = Peer(std::string("call ") + kServiceType + " Fail '[]' '[]' 90");
  EXPECT_NE(out.find("\"code\": 714"), std::string::npos) << out;
  EXPECT_NE(out.find("No <such> & \\\"thing\\\""), std::string::npos) << out;

  out = Peer(std::string("call ") + kServiceType +
             " Echo '[[\"Text\",\"a<b>&c\"]]' '[\"Result\"]' 90");
  // Markup characters in an argument survive the round trip unchanged.
  EXPECT_NE(out.find("\"Result\": \"a<b>&c\""), std::string::npos) << out;
}

TEST_F(SoapDevice, RequestChecksAnswerWithTheirFaults) {
  struct Case {
    const char* name;
    void (*change)(Request*);
    int status;
    const char* code;
    const char* description;
  };
  // Each case applies one change to the default request and names the HTTP status it expects. For
  // a 500 it also gives the fault's errorCode and errorDescription exactly as they appear in the
  // XML.
  const Case cases[] = {
      {"plain", [](Request*) {}, 200, nullptr, nullptr},
      {"not xml content", [](Request* r) { r->content_type = "text/html"; }, 500, "401",
       "Invalid Action"},
      {"no hash", [](Request* r) { r->headers = "SOAPACTION: \"urn:x\"\r\n"; }, 500, "401",
       "Invalid Action"},
      {"other service version",
       [](Request* r) { r->headers = "SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:2#Add\"\r\n"; },
       500, "-111", "Invalid Service"},
      {"no leading quote",
       [](Request* r) { r->headers = "SOAPACTION: urn:schemas-upnp-org:service:Calculator:1#Add\r\n"; },
       500, "-111", "Invalid Service"},
      {"body namespace differs", [](Request* r) { r->body = AddBody("urn:other"); }, 500, "-111",
       "Invalid Service"},
      {"unknown control url", [](Request* r) { r->path = "/upnp/control/other"; }, 500, "-1",
       "Invalid Action"},
      {"broken xml", [](Request* r) { r->body = "<s:Envelope"; }, 500, "501", "XML error"},
      {"action not in body",
       [](Request* r) { r->body = DeviceEnvelope("<u:Echo xmlns:u=\"urn:schemas-upnp-org:service:Calculator:1\"/>"); },
       500, "401", "Invalid Action"},
      {"m-post with namespace header only",
       [](Request* r) {
         r->method = "M-POST";
         r->headers = "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n"
                      "01-SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Add\"\r\n";
       },
       500, "-111", "Invalid Service"},
      {"m-post with both headers",
       [](Request* r) {
         r->method = "M-POST";
         r->headers = "MAN: \"http://schemas.xmlsoap.org/soap/envelope/\" ; NS = 01\r\n"
                      "01-SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Add\"\r\n"
                      "SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Add\"\r\n";
       },
       200, nullptr, nullptr},
      {"m-post without man",
       [](Request* r) {
         r->method = "M-POST";
         r->headers = "01-SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Add\"\r\n";
       },
       500, "401", "Invalid Action"},
      {"device fault", [](Request* r) {
         r->headers = "SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Fail\"\r\n";
         r->body = DeviceEnvelope("<u:Fail xmlns:u=\"urn:schemas-upnp-org:service:Calculator:1\"/>");
       },
       500, "714", "No &lt;such&gt; &amp; &quot;thing&quot;"},
  };
  // A fresh Request per case keeps one case's change from leaking into the next.
  for (const Case& c : cases) {
    Request r;
    c.change(&r);
    std::string answer = Exchange(dev_.Port(), r.Text(dev_.Port()));
    // rfind with position 0 is a prefix test: the status line must start the answer.
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.name << "\n" << answer;
    if (c.status == 200) {
      EXPECT_NE(answer.find("<Sum>7</Sum>"), std::string::npos) << c.name << "\n" << answer;
      // Successful answers must carry an empty EXT header and the X-User-Agent header.
      EXPECT_NE(answer.find("EXT:\r\n"), std::string::npos);
      EXPECT_NE(answer.find("X-User-Agent: dezuvivo\r\n"), std::string::npos);
    } else {
      // The description is compared as raw XML text, which is why the device fault's quotes and
      // brackets appear as entities in its case.
      EXPECT_EQ(Between(answer, "<errorCode>", "</errorCode>"), c.code) << c.name << "\n" << answer;
      EXPECT_EQ(Between(answer, "<errorDescription>", "</errorDescription>"), c.description)
          << c.name;
    }
  }
}

// A control point that asks "Expect: 100-continue" waits for our word before
// it sends the body: it gets it once the head is read and the body is not
// refused; a refusal is the final answer, and HTTP/1.0 never gets the word.
TEST_F(SoapDevice, ActionBodyAwaitedWithExpectContinue) {
  // The cap is a global of the miniserver, so its value is kept and put back after the loop for
  // later tests.
  const size_t saved_cap = gMiniServerMaxControlBody;
  struct Case {
    const char* name;
    const char* version;
    size_t cap;
    bool hold_body;     // the body follows only after the first answer
    const char* first;  // the start of the first answer
  } cases[] = {
      {"taken", "HTTP/1.1", saved_cap, true, "HTTP/1.1 100 Continue\r\n\r\n"},
      {"over the body cap", "HTTP/1.1", 64, true, "HTTP/1.1 413 "},
      {"HTTP/1.0", "HTTP/1.0", saved_cap, false, "HTTP/1.1 200 OK\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gMiniServerMaxControlBody = c.cap;
    Request r;
    r.version = c.version;
    r.headers += "EXPECT: 100-continue\r\n";
    std::string text = r.Text(dev_.Port());
    // The body is the last part of Text, so cutting its length off the end leaves just the head.
    std::string head = text.substr(0, text.size() - r.body.size());
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(dev_.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    timeval tv{10, 0};  // a hang guard: each answer is awaited
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // With hold_body only the head goes out, and the body waits for the server's first answer. The
    // HTTP/1.0 case sends everything at once because it never gets 100 Continue.
    send(s, (c.hold_body ? head : text).data(), (c.hold_body ? head : text).size(), MSG_NOSIGNAL);
    std::string answer;
    char ch;
    while (answer.find("\r\n\r\n") == std::string::npos && recv(s, &ch, 1, 0) == 1) answer.push_back(ch);
    EXPECT_EQ(answer.rfind(c.first, 0), 0u) << answer;
    // After 100 Continue the body is sent and the interim answer dropped, so the loop below
    // collects only the final answer. After a 413 no body is sent.
    if (answer.rfind("HTTP/1.1 100 ", 0) == 0) {
      send(s, r.body.data(), r.body.size(), MSG_NOSIGNAL);
      answer.clear();
    }
    char buf[4096];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
    close(s);
    // The word is given at most once, never repeated in the final answer.
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    // Only with the normal cap does the action run; the 64-byte cap refuses the body.
    if (c.cap == saved_cap) {
      EXPECT_NE(answer.find("<Sum>7</Sum>"), std::string::npos) << answer;
    }
  }
  gMiniServerMaxControlBody = saved_cap;
}

// An action request sent as HTTP/1.0 gets an HTTP/1.1 status line, while a variable query gets
// HTTP/1.0.
TEST_F(SoapDevice, VersionsOfAnswersAndVariableQueries) {
  Request r;
  r.version = "HTTP/1.0";
  std::string answer = Exchange(dev_.Port(), r.Text(dev_.Port()));
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  // The declared CONTENT-LENGTH must equal the bytes after the head, because there is no chunking
  // to fall back on.
  EXPECT_EQ(Between(answer, "CONTENT-LENGTH: ", "\r\n"), std::to_string(body.size()));

  Request q;
  q.version = "HTTP/1.0";
  // Variable queries use the control-1-0 namespace, not the calculator's service type.
  q.headers = "SOAPACTION: \"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"\r\n";
  q.body = DeviceEnvelope("<u:QueryStateVariable xmlns:u=\"urn:schemas-upnp-org:control-1-0\">"
                    "<u:varName>Total</u:varName></u:QueryStateVariable>");
  answer = Exchange(dev_.Port(), q.Text(dev_.Port()));
  EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer;
  // Total reads 7 because the Add sent at the start of this test added 2 + 5.
  EXPECT_EQ(Between(answer, "<return>", "</return>"), "7");

  q.body = DeviceEnvelope("<u:QueryStateVariable xmlns:u=\"urn:schemas-upnp-org:control-1-0\">"
                    "<u:varName>Unknown</u:varName></u:QueryStateVariable>");
  answer = Exchange(dev_.Port(), q.Text(dev_.Port()));
  // An unknown variable name gets fault 404 rather than an empty return.
  EXPECT_EQ(Between(answer, "<errorCode>", "</errorCode>"), "404") << answer;
  EXPECT_EQ(Between(answer, "<errorDescription>", "</errorDescription>"), "Invalid Var");
}

}  // namespace
