/*
 * Brings pictures from a GL view into the view tree. create installs a sink on the GL view's layer
 * that stores each picture in a mutex-guarded shared slot and posts a redraw to the main thread.
 * draw then swaps the newest picture out and paints it stretched to the bounds. The slot lives in
 * its own shared_ptr and the sink captures only weak pointers, so a sink call after the view is
 * gone does nothing.
 */
#include "Castora/RemoteControl/ViewControllers/RemoteMirrorPictureView.h"

#include <cairo.h>

#include <utility>

#include "platform/runtime/OnMain.h"

using namespace ui;

std::shared_ptr<RemoteMirrorPictureView> RemoteMirrorPictureView::create(Rect frame, std::shared_ptr<ZVGLView> glView) {
  auto v = std::shared_ptr<RemoteMirrorPictureView>(new RemoteMirrorPictureView(frame));
  v->setBackgroundColor(Color::black());
  v->glView_ = std::move(glView);
  if (v->glView_) {
    std::weak_ptr<Shared> shared = v->shared_;
    std::weak_ptr<RemoteMirrorPictureView> weak = v;
    v->glView_->layer().setFrameSink([shared, weak](const platform::GLPicture& p) {
      auto s = shared.lock();
      if (!s) return;
      {
        std::lock_guard lock(s->m);
        s->newest = p;
        s->fresh = true;
        ++s->count;
      }
      platform::postToMain(weak, [](RemoteMirrorPictureView& view) { view.setNeedsDisplay(); });
    });
  }
  return v;
}

RemoteMirrorPictureView::~RemoteMirrorPictureView() {
  // Detaches the sink so the GL view stops delivering pictures to this view.
  if (glView_) glView_->layer().setFrameSink(nullptr);
}

unsigned long RemoteMirrorPictureView::pictureCount() const {
  std::lock_guard lock(shared_->m);
  return shared_->count;
}

void RemoteMirrorPictureView::draw(DrawContext& ctx, Rect) {
  {
    std::lock_guard lock(shared_->m);
    // Swaps rather than copies; the old picture lands in the slot and is overwritten by the next
    // assignment from the sink.
    if (shared_->fresh) std::swap(picture_, shared_->newest);
    shared_->fresh = false;
  }
  const auto& p = picture_;
  if (p.width <= 0 || p.height <= 0) return;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, p.width, p.height);
  unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < p.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = p.pixel(x, y);
      // Bytes 0, 1 and 2 of each source pixel become red, green and blue of cairo's xRGB word.
      row[x] = (std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2];
    }
  }
  cairo_surface_mark_dirty(s);
  cairo_save(ctx.cr);
  // Scales each axis on its own, so the picture fills the bounds whatever its aspect.
  cairo_scale(ctx.cr, bounds().width() / p.width, bounds().height() / p.height);
  cairo_set_source_surface(ctx.cr, s, 0, 0);
  cairo_paint(ctx.cr);
  cairo_restore(ctx.cr);
  cairo_surface_destroy(s);
}
