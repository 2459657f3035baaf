/*
 * Keeps a list of observer entries under one mutex and delivers posts outside it. post() copies
 * each matching live entry together with a strong reference to its observer, then calls the
 * handlers unlocked. A handler can therefore add, remove or post without deadlock. Removal erases
 * an entry and also marks it removed, so a post holding a copy can skip it.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>

#include "platform/runtime/AppContext.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  // Lasting: posts come from threads up to exit.
  return AppContext::lasting<NotificationCenter>([] { return new NotificationCenter; });
}

void NotificationCenter::addObserver(const std::shared_ptr<const void>& observer, std::string name,
                                     Handler handler, const void* sender) {
  if (!observer || !handler) return;
  auto e = std::make_shared<Entry>();
  e->observer = observer;
  // The raw address is kept because the weak pointer cannot give it once the observer dies, and
  // removal matches on it.
  e->key = observer.get();
  e->name = std::move(name);
  e->sender = sender;
  e->handler = std::move(handler);
  std::lock_guard<std::mutex> g(m_);
  entries_.push_back(std::move(e));
}

void NotificationCenter::removeObserver(const void* observer) {
  std::lock_guard<std::mutex> g(m_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->key != observer) return false;
    e->removed = true;
    return true;
  });
}

void NotificationCenter::removeObserver(const void* observer, std::string_view name,
                                        const void* sender) {
  std::lock_guard<std::mutex> g(m_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    // A null sender matches entries for any sender, but the name must match exactly, so an empty
    // name removes only entries added with an empty name.
    if (e->key != observer || e->name != name || (sender && e->sender != sender)) return false;
    e->removed = true;
    return true;
  });
}

void NotificationCenter::post(std::string name, std::shared_ptr<void> object, UserInfo userInfo) {
  post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& n) {
  std::vector<std::pair<std::shared_ptr<Entry>, std::shared_ptr<const void>>> targets;
  {
    std::lock_guard<std::mutex> g(m_);
    bool anyGone = false;
    for (const auto& e : entries_) {
      if (!e->name.empty() && e->name != n.name) continue;
      // A sender filter is compared with the posted object's address.
      if (e->sender && e->sender != n.object.get()) continue;
      auto alive = e->observer.lock();
      if (!alive) {
        anyGone = true;
        continue;
      }
      targets.emplace_back(e, std::move(alive));
    }
    if (anyGone) {
      // Dead entries are purged only when a post meets one, so observerCount may include them
      // until then.
      std::erase_if(entries_, [](const std::shared_ptr<Entry>& e) { return e->observer.expired(); });
    }
  }
  for (auto& [e, alive] : targets) {
    // The flag lives in the shared entry, so a removal on another thread after the copy is still
    // seen here.
    if (e->removed) continue;  // removed since the list was taken
    e->handler(n);
  }
}

std::size_t NotificationCenter::observerCount() const {
  std::lock_guard<std::mutex> g(m_);
  return entries_.size();
}

}  // namespace platform
