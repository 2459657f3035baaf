#include "platform/runtime/AppContext.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {
std::mutex gCurrentMutex;
// The installed contexts, innermost last.
std::vector<std::shared_ptr<AppContext>> gInstalled;

// The process's default context. Its objects are released at exit, as
// process-wide objects are; the holder itself stays, so that a thread still
// asking after that gets a context (a late one, never released) instead of
// a destroyed object.
struct DefaultContext {
  std::shared_ptr<AppContext> context;
  bool ended = false;
};
DefaultContext& Default() {
  static auto* holder = new DefaultContext();
  return *holder;
}
struct ReleaseAtExit {
  ~ReleaseAtExit() {
    std::shared_ptr<AppContext> ending;
    {
      std::lock_guard<std::mutex> g(gCurrentMutex);
      ending = std::move(Default().context);
      Default().ended = true;
    }
  }
} gReleaseAtExit;
}  // namespace

std::shared_ptr<AppContext> AppContext::current() {
  std::lock_guard<std::mutex> g(gCurrentMutex);
  if (!gInstalled.empty()) return gInstalled.back();
  auto& d = Default();
  if (!d.context) {
    if (d.ended) {
      static auto* late = new std::shared_ptr<AppContext>(std::make_shared<AppContext>());
      return *late;
    }
    d.context = std::make_shared<AppContext>();
  }
  return d.context;
}

AppContext::Scope::Scope(std::shared_ptr<AppContext> context) : context_(std::move(context)) {
  std::lock_guard<std::mutex> g(gCurrentMutex);
  if (!gInstalled.empty()) previous_ = gInstalled.back();
  gInstalled.push_back(context_);
}

AppContext::Scope::~Scope() {
  std::shared_ptr<AppContext> ending;
  {
    std::lock_guard<std::mutex> g(gCurrentMutex);
    for (auto it = gInstalled.rbegin(); it != gInstalled.rend(); ++it) {
      if (*it == context_) {
        ending = std::move(*it);
        gInstalled.erase(std::next(it).base());
        break;
      }
    }
  }
  // `ending` (and context_) may be the last owners: the objects go here,
  // with no lock held, as they may ask for the context themselves.
}

AppContext::~AppContext() {
  std::vector<std::shared_ptr<Slot>> newestFirst;
  {
    std::lock_guard<std::mutex> g(mutex_);
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) newestFirst.push_back(slots_[*it]);
  }
  for (auto& s : newestFirst) {
    std::shared_ptr<void> object;
    {
      std::lock_guard<std::mutex> m(s->making);
      object = std::move(s->object);
    }
    object.reset();  // no lock held: its destructor may ask for a context
  }
}

std::shared_ptr<AppContext::Slot> AppContext::slot(std::type_index type) {
  std::lock_guard<std::mutex> g(mutex_);
  auto& s = slots_[type];
  if (!s) s = std::make_shared<Slot>();
  return s;
}

std::shared_ptr<void> AppContext::obtain(std::type_index type, const std::function<std::shared_ptr<void>()>& make) {
  auto s = slot(type);
  std::lock_guard<std::mutex> m(s->making);
  if (s->object) return s->object;
  auto object = make();
  if (!object) return nullptr;
  s->object = object;
  std::lock_guard<std::mutex> g(mutex_);
  order_.erase(std::remove(order_.begin(), order_.end(), type), order_.end());
  order_.push_back(type);
  return object;
}

std::shared_ptr<void> AppContext::lookup(std::type_index type) const {
  std::shared_ptr<Slot> s;
  {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = slots_.find(type);
    if (it == slots_.end()) return nullptr;
    s = it->second;
  }
  std::lock_guard<std::mutex> m(s->making);
  return s->object;
}

void AppContext::store(std::type_index type, std::shared_ptr<void> object) {
  auto s = slot(type);
  std::shared_ptr<void> old;
  {
    std::lock_guard<std::mutex> m(s->making);
    old = std::exchange(s->object, std::move(object));
    std::lock_guard<std::mutex> g(mutex_);
    order_.erase(std::remove(order_.begin(), order_.end(), type), order_.end());
    if (s->object) order_.push_back(type);
  }
}

namespace {
struct Held {
  std::shared_ptr<AppContext> context;
  std::type_index type;
  std::shared_ptr<void> object;
};
}  // namespace

void* AppContext::lastingObject(std::type_index type, const std::function<std::shared_ptr<void>()>& make) {
  std::vector<std::shared_ptr<AppContext>> chain;
  {
    std::lock_guard<std::mutex> g(gCurrentMutex);
    chain.assign(gInstalled.rbegin(), gInstalled.rend());
    if (Default().context) chain.push_back(Default().context);
  }
  for (auto& c : chain) {
    std::lock_guard<std::mutex> g(c->mutex_);
    for (auto it = c->held_.rbegin(); it != c->held_.rend(); ++it)
      if (it->first == type) return it->second.get();
  }
  // The process's own: never destroyed, as threads and exit handlers may
  // still reach it. Each type is made under a lock of its own and no other,
  // since `make` may take other locks or ask for other lasting objects.
  static auto* own = new std::unordered_map<std::type_index, std::shared_ptr<Slot>>();
  static auto* ownMutex = new std::mutex();
  std::shared_ptr<Slot> s;
  {
    std::lock_guard<std::mutex> g(*ownMutex);
    auto& entry = (*own)[type];
    if (!entry) entry = std::make_shared<Slot>();
    if (entry->object) return entry->object.get();
    s = entry;
  }
  std::lock_guard<std::mutex> m(s->making);
  {
    std::lock_guard<std::mutex> g(*ownMutex);
    if (s->object) return s->object.get();
  }
  auto object = make();
  std::lock_guard<std::mutex> g(*ownMutex);
  s->object = std::move(object);
  return s->object.get();
}

std::shared_ptr<void> AppContext::hold(std::type_index type, std::shared_ptr<void> object) {
  auto context = current();
  std::lock_guard<std::mutex> g(context->mutex_);
  context->held_.emplace_back(type, object);
  return std::make_shared<Held>(Held{context, type, std::move(object)});
}

void AppContext::release(std::shared_ptr<void> token) {
  auto held = std::static_pointer_cast<Held>(token);
  std::shared_ptr<void> ending;
  {
    std::lock_guard<std::mutex> g(held->context->mutex_);
    auto& list = held->context->held_;
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      if (it->first == held->type && it->second == held->object) {
        ending = std::move(it->second);
        list.erase(std::next(it).base());
        break;
      }
    }
  }
  // The object goes with the hold's last owner, no lock held: its destructor
  // may ask for the context.
}

}  // namespace platform
