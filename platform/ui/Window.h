#pragma once

// Windows: the roots of view trees, stacked by level, that receive touches and
// hold the first responder.

#include <map>
#include <memory>

#include "platform/ui/View.h"

namespace ui {

class ViewController;

constexpr double WindowLevelNormal = 0;
constexpr double WindowLevelStatusBar = 1000;
constexpr double WindowLevelAlert = 2000;

class Window : public View {
 public:
  Window();
  explicit Window(Rect frame);
  ~Window() override;
  const char* className() const override { return "Window"; }

  double windowLevel() const { return level_; }
  void setWindowLevel(double l);
  void makeKeyAndVisible();
  void makeKeyWindow();
  void resignKeyWindow();
  bool isKeyWindow() const;
  void setHidden(bool h) override;
  Window* window() const override { return const_cast<Window*>(this); }

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  void setRootViewController(const std::shared_ptr<ViewController>& vc);
  void layoutSubviews() override;

  View* firstResponder() const { return firstResponder_; }
  bool setFirstResponder(View* v);

  // Touch input, in window coordinates. One call per finger and phase;
  // `timestamp` is when the touch happened (seconds on the process clock),
  // now when not given.
  void sendTouch(int id, TouchPhase phase, Point location);
  void sendTouch(int id, TouchPhase phase, Point location, double timestamp);
  std::size_t activeTouchCount() const { return touches_.size(); }
  void cancelAllTouches();

  // Called by a recogniser when it begins or recognises.
  void gestureDidRecognize(GestureRecognizer* g);

 private:
  struct Active {
    Touch touch;
    std::shared_ptr<View> view;
    std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
  };
  void finishTouch(int id);
  double level_ = WindowLevelNormal;
  std::shared_ptr<ViewController> root_;
  View* firstResponder_ = nullptr;
  std::map<int, std::unique_ptr<Active>> touches_;
};

}  // namespace ui
