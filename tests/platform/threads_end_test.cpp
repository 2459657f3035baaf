// The runtime's own threads end before a program exits, and what pool tasks
// read stays valid while a process exits under them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "../support/wait.h"
#include "platform/foundation/AppPaths.h"
#include "platform/net/AsyncTcpSocket.h"
#include "platform/net/NetIoService.h"
#include "platform/net/RunLoopTcpSocket.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/ThreadsEnd.h"
#include "platform/runtime/Waiter.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

std::size_t threadCount() {
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task"); it != std::filesystem::directory_iterator();
       ++it)
    ++n;
  return n;
}

// Threads end a moment after they say so.
bool onlyThisThreadWithin(std::chrono::milliseconds limit) {
  return testsupport::WaitUntil([] { return threadCount() <= 1; }, limit, std::chrono::milliseconds(1));
}

std::vector<std::string> threadIds() {
  std::vector<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.push_back(task.path().filename().string());
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

TEST(ThreadsEnd, PoolsTimersAndTheNetworkThreadEndAfterTheirTasks) {
  castora::net::netIoContext();
  Waiter delayed, ran;
  auto serial = DispatchQueue::createSerial("com.zorvan.ending");
  serial->asyncAfter(1ms, [delayed] { delayed.signal(); });
  DispatchQueue::global(QueuePriority::Background).async([ran] { ran.signal(); });
  delayed.wait();
  ran.wait();

  // A task still running holds the end back until it is done.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  Waiter inside;
  DispatchQueue::global().async([released, inside] {
    inside.signal();
    released.wait();
  });
  inside.wait();
  EXPECT_FALSE(endRuntimeThreads(50ms));
  release.set_value();
  EXPECT_TRUE(endRuntimeThreads(testsupport::kWaitLimit));
  EXPECT_TRUE(onlyThisThreadWithin(testsupport::kWaitLimit)) << threadCount() << " threads";
  // Work and delays queued afterwards still run.
  Waiter after, delayedAfter;
  DispatchQueue::global().async([after] { after.signal(); });
  serial->asyncAfter(1ms, [delayedAfter] { delayedAfter.signal(); });
  after.wait();
  delayedAfter.wait();
  EXPECT_TRUE(endRuntimeThreads(testsupport::kWaitLimit));
  EXPECT_TRUE(onlyThisThreadWithin(testsupport::kWaitLimit)) << threadCount() << " threads";
}

// A writer on a pool thread may still ask for its paths while the process
// exits; the paths must outlive the statics being destroyed.
TEST(ThreadsEnd, PathsStayValidWhileTheProcessExitsUnderAWriter) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AppPaths::setHome(std::filesystem::temp_directory_path() / ("castora-exit-" + std::to_string(getpid())));
    static std::atomic<bool> reading{false};
    DispatchQueue::global().async([] {
      for (;;) {
        (void)AppPaths::home();
        reading = true;
      }
    });
    while (!reading) std::this_thread::yield();
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::filesystem::remove_all(std::filesystem::temp_directory_path() / ("castora-exit-" + std::to_string(child)));
}

// Both kinds of socket run on the one network thread; a socket closed after
// that thread has ended (from a program's last steps) does not wait for it.
TEST(ThreadsEnd, OneNetworkThreadServesEverySocketAndAClosingAfterItsEndReturns) {
  struct Quiet : castora::net::AsyncTcpSocketDelegate {};
  auto quiet = std::make_shared<Quiet>();
  // Callbacks on the main loop: no pool thread comes and goes while threads are counted.
  auto listener = castora::net::AsyncTcpSocket::create(quiet, castora::net::onQueue(DispatchQueue::main()));
  ASSERT_TRUE(listener->acceptOnPort(0));
  const auto before = threadIds();
  struct Connected : RunLoopTcpSocketDelegate {
    bool up = false;
    void socketDidConnect(RunLoopTcpSocket&, const std::string&, std::uint16_t) override { up = true; }
  } told;
  RunLoopTcpSocket client(&told);
  ASSERT_TRUE(client.connectToHost("127.0.0.1", listener->localPort(), seconds(60)));
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return told.up; }, testsupport::kWaitLimit));
  EXPECT_EQ(threadIds(), before) << "the run-loop socket started a thread of its own";
  client.disconnect();

  EXPECT_TRUE(endRuntimeThreads(testsupport::kWaitLimit));
  listener.reset();  // waited here for ever while the close sat in the stopped context
  EXPECT_TRUE(endRuntimeThreads(testsupport::kWaitLimit));
}
