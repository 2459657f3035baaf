#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/AppPaths.h"
#include "platform/foundation/PropertyList.h"

namespace platform {

namespace {
std::mutex gStandardMutex;
std::unique_ptr<UserDefaults>& standardSlot() {
  static auto* slot = new std::unique_ptr<UserDefaults>;
  return *slot;
}
}  // namespace

UserDefaults& UserDefaults::standard() {
  std::lock_guard<std::mutex> g(gStandardMutex);
  auto& slot = standardSlot();
  if (!slot) slot = std::make_unique<UserDefaults>(AppPaths::preferences() / "castora.plist");
  return *slot;
}

void UserDefaults::resetStandardForTesting() {
  std::lock_guard<std::mutex> g(gStandardMutex);
  // The old object is kept: references to it may still be held by a test.
  static auto* retired = new std::vector<std::unique_ptr<UserDefaults>>;
  if (standardSlot()) retired->push_back(std::move(standardSlot()));
}

UserDefaults::UserDefaults(std::filesystem::path file) : file_(std::move(file)) {}

void UserDefaults::loadLocked() {
  if (loaded_) return;
  loaded_ = true;
  values_.clear();
  if (auto v = readPropertyListFile(file_)) {
    if (auto* d = v->asDictionary()) values_ = std::move(*d);
  }
}

bool UserDefaults::saveLocked() const { return writePropertyListFile(file_, Value(values_)); }

std::optional<Value> UserDefaults::object(const std::string& key) const {
  std::lock_guard<std::mutex> g(m_);
  const_cast<UserDefaults*>(this)->loadLocked();
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto v = object(key);
  if (!v || !v->asString()) return std::nullopt;
  return *v->asString();
}

bool UserDefaults::boolForKey(const std::string& key) const {
  auto v = object(key);
  return v && v->asBool().value_or(false);
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
  auto v = object(key);
  return v ? v->asInteger().value_or(0) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  auto v = object(key);
  return v ? v->asReal().value_or(0.0) : 0.0;
}

void UserDefaults::set(const std::string& key, Value v) {
  std::lock_guard<std::mutex> g(m_);
  loadLocked();
  if (v.isNull()) {
    values_.erase(key);
  } else {
    values_[key] = std::move(v);
  }
  saveLocked();
}

void UserDefaults::remove(const std::string& key) { set(key, Value()); }

void UserDefaults::reload() {
  std::lock_guard<std::mutex> g(m_);
  loaded_ = false;
  loadLocked();
}

}  // namespace platform
