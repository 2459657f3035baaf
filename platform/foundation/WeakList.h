#pragma once

// A list of listeners that does not keep them alive. Adding does not check for
// an existing entry; removing drops every entry of the object and every entry
// whose object has gone. No lock of its own: owners guard it.

#include <functional>
#include <memory>
#include <vector>

namespace platform {

template <typename T>
class WeakList {
 public:
  void add(const std::shared_ptr<T>& listener) { items_.push_back(listener); }

  void remove(const T* listener) {
    for (std::size_t i = items_.size(); i-- > 0;) {
      auto alive = items_[i].lock();
      if (!alive || alive.get() == listener) items_.erase(items_.begin() + static_cast<long>(i));
    }
  }

  // Calls `fn` on each listener still alive, in the order added.
  void forEach(const std::function<void(T&)>& fn) const {
    for (const auto& w : snapshot()) fn(*w);
  }
  // The live listeners, held strongly for the caller's walk.
  std::vector<std::shared_ptr<T>> snapshot() const {
    std::vector<std::shared_ptr<T>> out;
    out.reserve(items_.size());
    for (const auto& w : items_) {
      if (auto s = w.lock()) out.push_back(std::move(s));
    }
    return out;
  }

  std::size_t size() const { return items_.size(); }  // entries, gone ones included
  bool empty() const { return items_.empty(); }
  const std::vector<std::weak_ptr<T>>& entries() const { return items_; }

 private:
  std::vector<std::weak_ptr<T>> items_;
};

}  // namespace platform
