/*
 * Builds the list of named screenshot scenarios and the setup they share. Each scenario starts
 * with prepareScreen, which runs and clears the closers left by the previous scenario, clears
 * keep(), starts a fresh Application with zh-Hans strings, and installs a key window whose
 * navigation controller's root view it returns. The scenario adds widgets to that view and stores
 * in keep() the objects the view tree does not own, such as delegates, sheets and controllers. It
 * then drives taps, drags, typing and time through the Driver so the screen ends in the state to
 * be pictured. keep() and closers() are function-local statics shared by every scenario, so
 * whatever they hold lasts until the next prepareScreen call.
 */
#include "tools/uishot/Shots.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Castora/DLNA/UI/BaseView/BaseUIViewController.h"
#include "Castora/DLNA/UI/Controls/AlertSharebar.h"
#include "Castora/DLNA/UI/Controls/CustomAlertView.h"
#include "Castora/DLNA/UI/Controls/DLNAUITools.h"
#include "Castora/DLNA/UI/Controls/DeviceItem.h"
#include "Castora/DLNA/UI/Controls/ToastWindowPresenter.h"
#include "Castora/DLNA/UI/Controls/UICustomSwitch.h"
#include "Castora/RemoteControl/CustomView/DeviceDropMenuView.h"
#include "Castora/DLNA/UI/Controls/UIDragView.h"
#include "Castora/DLNA/UI/Controls/ZVCycleScrollerView.h"
#include "Castora/DLNA/UI/MediaPlayer/ZVLyricView.h"
#include "Castora/DLNA/Util/ToastQueue.h"
#include "Castora/Log/UI/ZVLogViewController.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/AppPaths.h"
#include "Castora/RemoteControl/CustomView/CPTextViewPlaceholder.h"
#include "Castora/RemoteControl/CustomView/UICustomActionSheet.h"
#include "Castora/RemoteControl/CustomView/ZVCustomTabScrollView.h"
#include "Castora/RemoteControl/CustomView/ZVDropActionSheetView.h"
#include "platform/foundation/LocalizedStrings.h"
#include "platform/runtime/AppContext.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

using namespace ui;

