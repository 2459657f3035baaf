/*
 * Builds a fresh share target for each call; any type other than 0 or 1 gives null.
 */
#include "Castora/Share/ShareFactory.h"

#include "Castora/Share/WXShareTarget.h"

std::shared_ptr<ShareDelegate> ShareFactory::getShareObjectWithShareType(int type) {
  if (type == 0) return std::make_shared<WXFriend>();
  if (type == 1) return std::make_shared<WXMoments>();
  return nullptr;
}
