// The engine's SOAP control point: against the engine's own test device,
// against minidlna's ContentDirectory, and against a scripted peer for the
// replies a good server never sends.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "../support/wait.h"
#include "fixtures/calc_device.h"
#include "fixtures/minidlna_peer.h"
#include "fixtures/stub_server.h"
#include "upnp/soap/soap.h"
#include "upnp/threadutil/ThreadPool.h"

namespace {

using calctest::CalcDevice;
using calctest::kServiceType;
using calctest::StubServer;
using calctest::ValueOf;

// Wraps the body text in a SOAP envelope; the root name can be changed to test replies whose root
// is not an Envelope.
std::string Envelope(const std::string& inner, const std::string& root = "s:Envelope") {
  return "<?xml version=\"1.0\"?><" + root +
         " xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>" + inner + "</s:Body></" +
         root + ">";
}

// Builds a UPnP fault envelope carrying the given errorCode and errorDescription.
std::string Fault(int code, const std::string& desc = "Bad") {
  return Envelope("<s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
                  "<detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                  std::to_string(code) + "</errorCode><errorDescription>" + desc +
                  "</errorDescription></UPnPError></detail></s:Fault>");
}

class SoapControlPoint : public calctest::Engine {
 protected:
  // Each test gets a control point registered with the fixture as cookie, so Callback can reach
  // its members.
  void SetUp() override {
    calctest::Engine::SetUp();
    ASSERT_EQ(UpnpRegisterClient(Callback, this, &cp_), 0);
    OwnClient(cp_);
  }
  // Only action-complete events are recorded: error code, Sum (or "" when there is no result
  // document) and control URL. They are stored under the mutex and the waiter is woken; every
  // event returns 0.
  static int Callback(int type, void* event, void* cookie) {
    auto* self = static_cast<SoapControlPoint*>(cookie);
    if (type == UPNP_EV_ACTION_COMPLETE) {
      auto* done = static_cast<SoapActionComplete*>(event);
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->async_code_ = done->ErrCode;
      self->async_sum_ = done->ActionResult ? ValueOf(done->ActionResult, "Sum") : "";
      self->async_url_ = done->CtrlUrl;
      self->async_done_ = true;
      self->cond_.notify_all();
    }
    return 0;
  }
  // Always sends synchronously through cp_ with no device UDN.
  int Send(const std::string& url, IXML_Document* action, IXML_Document** reply,
           const char* type = kServiceType) {
    return UpnpSendAction(cp_, url.c_str(), type, nullptr, action, reply);
  }

  int cp_ = -1;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool async_done_ = false;
  int async_code_ = 0;
  std::string async_sum_, async_url_;
};

TEST_F(SoapControlPoint, ActionsOnTheEnginesOwnDevice) {
  CalcDevice dev;
  ASSERT_EQ(calctest::Register(&dev, 0), 0);
  Own(&dev);
  std::string control = dev.Url("/upnp/control/calc");
  // 20 + 22 computed by the engine's own test device, giving Sum 42.
  IXML_Document* add = UpnpMakeAction("Add", kServiceType, 2, "A", "20", "B", "22");
  IXML_Document* reply = nullptr;
  ASSERT_EQ(Send(control, add, &reply), 0);
  EXPECT_EQ(ValueOf(reply, "Sum"), "42");
  ixmlDocument_free(reply);

  // A device UDN is ignored by the synchronous call and refused by the asynchronous one.
  EXPECT_EQ(UpnpSendAction(cp_, control.c_str(), kServiceType, "uuid:x", add, &reply), 0);
  ixmlDocument_free(reply);
  // A device UDN is refused by the asynchronous call, while the synchronous call just before it
  // accepts one.
  EXPECT_EQ(UpnpSendActionAsync(cp_, control.c_str(), kServiceType, "uuid:x", add, Callback, this),
            UPNP_E_INVALID_PARAM);
  ASSERT_EQ(UpnpSendActionAsync(cp_, control.c_str(), kServiceType, nullptr, add, Callback, this), 0);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waits at most kWaitLimit, with the predicate guarding against spurious wakeups and a
    // callback that came first.
    ASSERT_TRUE(cond_.wait_for(lock, testsupport::kWaitLimit, [&] { return async_done_; }));
    EXPECT_EQ(async_code_, 0);
    EXPECT_EQ(async_sum_, "42");
    EXPECT_EQ(async_url_, control);
  }
  ixmlDocument_free(add);

  IXML_Document* fail = UpnpMakeAction("Fail", kServiceType, 0, nullptr);
  // A failing action returns the device's error code as the result and still hands back the reply,
  // holding the errorDescription.
  ASSERT_EQ(Send(control, fail, &reply), calctest::kFailCode);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(ValueOf(reply, "errorDescription"), calctest::kFailText);
  ixmlDocument_free(reply);
  ixmlDocument_free(fail);