namespace uishot {

namespace {

// Keeps the scenario's objects alive while the picture is taken.
std::vector<std::shared_ptr<void>>& keep() {
  // Holds type-erased shared_ptrs and is cleared only by prepareScreen, so anything pushed here
  // survives the end of the scenario function.
  static std::vector<std::shared_ptr<void>> k;
  return k;
}

// Alerts and sheets hold their window while shown: the next scenario closes
// what this one left open, so nothing outlives its screen.
std::vector<std::function<void()>>& closers() {
  // prepareScreen runs these in push order and then clears them, before keep() is emptied and
  // before the next application starts.
  static std::vector<std::function<void()>> c;
  return c;
}

// Makes a Label in the system font at the given point size, centred unless told otherwise; callers
// pass it straight to addSubview, which then keeps it alive.
std::shared_ptr<Label> label(Rect f, const std::string& text, double size, Color c,
                             TextAlignment a = TextAlignment::Center) {
  auto l = std::make_shared<Label>(f);
  l->setText(text);
  l->setFont(Font::system(size));
  l->setTextColor(c);
  l->setTextAlignment(a);
  return l;
}

void dropSheet(Driver& d) {
  View* root = prepareScreen("ZVDropActionSheetView");
  auto picker = std::make_shared<Button>(Rect{0, 64, 320, 44});
  picker->setTitle("当前盒子：客厅的电视");
  picker->setTitleColor(Color::white(0.2));
  picker->setImage(Image::icon("arrow_drop_down", Color::white(0.3), {24, 24}));
  picker->setBackgroundColor(Color::white(0.95));
  root->addSubview(picker);
  // The picker above only sets the scene; the sheet is a separate view, shown under it.
  auto sheet = std::make_shared<ZVDropActionSheetView>(Rect{0, 0, 320, 200});
  // Kept until the next scenario, so the sheet's lifetime does not rest on the showInView call.
  keep().push_back(sheet);
  sheet->updateItemTitles({"客厅的电视", "卧室盒子 Bedroom", "书房 Study", "取消"});
  // Both indexes are positions in the title list: 0 is the first title, 3 is the last one.
  sheet->setSelectButtonIndex(0);
  sheet->setCancelButtonIndex(3);
  // 108 is the picker's top, 64, plus its height, 44, so the sheet opens right under the button.
  sheet->showInView(root, 108);
  // Moves the driver's clock 0.5 s forward before the picture is taken.
  d.advance(0.5);
}

void tabStrip(Driver& d) {
  View* root = prepareScreen("ZVCustomTabScrollView");
  auto strip = std::make_shared<ZVCustomTabScrollView>(Rect{0, 64, 320, 44});
  strip->setBackgroundColor(Color::white(0.97));
  strip->setButtonGap(12);
  auto pager = std::make_shared<ZVContentScrollerView>(Rect{0, 108, 320, 460});
  const char* names[] = {"本机", "照片", "音乐", "视频", "媒体服务器"};
  const char* icons[] = {"smartphone", "photo", "music_note", "movie", "dns"};
  Color tints[] = {Color::rgb(230, 242, 255), Color::rgb(255, 240, 225), Color::rgb(232, 248, 234),
                   Color::rgb(245, 232, 250), Color::rgb(250, 250, 225)};
  // Button i and page i are made in the same pass, so a tab and its page share an index; Link
  // depends on that.
  for (int i = 0; i < 5; ++i) {
    auto b = std::make_shared<Button>(Rect{0, 0, 92, 41});
    b->setTitle(names[i]);
    b->setTitleColor(Color::white(0.3));
    b->setTitleColor(Color::rgb(0, 170, 45), StateSelected);
    strip->addSubButton(b);
    auto page = std::make_shared<View>(Rect{0, 0, 320, 460});
    page->setBackgroundColor(tints[i]);
    auto icon = std::make_shared<ImageView>(Image::icon(icons[i], Color::white(0.35), {96, 96}));
    icon->setFrame({112, 120, 96, 96});
    page->addSubview(icon);
    // For i = 2 the label is the third name followed by page number 3.
    page->addSubview(label({0, 230, 320, 30}, std::string(names[i]) + " · 第 " + std::to_string(i + 1) + " 页", 20,
                           Color::white(0.25)));
    pager->addPageView(page);
  }
  // Bridges the two views both ways: picking a tab sets the pager's page, and settling on a page
  // selects the tab. It holds raw pointers, which stay valid because strip and pager are subviews
  // of root for the rest of the scenario.
  struct Link : ZVCustomTableScrollViewDelegate, ZVContentScrollerViewDelegate {
    ZVContentScrollerView* pager = nullptr;
    ZVCustomTabScrollView* strip = nullptr;
    void onCustomTableItemViewSelected(int index, bool, int) override { pager->setSelectPage(index); }
    void onPageItemSelected(int index) override { strip->setButtonSelect(index); }
  };
  auto link = std::make_shared<Link>();
  link->pager = pager.get();
  link->strip = strip.get();
  // One object serves as both delegates; keep() holds it because the views are only handed the
  // shared_ptr.
  keep().push_back(link);
  strip->setCustomDelegate(link);
  pager->setPageScrollDelegate(link);
  root->addSubview(strip);
  root->addSubview(pager);
  d.idle();
  // Tap "音乐": the pager follows; then swipe the pager on to "视频": the strip follows.
  d.tap(strip->buttonArray()[2].get());
  d.advance(0.5);
  d.settle();
  // A 200-point horizontal drag moves the pager on to the fourth page, index 3, and Link carries
  // that back to the strip.
  d.dragScroll(pager.get(), {200, 0}, 0.3);
  d.advance(0.5);
  d.settle();
}

void cycleScroller(Driver& d) {
  View* root = prepareScreen("ZVCycleScrollerView");
  root->setBackgroundColor(Color::black());
  // x -10 with width 340 lets the scroller reach 10 points past each side of the 320-wide screen.
  auto scroller = std::make_shared<ZVCycleScrollerView>(Rect{-10, 64, 340, 504});
  struct Pages : ZVCycleScrollerViewDelegate {
    int selected = -1;
    // Builds an empty page with tagged children; onConfigPageItemViewForIndex finds them again by
    // tags 1000 and 1001, so those tags must match.
    std::shared_ptr<View> onCreatePageItemView() override {
      auto v = std::make_shared<View>();
      auto icon = std::make_shared<ImageView>(Image::icon("landscape", Color::white(1, 0.85), {160, 160}));
      icon->setTag(1000);
      v->addSubview(icon);
      auto l = std::make_shared<Label>();
      l->setTag(1001);
      l->setTextColor(Color::white(1));
      l->setFont(Font::system(18));
      l->setTextAlignment(TextAlignment::Center);
      v->addSubview(l);
      return v;
    }
    bool onConfigPageItemViewForIndex(View& page, int index) override {
      static const Color colors[] = {Color::rgb(70, 110, 160), Color::rgb(160, 90, 60), Color::rgb(60, 140, 90),
                                     Color::rgb(130, 80, 150)};
      // index % 4 cycles four colours over ten pages, so index 4 gets the first colour again.
      page.setBackgroundColor(colors[index % 4]);
      double w = page.bounds().width();
      // Centres the 160-point icon; on a 340-wide page x is (340 - 160) / 2 = 90.
      page.viewWithTag(1000)->setFrame({(w - 160) / 2, 150, 160, 160});
      // The static_cast holds only because tag 1001 is the Label made in onCreatePageItemView.
      auto* l = static_cast<Label*>(page.viewWithTag(1001));
      l->setFrame({0, 330, w, 30});
      l->setText("照片 " + std::to_string(index + 1) + " / 10");
      return true;
    }
    void onPageItemSelected(int index, int) override {
      // Negative indexes are ignored, so selected keeps the last real page.
      if (index >= 0) selected = index;
    }
  };
  auto pages = std::make_shared<Pages>();
  keep().push_back(pages);
  scroller->peloadCount = 1;
  scroller->pageScrollDelegate = pages;
  // The 10 pages here match the "/ 10" written into each page label.
  scroller->setContentSizeWithPageSize(10);
  root->addSubview(scroller);
  // Starts on the first page, so the two drags below end two pages further on.
  scroller->setSelectPage(0);
  d.idle();
  d.dragScroll(scroller.get(), {200, 0}, 0.3);
  d.dragScroll(scroller.get(), {200, 0}, 0.3);
}

void toast(Driver& d) {
  View* root = prepareScreen("ToastWindowPresenter");
  root->addSubview(label({0, 200, 320, 30}, "推送到电视", 18, Color::white(0.3)));
  auto presenter = std::make_shared<ToastWindowPresenter>();
  // Per its trailing comment, the Hold gives this shot a ToastQueue of its own; because keep()
  // owns it, it ends at the next prepareScreen.
  keep().push_back(std::make_shared<platform::AppContext::Hold<ToastQueue>>());  // a queue of the shot's own
  // Comes after the Hold, so shared() is expected to reach this shot's queue and not an earlier
  // one.
  ToastQueue::shared().setPresenter(presenter);
  keep().push_back(presenter);
  // Both messages are queued in this order; at 0.6 s the picture shows the first one.
  ToastQueue::shared().showMessageInfo(nullptr, "已推送到客厅的电视");
  ToastQueue::shared().showFaildMessageInfo(nullptr, "推送失败：设备没有响应");
  d.advance(0.6);
}

void toastFailed(Driver& d) {
  // Replays the toast scenario and moves the clock another 2.6 s, 3.2 s in all, so the failure
  // message queued second is on screen.
  toast(d);
  d.advance(2.6);
}

void logViewer(Driver& d) {
  prepareScreen("设置");
  namespace fs = std::filesystem;
  // A home under the temp directory named by pid, so runs in separate processes don't write to the
  // same log file.
  fs::path home = fs::temp_directory_path() / ("uishot-home-" + std::to_string(::getpid()));
  fs::create_directories(home / "tmp");
  // Set before the first getLogFilePath call below; if the logger has already fixed its path, that
  // older path is the one used.
  platform::AppPaths::setHome(home);
  // The logger fixes its path on first use: write wherever that is.
  fs::create_directories(fs::path(ZVLog::getLogFilePath()).parent_path());
  {
    // trunc empties the file, so the screen shows only the 40 lines written here.
    std::ofstream log(ZVLog::getLogFilePath(), std::ios::trunc);
    const char* tags[] = {"DeviceManager", "ZVRemoteClient", "PlayListManager", "DLNAMediaBrowser"};
    const char* words[] = {"发现设备 客厅的电视", "连接盒子成功", "开始播放 第 3 首", "浏览完成 120 项"};
    for (int i = 0; i < 40; ++i) {
      // Each line is tag|debug|onEvent|number|text #i; for i from 0 to 39 the numbers run 100 to
      // 139, and tags and texts repeat every four lines.
      log << tags[i % 4] << "|debug|" << "onEvent" << "|" << 100 + i << "|" << words[i % 4] << " #" << i << "\n";
    }
  }
  // The cast relies on prepareScreen having made a NavigationController the key window's root.
  auto nav = std::static_pointer_cast<NavigationController>(Application::shared().keyWindow()->rootViewController());
  auto screen = std::make_shared<ZVLogViewController>();
  screen->setLogType(2);
  keep().push_back(screen);
  nav->pushViewController(screen, true);
  d.advance(0.4);
  // Waits until the screen has no reads pending, for at most 5 s; the result is not checked, so
  // after a timeout the picture is still taken.
  platform::RunLoop::main().runUntil([&] { return screen->pendingReads() == 0; }, std::chrono::seconds(5));
  d.idle();
  std::error_code ec;
  // The error_code overloads make a failed removal silent instead of throwing. The log file is
  // removed on its own because its path may lie outside home.
  fs::remove(ZVLog::getLogFilePath(), ec);
  fs::remove_all(home, ec);
}

void lyricView(Driver& d) {
  View* root = prepareScreen("ZVLyricView");
  root->setBackgroundColor(Color::rgb(30, 34, 48));
  root->addSubview(label({0, 76, 320, 26}, "月亮代表我的心", 20, Color::white(1)));
  root->addSubview(label({0, 102, 320, 20}, "邓丽君", 14, Color::white(0.7)));
  auto lyric = std::make_shared<ZVLyricView>(Rect{0, 130, 320, 400});
  struct Player : ZVLyricDelegate {
    double position = 0;
    // Returns whatever position the scenario last set, for any track name.
    double getCurrentPlayPosition(const std::string&) override { return position; }
    void onLyricLoadComplete(const std::string&, bool) override {}
  };
  auto player = std::make_shared<Player>();
  keep().push_back(player);
  lyric->delegate = player;
  // Stands in for loading: it builds 12 lines and hands them to the view, line i at 5 * (i + 1) s,
  // so the first is at 5 s and the last at 60 s.
  lyric->loader = [](ZVLyricView& v, const std::string& music, const std::string&) {
    const char* lines[] = {"你问我爱你有多深", "我爱你有几分", "我的情也真", "我的爱也真", "月亮代表我的心",
                           "你问我爱你有多深", "我爱你有几分", "我的情不移", "我的爱不变", "月亮代表我的心",
                           "轻轻的一个吻", "已经打动我的心"};
    ViewLyric l{true, music, {}};
    for (int i = 0; i < 12; ++i) l.lines.push_back({5.0 * (i + 1), lines[i]});
    v.updateViewLyric(l);
  };
  root->addSubview(lyric);
  d.idle();
  lyric->initLyricViewWithMusicName("月亮代表我的心", "邓丽君");
  lyric->startPlayLyric();
  // 31 s falls after the sixth line, at 30 s, and before the seventh, at 35 s.
  player->position = 31;
  d.advance(1.0);
  d.settle();
}

void actionSheet(Driver& d) {
  View* root = prepareScreen("UICustomActionSheet");
  root->addSubview(label({0, 150, 320, 30}, "选择要推送的设备", 18, Color::white(0.3)));
  auto sheet = std::make_shared<UICustomActionSheet>(Rect{0, 0, 320, 300});
  // Eight titles in the order the sheet lists them.
  for (auto* t : {"客厅的电视", "卧室盒子", "书房投影", "厨房音箱", "儿童房电视", "阳台音箱", "车库盒子", "取消"}) {
    sheet->addButtonWithTitle(t);
  }
  // 7 is the last title in the list above.
  sheet->cancelButtonIndex = 7;
  keep().push_back(sheet);
  // Captures the sheet by shared_ptr, so the closer can reach it at the next prepareScreen no
  // matter what keep() holds by then.
  closers().push_back([sheet] { sheet->dismissWithClickedButtonIndex(-1, false); });
  sheet->showInView(root);
  d.idle();
}

void placeholderText(Driver& d) {
  View* root = prepareScreen("CPTextViewPlaceholder");
  root->addSubview(label({16, 80, 288, 30}, "发送文字到电视", 16, Color::white(0.3), TextAlignment::Left));
  // Two views with the same setup; only the second gets input, so the pair differs only in what
  // has been typed.
  auto empty = CPTextViewPlaceholder::initWithCoder(Rect{16, 116, 288, 100});
  empty->setBorder(1, Color::white(0.8));
  empty->setCornerRadius(6);
  empty->setTextColor(Color::black());
  empty->setPlaceholder("在这里输入要发送的文字");
  root->addSubview(empty);
  auto typed = CPTextViewPlaceholder::initWithCoder(Rect{16, 240, 288, 100});
  typed->setBorder(1, Color::white(0.8));
  typed->setCornerRadius(6);
  typed->setTextColor(Color::black());
  typed->setPlaceholder("在这里输入要发送的文字");
  root->addSubview(typed);
  // The tap goes to the second view before typing; the short 0.02 s advance lets it take effect
  // before d.type sends the text.
  d.tap(typed.get());
  d.advance(0.02);
  d.type("你好，电视");
  keep().push_back(empty);
  keep().push_back(typed);
  d.idle();
}

void dragHandle(Driver& d) {
  View* root = prepareScreen("UIDragView");
  root->setBackgroundColor(Color::rgb(40, 44, 60));
  root->addSubview(label({0, 240, 320, 30}, "拖动菜单按钮，松手后贴到最近的边", 15, Color::white(0.8)));
  // The centre of this 56-point frame is (168, 328), where the pan below starts.
  auto handle = std::make_shared<UIDragView>(Rect{140, 300, 56, 56});
  handle->setBackgroundColor(Color::rgb(255, 140, 0, 0.9));
  handle->setCornerRadius(28);
  auto icon = std::make_shared<ImageView>(Image::icon("menu", Color::white(1), {32, 32}));
  icon->setFrame({12, 12, 32, 32});
  handle->addSubview(icon);
  root->addSubview(handle);
  d.idle();
  // Drags from the handle's centre to (250, 420); per the shot list, the handle ends up snapped to
  // the right edge.
  d.pan({168, 328}, {250, 420});
  d.advance(0.6);
}

// A button and a counter: the window test taps it through X events and
// reads the line the action prints.
void button(Driver& d) {
  View* root = prepareScreen("Button");
  // The counter is shared by the action closure and keep(), so it outlives this function.
  auto count = std::make_shared<int>(0);
  auto shown = label({20, 200, 280, 40}, "还没有轻点", 20, Color::white(0.25));
  // The accessibility identifiers "count" and "button" let the window test find both views.
  shown->setAccessibilityIdentifier("count");
  auto b = std::make_shared<Button>(Rect{60, 300, 200, 60});
  b->setTitle("轻点这里");
  b->setTitleColor(Color::white(1));
  b->setTitleColor(Color::white(0.8), StateHighlighted);
  b->setBackgroundColor(Color::rgb(0, 150, 60));
  b->setCornerRadius(8);
  b->setAccessibilityIdentifier("button");
  // A raw pointer is enough because the label stays in the view tree while the button can be
  // tapped.
  Label* l = shown.get();
  b->addTarget(nullptr, TouchUpInside, [count, l](Control&) {
    ++*count;
    l->setText("已轻点 " + std::to_string(*count) + " 次");
    // Prints one JSON line per tap and flushes at once, so a process reading stdout sees each tap
    // as it happens.
    std::printf("{\"event\":\"tap\",\"view\":\"button\",\"count\":%d}\n", *count);
    std::fflush(stdout);
  });
  root->addSubview(shown);
  root->addSubview(b);
  keep().push_back(count);
  d.idle();
}

// Helper for the menus and tiles; image defaults to empty.
std::shared_ptr<DLNADeviceInfo> device(unsigned id, const std::string& name, const std::string& image = "") {
  auto d = std::make_shared<DLNADeviceInfo>();
  d->setDlnaDeviceID(id);
  d->setDeviceName(name);
  d->setImageName(image);
  return d;
}

void deviceDropMenu(Driver& d) {
  View* root = prepareScreen("DeviceDropMenuView");
  auto picker = std::make_shared<Button>(Rect{0, 64, 320, 44});
  picker->setTitle("媒体来源：客厅的电视");
  picker->setTitleColor(Color::white(0.2));
  picker->setImage(Image::icon("arrow_drop_up", Color::white(0.3), {24, 24}));
  picker->setBackgroundColor(Color::white(0.95));
  root->addSubview(picker);
  auto menu = std::make_shared<DeviceDropMenuView>(Rect{0, 108, 320, 230});
  // Stays hidden while the device list is filled in; show() below reveals it.
  menu->setHidden(true);
  menu->setDeviceList({device(0, "本机 iPhone"), device(3, "客厅的电视"), device(5, "卧室盒子 Bedroom"),
                       device(7, "书房 NAS 媒体服务器")});
  root->addSubview(menu);
  keep().push_back(menu);
  menu->show();
  d.advance(0.4);
  // Row index 1, which the shot list calls the second device chosen.
  d.tap(menu->rowButtons()[1].get());
  d.advance(0.1);
  d.idle();
}

// A phone media host with its menu's top bar over a list.
void baseScreenShown(Driver& d) {
  prepareScreen("本机");
  auto nav = std::static_pointer_cast<NavigationController>(Application::shared().keyWindow()->rootViewController());
  // The host's own top bar replaces the navigation bar.
  nav->setNavigationBarHidden(true);
  struct Rows : TableViewDataSource {
    // A fixed 40 rows in one section.
    int numberOfRowsInSection(TableView&, int) override { return 40; }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
      auto c = t.dequeueReusableCellWithIdentifier("photo");
      // Reuses a queued "photo" cell when there is one, otherwise makes a new one.
      if (!c) c = std::make_shared<TableViewCell>("photo", 3);
      c->textLabel()->setText("相册照片 IMG_" + std::to_string(1000 + ip.row) + ".JPG");
      // The day cycles 1 to 28 and the size 1 to 5 MB: row 30 gives day 3 and 1.2 MB.
      c->detailTextLabel()->setText("2026-12-" + std::to_string(1 + ip.row % 28) + "  ·  " +
                                    std::to_string(1 + ip.row % 5) + ".2 MB");
      c->imageView()->setImage(Image::icon("photo", Color::rgb(70, 110, 160), {40, 40}));
      return c;
    }
  };
  auto rows = std::make_shared<Rows>();
  keep().push_back(rows);
  auto host = std::make_shared<BaseUILocalViewController>();
  auto list = std::make_shared<TableViewController>();
  // dataSource is a raw pointer, so rows must stay in keep().
  list->tableView()->dataSource = rows.get();
  list->tableView()->rowHeight = 60;
  host->tableViewController = list;
  host->setHideTopAndBottom(true);
  host->view()->addSubview(list->viewShared());
  // Starts at y 64 and is 504 high, so the list ends at y 568.
  list->view()->setFrame({0, 64, 320, 504});
  auto menu = MediaViewMenuController::initWithViews(host, list);
  menu->buildTopBar();
  menu->buildEditButton();
  menu->navigationBar()->titleLabel()->setText("本机照片");
  host->menuViewController = menu;
  keep().push_back(host);
  nav->pushViewController(host, false);
  d.advance(0.4);
  // Reloads after the push and the 0.4 s advance, so the rows are read once the list sits in the
  // host.
  list->tableView()->reloadData();
  d.idle();
}

// The same after a pan up: the bar hidden, the multi-select button shows.
void baseScreen(Driver& d) {
  baseScreenShown(d);
  // A 200-point pan upward, from y 450 to y 250.
  d.pan({160, 450}, {160, 250});
  d.advance(0.4);
  d.settle();
}

void customAlert(Driver& d) {
  View* root = prepareScreen("设置");
  root->addSubview(label({0, 150, 320, 30}, "分享本机照片到电视", 18, Color::white(0.3)));
  // The empty weak_ptr means no delegate is attached.
  auto alert = std::make_shared<CustomAlertView>(platform::localized("ALERT_WARNING_TITLE"),
                                                 platform::localized("MSG_CHECK_SHARE_SWEITCH"),
                                                 std::weak_ptr<CustomAlertViewDelegate>(),
                                                 platform::localized("ALERT_BUTTON_YES"),
                                                 platform::localized("ALERT_BUTTON_NO"));
  keep().push_back(alert);
  // Dismisses with button 0, without animation, when the next scenario starts.
  closers().push_back([alert] { alert->dismissWithClickedButtonIndex(0, false); });
  alert->show();
  d.idle();
}

void shareBar(Driver& d) {
  View* root = prepareScreen("本机照片");
  root->setBackgroundColor(Color::white(0.95));
  static const Color tiles[] = {Color::rgb(70, 110, 160), Color::rgb(160, 90, 60), Color::rgb(60, 140, 90),
                                Color::rgb(130, 80, 150)};
  for (int i = 0; i < 16; ++i) {
    // A 4 by 4 grid of 75-point tiles spaced 79 apart: tile 5 (column 1, row 1) sits at (83, 147).
    auto t = std::make_shared<View>(Rect{4 + (i % 4) * 79.0, 68 + (i / 4) * 79.0, 75, 75});
    // (i + i / 4) % 4 shifts the colour by one each row, so tile 4 in row 1 starts on the second
    // colour.
    t->setBackgroundColor(tiles[(i + i / 4) % 4]);
    auto icon = std::make_shared<ImageView>(Image::icon("photo", Color::white(1, 0.8), {36, 36}));
    // (75 - 36) / 2 = 19.5 centres the icon in its tile.
    icon->setFrame({19.5, 19.5, 36, 36});
    t->addSubview(icon);
    root->addSubview(t);
  }
  auto set = std::make_shared<AlertSharebarShareSet>();
  // Reports no media as a file share.
  set->isFileShare = [](const DLNAMediaInfo&) { return false; };
  AlertSharebar::setShareSet(set);
  auto media = std::make_shared<DLNAMediaInfo>();
  media->setTitle("IMG_1005.JPG");
  auto* screen = root->viewController();
  AlertSharebar::showShareView(screen, {120, 190}, media);
  // Keeps the bar that showShareView made current.
  keep().push_back(AlertSharebar::current());
  closers().push_back([] {
    // The closer also clears the share set, so the next scenario starts without it.
    AlertSharebar::removeShareView();
    AlertSharebar::setShareSet(nullptr);
  });
  d.idle();
}

void customSwitch(Driver& d) {
  View* root = prepareScreen("设置");
  root->setBackgroundColor(Color::white(0.94));
  const char* names[] = {"按键振动", "共享本机媒体"};
  for (int i = 0; i < 2; ++i) {
    // Rows are 50 high, at y 84 and y 134.
    auto row = std::make_shared<View>(Rect{0, 84.0 + i * 50, 320, 50});
    row->setBackgroundColor(Color::white(1));
    row->addSubview(label({16, 0, 200, 50}, names[i], 16, Color::rgb(41, 41, 41), TextAlignment::Left));
    auto line = std::make_shared<View>(Rect{16, 49.5, 304, 0.5});
    line->setBackgroundColor(Color::white(0.85));
    row->addSubview(line);
    auto sw = std::make_shared<UICustomSwitch>();
    sw->setFrame({227, 11, 77, 28});
    // Gives the identifiers switch0 and switch1; d.find uses the first one below.
    sw->setAccessibilityIdentifier(std::string("switch") + std::to_string(i));
    row->addSubview(sw);
    root->addSubview(row);
  }
  d.idle();
  // The first is switched on by a tap, the second stays off.
  d.tap(d.find("switch0"));
  d.advance(0.5);
  d.settle();
}

void deviceItems(Driver& d) {
  View* root = prepareScreen("选择设备");
  root->setBackgroundColor(Color::white(0.94));
  struct Picks : MenuItemDelegate {
    void cilckDeviceItem(const std::shared_ptr<DLNADeviceInfo>&) override {}
  };
  auto picks = std::make_shared<Picks>();
  keep().push_back(picks);
  const std::pair<const char*, const char*> devs[] = {
      {"本机 iPhone", "phone_icon"}, {"客厅的电视", "tv_icon"}, {"卧室盒子 Bedroom", "stb_icon"},
      {"书房 NAS 媒体服务器 (很长的名字)", "device_icon"}};
  for (int i = 0; i < 4; ++i) {
    // Each device's ID is its index i.
    auto item = std::make_shared<DeviceItem>(device(i, devs[i].first, devs[i].second), picks);
    // A 2 by 2 grid: item 3 sits at (167, 198).
    item->setFrame({14 + (i % 2) * 153.0, 84 + (i / 2) * 114.0, 139, 100});
    root->addSubview(item);
  }
  d.idle();
}

void uiTools(Driver& d) {
  View* root = prepareScreen("音乐");
  // The bar is given a height of 55, and the frame below uses the same height.
  auto bar = DLNAUITools::randomPlayModeTitleBar(55);
  bar->setFrame({0, 64, 320, 55});
  root->addSubview(bar);
  const char* songs[] = {"月亮代表我的心", "甜蜜蜜", "小城故事", "我只在乎你"};
  for (int i = 0; i < 4; ++i) {
    root->addSubview(label({16, 125.0 + i * 44, 288, 44}, songs[i], 16, Color::rgb(41, 41, 41), TextAlignment::Left));
  }
  d.idle();
}

}  // namespace

