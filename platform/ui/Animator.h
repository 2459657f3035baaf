#pragma once

// Book-keeping of block and layer animations (internal to the toolkit).
// Each animated (view, property) pair belongs to at most one animation; a newer
// animation that takes a pair over marks the older unfinished, and an animation
// left with no pair ends at once with finished = false.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/Clock.h"
#include "platform/ui/Geometry.h"

namespace ui {

class View;

struct AnimatedValue {
  Point center;
  Rect bounds;
  double alpha = 1;
};

class Animator {
 public:
  // The application scope's animator (Application::Scope), else the process's.
  static Animator& shared();

  // Opens a block; property changes made before end() belong to it.
  void begin(double duration, double delay, std::function<void(bool)> completion);
  void end();
  bool inBlock() const { return !open_.empty() && enabled_; }
  bool enabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }

  // A view's property is about to change inside a block; `from` is what shows now.
  void willChange(View* v, const std::string& key, const AnimatedValue& from);
  // A layer animation by key.
  void addKeyed(View* v, const std::string& key, double duration, std::function<void(bool)> completion);
  void removeKeyed(View* v, const std::string& key);
  bool hasKeyed(const View* v, const std::string& key) const;
  // The view is going away: forget its pairs.
  void forget(View* v);

  // In-flight interpolation for drawing; false when nothing animates that pair.
  bool presentation(const View* v, const std::string& key, AnimatedValue& out, double& progress) const;
  std::size_t activeCount() const { return active_.size(); }

 private:
  struct Record {
    double duration = 0, delay = 0;
    platform::TimePoint start;
    std::function<void(bool)> completion;
    bool finished = true;
    bool done = false;
    int pairs = 0;
  };
  struct Pair {
    std::shared_ptr<Record> record;
    AnimatedValue from;
  };
  void schedule(const std::shared_ptr<Record>& r);
  void finish(const std::shared_ptr<Record>& r);
  void claim(View* v, const std::string& key, const std::shared_ptr<Record>& r, const AnimatedValue& from);

  std::vector<std::shared_ptr<Record>> open_;
  std::map<std::pair<const View*, std::string>, Pair> active_;
  bool enabled_ = true;
  // Completions still due on the main loop when this animator has gone do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ui
