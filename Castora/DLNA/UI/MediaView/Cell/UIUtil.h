#pragma once

#include <memory>

#include "Castora/DLNA/Model/BusinessModel/DLNAInfo.h"
#include "platform/ui/Controls.h"

class UIUtil {
 public:
  // The default picture of the item's exact class; other classes leave the
  // picture as it is.
  static void setDefaulthumbnailByModel(ui::ImageView* view, const std::shared_ptr<DLNAInfo>& item);
  // The looks of the media screens' pictures (once per process).
  static void registerImages();
};
