// What the box sends the phone, chosen by the input's first byte: a discovery
// answer (parsed into a device), a request pushed to the phone-side server
// (offered to the system handlers), and the body of a query answer.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Common/Util/ZVUtils.h"
#include "Connector/ZVGetInfoChannel.h"
#include "Servlet/ZVAppControlRequestServlet.h"
#include "Servlet/ZVInputRequestServlet.h"
#include "Servlet/ZVOldInputRequestServlet.h"
#include "Servlet/ZVRequestHandleCenter.h"
#include "platform/runtime/RunLoop.h"

namespace {

class Ignore : public ZVInputRequestDelegate {
 public:
  void onDeviceNeedInput(const std::optional<std::string>&) override {}
};

ZVRequestHandleCenter& Handlers() {
  static ZVRequestHandleCenter* center = [] {
    auto* c = new ZVRequestHandleCenter;
    auto input = std::make_shared<Ignore>();
    c->addServlet(std::make_shared<ZVAppControlRequestServlet>(input));
    c->addServlet(std::make_shared<ZVOldInputRequestServlet>(input));
    c->addServlet(std::make_shared<ZVInputRequestServlet>(input));
    return c;
  }();
  return *center;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  platform::RunLoop::main();  // this thread is the main thread
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: ZVUtils::parseDeviceInfo(text); break;
    case 1: Handlers().handleRequest(text); break;
    default: ZVGetInfoChannel::parseResponseBody(text); break;
  }
  platform::RunLoop::main().runUntilIdle();  // the handlers' calls to the delegate
  return 0;
}
