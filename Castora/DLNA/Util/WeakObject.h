#pragma once

// Listener arrays that do not keep their listeners alive: an ordinary vector
// of WeakObject wrappers. Owners guard the array with their own lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

template <typename T>
class WeakObject {
 public:
  WeakObject() = default;
  explicit WeakObject(const std::shared_ptr<T>& target) : weak_(target), raw_(target.get()) {}

  std::shared_ptr<T> weakObj() const { return weak_.lock(); }
  void setWeakObj(const std::shared_ptr<T>& target) {
    weak_ = target;
    raw_ = target.get();
  }
  // Equal when both targets are alive and the same; a gone target equals nothing.
  bool isEqual(const WeakObject& other) const {
    auto a = weak_.lock(), b = other.weak_.lock();
    return a && b && a == b;
  }
  // The target's hash times 10 (32-bit, wrapping); 0 when the target is gone.
  std::uint32_t hash() const {
    auto a = weak_.lock();
    if (!a) return 0;
    return static_cast<std::uint32_t>(std::hash<const void*>()(a.get())) * 10u;
  }
  // The address the wrapper was made for, for identity checks only.
  const T* address() const { return raw_; }

 private:
  std::weak_ptr<T> weak_;
  const T* raw_ = nullptr;
};

template <typename T>
using WeakObjectArray = std::vector<WeakObject<T>>;

// Appends a wrapper; no check for an existing one.
template <typename T>
void addWeakObject(WeakObjectArray<T>& array, const std::shared_ptr<T>& object) {
  array.push_back(WeakObject<T>(object));
}

// From the last element to the first, removes every element whose target is
// the object, or whose target has gone.
template <typename T>
void removeWeakObject(WeakObjectArray<T>& array, const T* object) {
  for (std::size_t i = array.size(); i-- > 0;) {
    auto target = array[i].weakObj();
    if (!target || target.get() == object) array.erase(array.begin() + static_cast<long>(i));
  }
}
