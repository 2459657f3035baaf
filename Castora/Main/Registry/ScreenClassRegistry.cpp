/*
 * Maps class names to screen factories in a table owned by the current application context, and
 * guards every access with the table's mutex. registerClass overwrites any earlier factory under
 * the same name. create copies the factory out under the lock and runs it afterwards.
 */
#include "Castora/Main/Registry/ScreenClassRegistry.h"

#include <map>
#include <mutex>

#include "platform/runtime/AppContext.h"

namespace {
// The factories live in the application context: a test's context starts
// with none registered.
struct ScreenFactoryTable {
  std::mutex m;
  std::map<std::string, ScreenClassRegistry::Factory> factories;
};
std::shared_ptr<ScreenFactoryTable> screenFactories() {
  return platform::AppContext::current()->service<ScreenFactoryTable>(
      [] { return std::make_shared<ScreenFactoryTable>(); });
}
}  // namespace

void ScreenClassRegistry::registerClass(const std::string& className, Factory factory) {
  // Empty names and empty factories are dropped without a report, so create never finds an empty
  // function to call.
  if (className.empty() || !factory) return;
  auto r = screenFactories();
  std::lock_guard<std::mutex> g(r->m);
  r->factories[className] = std::move(factory);
}

bool ScreenClassRegistry::hasClass(const std::string& className) {
  auto r = screenFactories();
  std::lock_guard<std::mutex> g(r->m);
  return r->factories.count(className) != 0;
}

std::shared_ptr<ui::ViewController> ScreenClassRegistry::create(const std::string& className) {
  Factory f;
  {
    auto r = screenFactories();
    std::lock_guard<std::mutex> g(r->m);
    auto it = r->factories.find(className);
    if (it == r->factories.end()) return nullptr;
    f = it->second;
  }
  // Outside the lock: a screen's constructor may ask the registry itself.
  return f();
}

std::vector<std::string> ScreenClassRegistry::classNames() {
  auto r = screenFactories();
  std::lock_guard<std::mutex> g(r->m);
  std::vector<std::string> out;
  // std::map iterates in key order, so the names come back sorted, e.g. OTTClientViewController
  // before ZVAboutViewController.
  for (auto& [name, f] : r->factories) out.push_back(name);
  return out;
}
