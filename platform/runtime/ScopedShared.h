#pragma once

// The process-wide object of a platform class (the application object, the
// standard defaults, ...) that a scope can stand in for. The class's shared()
// asks get(), which answers the object of the innermost live Scope, else the
// process's own one: made on first use and never destroyed, as a singleton's.
//
// A test holds a Scope with a fresh object, so nothing one test changed is
// seen by the next, and the object goes when the scope ends. Scopes nest and
// end in the reverse order they began. They are process-wide, not per thread:
// the threads a test starts see the test's object. What a caller keeps of the
// object must not outlive the scope it came from.

#include <memory>
#include <mutex>
#include <utility>

namespace platform {

template <class T>
class ScopedShared {
 public:
  // `make` answers a new T* for the process's own object.
  template <class Make>
  static T& get(Make&& make) {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.m);
    if (s.installed) return *s.installed;
    if (!s.own) s.own = make();
    return *s.own;
  }

  class Scope {
   public:
    // A new T of its own.
    Scope() : Scope(std::make_shared<T>()) {}
    explicit Scope(std::shared_ptr<T> object) : object_(std::move(object)) {
      auto& s = state();
      std::lock_guard<std::mutex> g(s.m);
      previous_ = std::exchange(s.installed, object_);
    }
    ~Scope() {
      std::shared_ptr<T> ending;
      {
        auto& s = state();
        std::lock_guard<std::mutex> g(s.m);
        ending = std::exchange(s.installed, std::move(previous_));
      }
      // The object goes here, with no lock held: its destructor may ask for
      // the shared object itself.
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

   private:
    std::shared_ptr<T> object_, previous_;
  };

 private:
  struct State {
    std::mutex m;
    std::shared_ptr<T> installed;
    T* own = nullptr;
  };
  static State& state() {
    static auto* s = new State;
    return *s;
  }
};

}  // namespace platform
