// The time-out budget of the socket layer is spent on the monotonic clock,
// parts of a second included, and once spent it stays spent.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "tcp_pair.h"
#include "upnp/api/upnp_errors.h"
#include "upnp/genlib/net/sock.h"

namespace {

using upnptest::TcpPair;

// A peer sending one byte every 150 ms uses up a 1 s budget within its ten
// bytes (1.5 s), although no single wait reaches a second; afterwards the
// budget is -1, so a further read gives up at once, even with data waiting,
// instead of waiting without limit.
TEST(SockBudget, SubSecondWaitsAddUpAndASpentBudgetStaysSpent) {
  TcpPair p;
  std::thread feeder([&] {
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      send(p.theirs, "x", 1, MSG_NOSIGNAL);
    }
  });
  char buf[4];
  int budget = 1;
  int got = 0;
  int rc;
  while ((rc = sock_read(&p.ours, buf, 1, &budget)) == 1) ++got;
  feeder.join();
  EXPECT_EQ(rc, UPNP_E_TIMEDOUT);
  EXPECT_LT(got, 10);
  EXPECT_EQ(budget, -1);
  EXPECT_EQ(sock_read(&p.ours, buf, 1, &budget), UPNP_E_TIMEDOUT);
}

}  // namespace
