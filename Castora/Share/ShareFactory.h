#pragma once

#include <memory>

#include "Castora/Share/ShareDelegate.h"

class ShareFactory {
 public:
  // 0 a contact, 1 the timeline; none for any other type.
  static std::shared_ptr<ShareDelegate> getShareObjectWithShareType(int type);
};
