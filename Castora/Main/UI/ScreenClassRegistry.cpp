/*
 * Keeps a process-wide map from screen class name to factory, so screens can be built from a name.
 * A single mutex guards every read and write.
 */
#include "Castora/Main/UI/ScreenClassRegistry.h"

#include <map>
#include <mutex>

namespace {
struct Registry {
  std::mutex m;
  std::map<std::string, ScreenClassRegistry::Factory> factories;
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

void ScreenClassRegistry::registerClass(const std::string& className, Factory factory) {
  // Empty names and empty factories are ignored without notice.
  if (className.empty() || !factory) return;
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  // Registering a name again replaces its earlier factory.
  r.factories[className] = std::move(factory);
}

bool ScreenClassRegistry::hasClass(const std::string& className) {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  return r.factories.count(className) != 0;
}

std::shared_ptr<ui::ViewController> ScreenClassRegistry::create(const std::string& className) {
  Factory f;
  {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.factories.find(className);
    // An unregistered name yields null.
    if (it == r.factories.end()) return nullptr;
    f = it->second;
  }
  // Outside the lock: a screen's constructor may ask the registry itself.
  return f();
}

std::vector<std::string> ScreenClassRegistry::classNames() {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  std::vector<std::string> out;
  // The names come out in sorted order, since the map keeps its keys sorted.
  for (auto& [name, f] : r.factories) out.push_back(name);
  return out;
}

void ScreenClassRegistry::resetForTesting() {
  auto& r = registry();
  std::lock_guard<std::mutex> g(r.m);
  r.factories.clear();
}
