#pragma once

// A view that hands its touches to its controller (the pads take their
// touches as screens, not as views).

#include <functional>

#include "platform/ui/View.h"

class RemoteTouchView : public ui::View {
 public:
  using View::View;
  const char* className() const override { return "RemoteTouchView"; }
  using Handler = std::function<void(const ui::Touches&)>;
  Handler began, moved, ended, cancelled;

  void touchesBegan(const ui::Touches& t) override { if (began) began(t); }
  void touchesMoved(const ui::Touches& t) override { if (moved) moved(t); }
  void touchesEnded(const ui::Touches& t) override { if (ended) ended(t); }
  void touchesCancelled(const ui::Touches& t) override { if (cancelled) cancelled(t); }
};
