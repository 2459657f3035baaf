#pragma once

// One object owns the process's shared objects: the device registry, the
// playback facade and its players, the catalogue's helpers and caches, and
// the platform's own (the application object, the animator, ...). Each
// class's getInstance() or shared() asks the current context for its object,
// which the context makes on first use and keeps until it ends, so those
// stay the thin defaults the screens and hosts call.
//
// The process starts with a default context; its objects are released at
// exit, as process-wide objects are.
// A test installs a fresh context of its own for its duration with a Scope,
// so nothing one test made is seen by the next, and seeds it with put()
// where it wants a service made otherwise (a scripted renderer bridge, a
// facade with stand-in players).
//
// The current context is process-wide, not per thread: the threads a test
// starts see the test's context. A context releases its objects newest
// first, so an object made from another (a facade from players, a player
// listening to the registry) goes before what it was made from.
//
// Lasting objects (lasting(), Hold) are the few that stand for the process
// itself, such as the application object: a nested context sees the one of
// the contexts around it, and the process's own is never destroyed, since
// threads and exit handlers may still reach it. A Hold gives the current
// context a fresh one for the hold's lifetime.

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

class AppContext {
 public:
  AppContext() = default;
  ~AppContext();
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The installed context, or the process's default one.
  static std::shared_ptr<AppContext> current();

  // Makes `context` current until the scope ends; the one current before it
  // comes back then. Scopes nest.
  class Scope {
   public:
    explicit Scope(std::shared_ptr<AppContext> context = std::make_shared<AppContext>());
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    AppContext* operator->() const { return context_.get(); }
    const std::shared_ptr<AppContext>& context() const { return context_; }

   private:
    std::shared_ptr<AppContext> context_, previous_;
  };

  // This context's object of type T, made by `make` on first use. Two threads
  // asking at once get the same object; `make` may itself ask the context
  // for objects of other types.
  template <class T, class Make>
  std::shared_ptr<T> service(Make&& make) {
    return std::static_pointer_cast<T>(
        obtain(typeid(T), [&]() -> std::shared_ptr<void> { return std::shared_ptr<T>(make()); }));
  }
  // The object of type T if one has been made or put, else null.
  template <class T>
  std::shared_ptr<T> find() const {
    return std::static_pointer_cast<T>(lookup(typeid(T)));
  }
  // Uses `object` as this context's T from now on (null: the next service()
  // makes one again); the one it replaces is released.
  template <class T>
  void put(std::shared_ptr<T> object) {
    store(typeid(T), std::move(object));
  }

  // The lasting T: the innermost Hold's, else the process's own, made by
  // `make` (a new T*) on first use. Either is owned by a shared_ptr, so a T
  // whose late work holds it weakly may use weak_from_this().
  template <class T, class Make>
  static T& lasting(Make&& make) {
    return *static_cast<T*>(
        lastingObject(typeid(T), [&]() -> std::shared_ptr<void> { return std::shared_ptr<T>(make()); }));
  }

  // A fresh lasting T for the current context while the hold lives; the one
  // seen before comes back when it ends. Holds nest with the scopes.
  template <class T>
  class Hold {
   public:
    Hold() : Hold(std::make_shared<T>()) {}
    explicit Hold(std::shared_ptr<T> object) : object_(object), held_(hold(typeid(T), std::move(object))) {}
    ~Hold() { release(std::move(held_)); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    T& operator*() const { return *object_; }
    T* operator->() const { return object_.get(); }

   private:
    std::shared_ptr<T> object_;
    std::shared_ptr<void> held_;
  };

 private:
  struct Slot {
    std::mutex making;
    std::shared_ptr<void> object;
  };
  std::shared_ptr<void> obtain(std::type_index type, const std::function<std::shared_ptr<void>()>& make);
  std::shared_ptr<void> lookup(std::type_index type) const;
  void store(std::type_index type, std::shared_ptr<void> object);
  std::shared_ptr<Slot> slot(std::type_index type);

  static void* lastingObject(std::type_index type, const std::function<std::shared_ptr<void>()>& make);
  static std::shared_ptr<void> hold(std::type_index type, std::shared_ptr<void> object);
  static void release(std::shared_ptr<void> held);

  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<Slot>> slots_;
  // Types in the order their objects were made or put, for the release.
  std::vector<std::type_index> order_;
  // The lasting objects held for this context, innermost last.
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> held_;
};

}  // namespace platform
