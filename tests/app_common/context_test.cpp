// The application context: one object per type and context, fresh contexts
// for a scope, seeding with put(), release newest first, lasting objects
// and the holds that stand in for them.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/AppContext.h"

namespace {

// A plain service whose value tells a seeded object (7) from one the factory made (0).
struct Registry {
  int value = 0;
};

// Records its own end in a shared log.
struct Logged {
  // The destructor appends the name to a log shared by all these objects, so tests read the
  // release order from it.
  Logged(std::string n, std::shared_ptr<std::vector<std::string>> l) : name(std::move(n)), log(std::move(l)) {}
  ~Logged() { log->push_back(name); }
  std::string name;
  std::shared_ptr<std::vector<std::string>> log;
};
struct First : Logged {
  using Logged::Logged;
};
struct Second : Logged {
  using Logged::Logged;
  // Keeps its First alive, so First cannot end before this Second does.
  std::shared_ptr<First> first;
};
struct Third : Logged {
  using Logged::Logged;
};

// Asks whichever context is current on this thread; the factory runs only when that context has no
// Registry yet.
std::shared_ptr<Registry> TheRegistry() {
  return platform::AppContext::current()->service<Registry>([] { return std::make_shared<Registry>(); });
}

TEST(AppContext, EachScopeServesItsOwnObjectsAndTheOuterOneComesBack) {
  auto outer = TheRegistry();
  EXPECT_EQ(TheRegistry(), outer);
  std::weak_ptr<Registry> inner;
  {
    platform::AppContext::Scope scope;
    EXPECT_EQ(platform::AppContext::current(), scope.context());
    // The scope's fresh context has no Registry yet, so this call makes a second one, distinct
    // from the outer one.
    auto made = TheRegistry();
    inner = made;
    EXPECT_NE(made, outer);
    EXPECT_EQ(TheRegistry(), made);
    // Threads the test starts see the test's context.
    std::shared_ptr<Registry> seen;
    std::thread([&] { seen = TheRegistry(); }).join();
    EXPECT_EQ(seen, made);
    {
      platform::AppContext::Scope nested;
      EXPECT_NE(TheRegistry(), made);
    }
    EXPECT_EQ(TheRegistry(), made);
  }
  // made has gone out of scope here, so only the ended context could have kept the object alive.
  EXPECT_TRUE(inner.expired()) << "the scope's context kept its objects after it ended";
  EXPECT_EQ(TheRegistry(), outer);
}

TEST(AppContext, PutSeedsReplacesAndClears) {
  platform::AppContext::Scope scope;
  EXPECT_EQ(scope->find<Registry>(), nullptr);
  auto seeded = std::make_shared<Registry>();
  seeded->value = 7;
  std::weak_ptr<Registry> watch = seeded;
  // Seeding the context means the factory below never runs.
  scope->put(std::move(seeded));
  int made = 0;
  auto got = scope->service<Registry>([&] {
    made++;
    return std::make_shared<Registry>();
  });
  EXPECT_EQ(got->value, 7);
  EXPECT_EQ(made, 0);
  // The local reference is dropped first, because otherwise clearing would leave watch unexpired.
  got.reset();
  scope->put<Registry>(nullptr);
  EXPECT_TRUE(watch.expired()) << "a replaced object was kept";
  EXPECT_EQ(scope->find<Registry>(), nullptr);
  // After clearing, asking again runs the factory and stores the new object.
  EXPECT_EQ(TheRegistry()->value, 0);
  EXPECT_NE(scope->find<Registry>(), nullptr);
}

TEST(AppContext, ReleasesNewestFirstAndAnEndingObjectMayAskForAContext) {
  auto log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<Registry> askedWhileEnding;
  {
    platform::AppContext::Scope scope;
    // Second is made from First: First is made first, so it goes last.
    auto second = scope->service<Second>([&] {
      auto s = std::make_shared<Second>("second", log);
      s->first = platform::AppContext::current()->service<First>([&] { return std::make_shared<First>("first", log); });
      return s;
    });
    // Only the context holds Second now, so it is released when the scope ends.
    second.reset();
    scope->service<Third>([&] {
      // Whatever ends last asks the context that is current then.
      return std::shared_ptr<Third>(new Third("third", log), [&askedWhileEnding](Third* t) {
        // This runs inside the release, and a non-null answer shows a context is still current
        // while the scope ends.
        askedWhileEnding = TheRegistry();
        delete t;
      });
    });
    EXPECT_TRUE(log->empty());
  }
  // Third, made last, ends first; then comes Second, then First, which both the context and Second
  // held.
  EXPECT_EQ(*log, (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_NE(askedWhileEnding, nullptr);
}

TEST(AppContext, ThreadsAskingAtOnceGetOneObject) {
  platform::AppContext::Scope scope;
  constexpr int kThreads = 8;
  std::atomic<int> made{0};
  std::latch start(kThreads);
  std::vector<std::shared_ptr<Registry>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++) {
    threads.emplace_back([&, i] {
      // All eight threads call service together, so a factory run per thread would show up as made
      // > 1.
      start.arrive_and_wait();
      got[i] = scope->service<Registry>([&] {
        made++;
        return std::make_shared<Registry>();
      });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(made, 1);
  for (auto& g : got) EXPECT_EQ(g, got[0]);
}

struct Lasting {
  int value = 0;
};

Lasting& TheLasting() {
  // Takes a factory returning a raw pointer and hands back a reference rather than a shared_ptr.
  return platform::AppContext::lasting<Lasting>([] { return new Lasting; });
}

TEST(AppContext, LastingObjectsAreTheProcesssUnlessAHoldStandsInForThem) {
  Lasting* own = &TheLasting();
  {
    platform::AppContext::Scope fresh;
    EXPECT_EQ(&TheLasting(), own) << "a fresh context made a lasting object of its own";
  }
  {
    platform::AppContext::Scope scope;
    {
      // A default hold makes its own Lasting and stands in for the process's object while it
      // lives, for threads started here and in nested scopes too.
      platform::AppContext::Hold<Lasting> hold;
      EXPECT_EQ(&TheLasting(), &*hold);
      EXPECT_NE(&TheLasting(), own);
      Lasting* seen = nullptr;
      std::thread([&] { seen = &TheLasting(); }).join();
      EXPECT_EQ(seen, &*hold) << "a thread the test started missed the held object";
      {
        platform::AppContext::Scope nested;
        EXPECT_EQ(&TheLasting(), &*hold) << "a nested context lost the held object";
        // A hold in the nested scope overrides the outer hold until that scope ends.
        platform::AppContext::Hold<Lasting> inner;
        EXPECT_EQ(&TheLasting(), &*inner);
      }
      EXPECT_EQ(&TheLasting(), &*hold);
    }
    EXPECT_EQ(&TheLasting(), own) << "the held object stayed after its hold ended";
  }
  // The hold's object goes with it.
  auto log = std::make_shared<std::vector<std::string>>();
  {
    // A hold given an object owns it, and the log shows the object ended together with the hold.
    platform::AppContext::Hold<Logged> hold(std::make_shared<Logged>("held", log));
  }
  EXPECT_EQ(*log, std::vector<std::string>{"held"});
  EXPECT_EQ(&TheLasting(), own);
}

}  // namespace