  char* value = nullptr;
  EXPECT_EQ(SoapGetServiceVarStatus(control.c_str(), "Total", &value), 0);
  EXPECT_STREQ(value, "42");
  std::free(value);
  // An unknown variable gives 404 and the text "Invalid Var"; the value is allocated in both cases
  // and freed with free.
  EXPECT_EQ(SoapGetServiceVarStatus(control.c_str(), "Nothing", &value), 404);
  EXPECT_STREQ(value, "Invalid Var");
  std::free(value);

  // Wrong handles and missing arguments.
  EXPECT_EQ(UpnpSendAction(dev.handle, control.c_str(), kServiceType, nullptr, add, &reply),
            UPNP_E_INVALID_HANDLE);
  // A device handle cannot send actions (UPNP_E_INVALID_HANDLE), and a null control URL is refused
  // as UPNP_E_INVALID_PARAM.
  EXPECT_EQ(UpnpSendAction(cp_, nullptr, kServiceType, nullptr, add, &reply), UPNP_E_INVALID_PARAM);
}

// A request sent while the engine stops is dropped without a callback; its
// job and document are freed (the leak check at exit fails otherwise).
TEST_F(SoapControlPoint, AsyncActionDroppedWhileStoppingIsFreed) {
  IXML_Document* add = UpnpMakeAction("Add", kServiceType, 2, "A", "1", "B", "2");
  // The pool is set to stopping only around this call. The call still returns 0, and port 9 is
  // used as the target.
  TPSetPreFinish(1);
  int rc = UpnpSendActionAsync(cp_, "http://127.0.0.1:9/upnp/control/calc", kServiceType, nullptr, add,
                               Callback, this);
  TPSetPreFinish(0);
  EXPECT_EQ(rc, 0);
  ixmlDocument_free(add);
}

TEST_F(SoapControlPoint, MinidlnaContentDirectory) {
  calctest::MiniDlna server;
  // minidlna is started on port 8201; its GetSystemUpdateID must return a nonempty Id.
  ASSERT_TRUE(server.Start(8201)) << testsupport::NeverWithin("minidlna never served its description");
  const char* cd = calctest::MiniDlna::kContentDirectory;
  IXML_Document* reply = nullptr;
  IXML_Document* id = UpnpMakeAction("GetSystemUpdateID", cd, 0, nullptr);
  ASSERT_EQ(Send(server.ControlUrl(), id, &reply, cd), 0);
  EXPECT_NE(ValueOf(reply, "Id"), "");
  ixmlDocument_free(reply);
  ixmlDocument_free(id);

  IXML_Document* browse =
      UpnpMakeAction("Browse", cd, 6, "ObjectID", "0", "BrowseFlag", "BrowseDirectChildren",
                     "Filter", "*", "StartingIndex", "0", "RequestedCount", "100", "SortCriteria", "");
  // The library fills while minidlna scans its folder.
  std::string matches;
  int sent = 0;
  // Browse is sent every 100 ms until TotalMatches is nonzero or a send fails. A failed send
  // returns true to end the wait, and the ASSERT after the loop tells the two apart; each reply is
  // freed inside the loop.
  testsupport::WaitUntil(
      [&] {
        if ((sent = Send(server.ControlUrl(), browse, &reply, cd)) != 0) return true;
        EXPECT_NE(ValueOf(reply, "Result").find("DIDL-Lite"), std::string::npos);
        matches = ValueOf(reply, "TotalMatches");
        ixmlDocument_free(reply);
        return !matches.empty() && matches != "0";
      },
      testsupport::kPeerStartLimit, std::chrono::milliseconds(100));
  ASSERT_EQ(sent, 0);
  EXPECT_NE(matches, "0") << testsupport::NeverWithin("minidlna never finished its scan");
  ixmlDocument_free(browse);

  // minidlna's own fault for an object that is not there.
  IXML_Document* missing =
      UpnpMakeAction("Browse", cd, 6, "ObjectID", "no-such-object", "BrowseFlag",
                     "BrowseMetadata", "Filter", "*", "StartingIndex", "0", "RequestedCount", "1",
                     "SortCriteria", "");
  // 701 is the code minidlna returns for a missing object.
  EXPECT_EQ(Send(server.ControlUrl(), missing, &reply, cd), 701);
  ixmlDocument_free(reply);
  ixmlDocument_free(missing);
}

