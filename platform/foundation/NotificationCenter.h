#pragma once

// Notifications: named events posted to observers, synchronously, on the
// poster's thread. The centre holds observers weakly: an observer that has gone
// is skipped and forgotten, and one that is being called is kept alive for the
// call. Adding and removing are safe while other threads post; a post already
// under way on another thread may still reach an observer removed meanwhile.

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
  std::string name;
  std::shared_ptr<void> object;  // the sender, or null
  UserInfo userInfo;

  template <typename T>
  std::shared_ptr<T> objectAs() const {
    return std::static_pointer_cast<T>(object);
  }
  // userInfo value of type T under `key`, or nullptr.
  template <typename T>
  const T* info(const std::string& key) const {
    auto it = userInfo.find(key);
    return it == userInfo.end() ? nullptr : std::any_cast<T>(&it->second);
  }
};

class NotificationCenter {
 public:
  using Handler = std::function<void(const Notification&)>;

  // The process's center, a lasting object of the application context (a
  // test may hold a fresh one with AppContext::Hold<NotificationCenter>).
  static NotificationCenter& defaultCenter();

  // Calls `handler` for every post of `name` (any name when empty) whose object
  // is `sender` (any object when null), as long as `observer` lives.
  void addObserver(const std::shared_ptr<const void>& observer, std::string name, Handler handler,
                   const void* sender = nullptr);
  template <typename T>
  void addObserver(const std::shared_ptr<T>& observer, std::string name,
                   void (T::*method)(const Notification&), const void* sender = nullptr) {
    T* raw = observer.get();
    addObserver(std::static_pointer_cast<const void>(observer), std::move(name),
                [raw, method](const Notification& n) { (raw->*method)(n); }, sender);
  }

  void removeObserver(const void* observer);
  void removeObserver(const void* observer, std::string_view name, const void* sender = nullptr);

  void post(const Notification& n);
  void post(std::string name, std::shared_ptr<void> object = {}, UserInfo userInfo = {});

  std::size_t observerCount() const;

 private:
  struct Entry {
    std::weak_ptr<const void> observer;
    const void* key;
    std::string name;
    const void* sender;
    Handler handler;
    std::atomic<bool> removed{false};
  };
  mutable std::mutex m_;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace platform
