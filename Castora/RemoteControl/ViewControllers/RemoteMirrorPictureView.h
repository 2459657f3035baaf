#pragma once

// Shows the box's picture from the stream's GL view inside the view tree:
// every picture the GL view presents is read back (on the decode thread) and
// drawn here at the next drawing pass of the main loop.
//
// The decode thread leaves the newest picture in a one-place box under its
// own lock (a main thread that falls behind never queues pictures) and wakes
// the view through the main loop; the drawing takes it out on the main thread
// and paints from the view's own copy, outside the lock.

#include <memory>
#include <mutex>

#include "Castora/Mirror/OpenGLView/ZVGLView.h"
#include "platform/gl/GLPicture.h"
#include "platform/ui/View.h"

class RemoteMirrorPictureView : public ui::View {
 public:
  static std::shared_ptr<RemoteMirrorPictureView> create(ui::Rect frame, std::shared_ptr<ZVGLView> glView);
  ~RemoteMirrorPictureView() override;
  const char* className() const override { return "RemoteMirrorPictureView"; }
  ZVGLView* glView() const { return glView_.get(); }
  unsigned long pictureCount() const;
  void draw(ui::DrawContext& ctx, ui::Rect rect) override;

 private:
  explicit RemoteMirrorPictureView(ui::Rect frame) : View(frame) {}
  struct Shared {
    std::mutex m;
    platform::GLPicture newest;
    bool fresh = false;
    unsigned long count = 0;
  };
  std::shared_ptr<ZVGLView> glView_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  platform::GLPicture picture_;  // main thread
};
