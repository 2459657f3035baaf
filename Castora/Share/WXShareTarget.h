#pragma once

// The chat service's two share targets: a contact (WXFriend) and the user's
// timeline (WXMoments). Each sends a web-page message pointing at the
// program's store page, or says that the chat application is missing.

#include "Castora/Share/ShareDelegate.h"

class WXShareTarget : public ShareDelegate {
 public:
  void toShare() override;
  std::shared_ptr<ui::Image> icon() override;
  std::string titleName() override;

 protected:
  WXShareTarget(int scene, const char* iconName, const char* titleKey)
      : scene_(scene), iconName_(iconName), titleKey_(titleKey) {}

 private:
  int scene_;
  const char* iconName_;
  const char* titleKey_;
};

class WXFriend : public WXShareTarget {
 public:
  WXFriend() : WXShareTarget(0, "weixin_friends", "WE_CHAT_CONTACTS") {}
};

class WXMoments : public WXShareTarget {
 public:
  WXMoments() : WXShareTarget(1, "weixin_moments", "WE_CHAT_MOMENTS") {}
};