Application& startShotApplication() {
  // Static, so one application scope outlives each call and is replaced by the next.
  static std::unique_ptr<Application::Scope> scope;
  // The old scope is reset before the new one is made, so two applications never exist at once.
  scope.reset();
  scope = std::make_unique<Application::Scope>();
  auto& app = **scope;
  app.setPreferredLanguages({"zh-Hans"});
  // Clears the strings table before loading, so strings loaded by earlier shots don't carry over.
  platform::LocalizedStrings::clear();
  app.loadLocalizedStrings();
  return app;
}

View* prepareScreen(const std::string& title) {
  // Closers run before keep() is cleared and before the new application starts, while the objects
  // they close still exist.
  for (auto& close : closers()) close();
  closers().clear();
  keep().clear();
  auto& app = startShotApplication();
  auto root = std::make_shared<ViewController>();
  root->title = title;
  auto nav = std::make_shared<NavigationController>(root);
  auto window = std::make_shared<Window>(app.screenBounds());
  window->setBackgroundColor(Color::white(1));
  window->setRootViewController(nav);
  window->makeKeyAndVisible();
  // Window and navigation controller are held in keep(); the root controller lives through nav, so
  // the returned raw View* stays valid until the next call.
  keep().push_back(window);
  keep().push_back(nav);
  return root->view();
}