TEST_F(SoapControlPoint, MethodNotAllowedGetsExactlyOneMPostRetry) {
  const std::string ok = StubServer::Ok(Envelope(
      "<u:AddResponse xmlns:u=\"urn:schemas-upnp-org:service:Calculator:1\"><Sum>3</Sum></u:AddResponse>"));
  IXML_Document* add = UpnpMakeAction("Add", kServiceType, 2, "A", "1", "B", "2");
  IXML_Document* reply = nullptr;
  {
    // The stub answers the first request with 405 and the second with a normal response. The
    // engine retries once as M-POST, declaring the envelope namespace in MAN with ns=01 and
    // prefixing the SOAPACTION header with 01-.
    StubServer stub({StubServer::Status(405), ok});
    ASSERT_EQ(Send(stub.Url("/ctl"), add, &reply), 0);
    EXPECT_EQ(ValueOf(reply, "Sum"), "3");
    ixmlDocument_free(reply);
    auto reqs = stub.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].rfind("POST /ctl HTTP/1.1\r\n", 0), 0u) << reqs[0];
    EXPECT_NE(reqs[0].find("SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Add\"\r\n"),
              std::string::npos);
    EXPECT_EQ(reqs[1].rfind("M-POST /ctl HTTP/1.1\r\n", 0), 0u) << reqs[1];
    EXPECT_NE(reqs[1].find("MAN: \"http://schemas.xmlsoap.org/soap/envelope/\"; ns=01\r\n"
                           "01-SOAPACTION: \"urn:schemas-upnp-org:service:Calculator:1#Add\"\r\n"),
              std::string::npos)
        << reqs[1];
  }
  {
    // No scripted replies, so every request gets the 405 default. Exactly two requests are made,
    // the result is UPNP_E_BAD_RESPONSE and no reply is handed back.
    StubServer stub({}, StubServer::Status(405));
    EXPECT_EQ(Send(stub.Url("/ctl"), add, &reply), UPNP_E_BAD_RESPONSE);
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(stub.Requests().size(), 2u);
  }
  ixmlDocument_free(add);
}

TEST_F(SoapControlPoint, RepliesAndTheirResults) {
  struct Case {
    const char* name;
    std::string response;
    int result;
    bool document;
  };
  // A fault code below 400 is returned without a document, while 402 and 718 come with one, even
  // under status 500. A bad status, a non-XML content type, broken XML, or a body that is neither
  // response nor fault all give UPNP_E_BAD_RESPONSE. A root not named Envelope is still accepted.
  const Case cases[] = {
      {"fault below 400", StubServer::Ok(Fault(399)), 399, false},
      {"fault 402", StubServer::Ok(Fault(402)), 402, true},
      {"fault with status 500",
       "HTTP/1.1 500 Internal Server Error\r\nCONTENT-TYPE: text/xml\r\nCONTENT-LENGTH: " +
           std::to_string(Fault(718).size()) + "\r\n\r\n" + Fault(718),
       718, true},
      {"status 404", StubServer::Status(404), UPNP_E_BAD_RESPONSE, false},
      {"html", StubServer::Ok("<html/>", "text/html"), UPNP_E_BAD_RESPONSE, false},
      {"not xml", StubServer::Ok("<s:Envelope"), UPNP_E_BAD_RESPONSE, false},
      {"neither response nor fault", StubServer::Ok(Envelope("<u:Other/>")), UPNP_E_BAD_RESPONSE,
       false},
      {"root not named Envelope",
       StubServer::Ok(Envelope("<u:AddResponse xmlns:u=\"urn:x\"><Sum>1</Sum></u:AddResponse>",
                               "s:Other")),
       0, true},
  };
  IXML_Document* add = UpnpMakeAction("Add", kServiceType, 0, nullptr);
  for (const Case& c : cases) {
    // Each case gets its own stub serving that one reply.
    StubServer stub({c.response});
    IXML_Document* reply = nullptr;
    EXPECT_EQ(Send(stub.Url("/ctl"), add, &reply), c.result) << c.name;
    EXPECT_EQ(reply != nullptr, c.document) << c.name;
    if (reply != nullptr) ixmlDocument_free(reply);
  }
  ixmlDocument_free(add);

  // An action element without a namespace prefix is never sent.
  StubServer stub;
  IXML_Document* bare = nullptr;
  // An action with no namespace prefix is refused before anything is sent. It is checked ahead of
  // the URL, since "not a url" also gives UPNP_E_INVALID_ACTION.
  ASSERT_EQ(ixmlParseBufferEx("<Add><A>1</A></Add>", &bare), IXML_SUCCESS);
  IXML_Document* reply = nullptr;
  EXPECT_EQ(Send(stub.Url("/ctl"), bare, &reply), UPNP_E_INVALID_ACTION);
  EXPECT_EQ(stub.Requests().size(), 0u);
  EXPECT_EQ(Send("not a url", bare, &reply), UPNP_E_INVALID_ACTION);
  ixmlDocument_free(bare);
  add = UpnpMakeAction("Add", kServiceType, 0, nullptr);
  // With a valid action the URL is checked: "::bad" gives UPNP_E_INVALID_URL, and port 1 with
  // nothing listening gives UPNP_E_SOCKET_CONNECT.
  EXPECT_EQ(Send("::bad", add, &reply), UPNP_E_INVALID_URL);
  // Nobody listening.
  EXPECT_EQ(Send("http://127.0.0.1:1/ctl", add, &reply), UPNP_E_SOCKET_CONNECT);
  ixmlDocument_free(add);
}

}  // namespace