const std::vector<Shot>& shots() {
  // The list is built once, on first use, by this lambda.
  static const std::vector<Shot> list = [] {
    std::vector<Shot> l = {
      {"ZVDropActionSheetView", "the box picker sheet, four rows, first selected, cancel row grey", dropSheet},
      {"ZVCustomTabScrollView", "tab strip and page scroller in step after a tap and a swipe", tabStrip},
      {"ZVCycleScrollerView", "recycling photo pager after two page drags", cycleScroller},
      {"ToastWindowPresenter", "an information toast sliding in", toast},
      {"ToastWindowPresenter.failed", "the failure toast that follows it", toastFailed},
      {"ZVLogViewController", "the log screen on the last of three pages", logViewer},
      {"ZVLyricView", "lyrics following the play position at 31 s", lyricView},
      {"UICustomActionSheet", "the restyled action sheet with eight choices in its table", actionSheet},
      {"CPTextViewPlaceholder", "an empty placeholder text view and one being typed into", placeholderText},
      {"UIDragView", "the drag handle snapped to the right edge after a drag", dragHandle},
      {"Button", "a button that counts its taps (the window test's target)", button},
      {"DeviceDropMenuView", "the device drop menu opened, four devices, the second chosen", deviceDropMenu},
      {"BaseUIViewController", "a media host after a pan up: bar hidden, multi-select shown", baseScreen},
      {"BaseUIViewController.shown", "the same media host before the pan, its menu's top bar shown", baseScreenShown},
      {"CustomAlertView", "the alert with its own sheet, two buttons", customAlert},
      {"AlertSharebar", "the share bar over a photo grid near the finger", shareBar},
      {"UICustomSwitch", "two custom switches, the first tapped on", customSwitch},
      {"DeviceItem", "four device tiles", deviceItems},
      {"DLNAUITools", "the shuffle play-mode title bar over a song list", uiTools},
    };
    // Media shots come after the ones above, so they are listed last by --list.
    for (auto& s : mediaShots()) l.push_back(s);
    return l;
  }();
  return list;
}

// A linear scan that returns the first match, or null if no shot has the name; the pointer refers
// into the static list.
const Shot* findShot(const std::string& name) {
  for (auto& s : shots()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace uishot
