/*
 * Restyles a platform action sheet after each base layout pass. addButtonWithTitle records every
 * title alongside the base sheet. layoutSubviews then repositions and repaints each button and
 * puts one background picture beneath everything. When the base sheet holds a table, the sheet
 * makes itself that table's data source and delegate. The table then gets one row per title except
 * the last; each row is a PopDeviceListViewCell1 whose button tag is the title index, and a tap
 * reports that index to onClick before the sheet is dismissed.
 */
#include "Castora/RemoteControl/CustomView/UICustomActionSheet.h"

#include "platform/ui/Application.h"

using namespace ui;

namespace {
// Every button picture is stretched with the same caps.
std::shared_ptr<Image> stretch(const char* name) { return Image::named(name)->stretchable(15, 40); }
}  // namespace

PopDeviceListViewCell1::PopDeviceListViewCell1(const std::string& reuseIdentifier, Rect buttonFrame,
                                               const std::string& text)
    : TableViewCell(reuseIdentifier) {
  setBackgroundColor(Color::clear());
  myButton = std::make_shared<Button>(buttonFrame);
  myButton->setTitle(text);
  myButton->setTitleColor(Color::rgb(41, 41, 41));
  myButton->titleLabel()->setFont(Font::system(18));
  myButton->setBackgroundImage(stretch("actionsheet_cus_btn_bg_normal"));
  // The pressed picture serves both the highlighted and the selected state.
  myButton->setBackgroundImage(stretch("actionsheet_cus_btn_bg_pressed"), StateHighlighted);
  myButton->setBackgroundImage(stretch("actionsheet_cus_btn_bg_pressed"), StateSelected);
  contentView()->addSubview(myButton);
}

UICustomActionSheet::UICustomActionSheet(Rect frame) {
  setFrame(frame);
  normalBg = stretch("actionsheet_cus_btn_bg_normal");
  pressedBg = stretch("actionsheet_cus_btn_bg_pressed");
  // Portrait: 268 wide.
  btnFrame = {26, 0, 268, 46};
}

UICustomActionSheet::~UICustomActionSheet() {
  if (table_) {
    // The table holds pointers back to this sheet; clearing them stops it from calling into a
    // destroyed object.
    table_->dataSource = nullptr;
    table_->setTableDelegate(nullptr);
  }
}

int UICustomActionSheet::addButtonWithTitle(const std::string& t) {
  buttonTitleArray.push_back(t);
  return ActionSheet::addButtonWithTitle(t);
}

void UICustomActionSheet::layoutSubviews() {
  ActionSheet::layoutSubviews();
  // Iterates over a copy, because removing inner views and inserting the background change the
  // live subview list.
  for (auto& sub : std::vector<std::shared_ptr<View>>(subviews())) {
    if (auto* b = dynamic_cast<Button*>(sub.get())) {
      Rect f = b->frame();
      // Buttons with no size yet keep their frame; the rest are pinned to x 26 at btnFrame's
      // width.
      if (f.width() > 0 && f.height() > 0) b->setFrame({26, f.y(), btnFrame.width(), f.height()});
      int t = b->tag();
      // Button tags are compared against the base sheet's cancel and destructive indexes plus one.
      if (t == cancelButtonIndex + 1) {
        b->setBackgroundImage(stretch("actionsheet_cus_btn_bg_normal"));
        b->setBackgroundImage(stretch("actionsheet_cus_btn_bg_pressed"), StateHighlighted);
      } else if (t == destructiveButtonIndex + 1) {
        b->setBackgroundImage(stretch("actionsheet_cus_delbtn_bg_normal"));
        b->setBackgroundImage(stretch("actionsheet_cus_delbtn_bg_pressed"), StateHighlighted);
      } else {
        b->setBackgroundImage(normalBg);
        b->setBackgroundImage(pressedBg, StateHighlighted);
      }
      b->setBackgroundColor(Color::clear());
      b->setTitleColor(Color::rgb(41, 41, 41));
      b->setTitleColor(Color::rgb(55, 32, 0), StateHighlighted);
    } else if (dynamic_cast<ImageView*>(sub.get())) {
      continue;
    } else {
      // Any other container is emptied except for a table, which is taken over and reloaded on
      // every layout pass.
      for (auto& inner : std::vector<std::shared_ptr<View>>(sub->subviews())) {
        if (auto* t = dynamic_cast<TableView*>(inner.get())) {
          isTableShow_ = true;
          table_ = t;
          t->dataSource = this;
          t->setTableDelegate(this);
          t->setTableHeaderView(nullptr);
          t->setTableFooterView(nullptr);
          t->setBackgroundColor(Color::clear());
          t->separatorColor = Color::clear();
          t->separatorLines = false;
          t->reloadData();
        } else {
          inner->removeFromSuperview();
        }
      }
    }
  }
  if (!bgImageView) {
    double side = Application::shared().screenBounds().height();
    bgImageView = std::make_shared<ImageView>(Rect{0, 0, side, side});
    bgImageView->setImage(Image::named("actionsheet_cus_bg.png")->resizable({20, 0, 0, 0}));
  }
  // Made once; put back below everything when the buttons were built anew.
  if (bgImageView->superview() != this || subviews().front() != bgImageView) insertSubview(bgImageView, 0);
}

int UICustomActionSheet::numberOfRowsInSection(TableView&, int) {
  // The last title gets no row: three titles give two rows, and no titles give zero.
  return buttonTitleArray.empty() ? 0 : static_cast<int>(buttonTitleArray.size()) - 1;
}

std::shared_ptr<TableViewCell> UICustomActionSheet::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
  std::string id = "section" + std::to_string(ip.section);
  auto reused = t.dequeueReusableCellWithIdentifier(id);
  (void)reused;  // every row gets its own cell with its title
  // The row index doubles as the title index and, through the button tag, as the index reported on
  // tap.
  auto cell = std::make_shared<PopDeviceListViewCell1>(id, Rect{5, 0, btnFrame.width(), btnFrame.height()},
                                                       buttonTitleArray[ip.row]);
  cell->setTag(ip.row);
  cell->getItemBtn()->setTag(ip.row);
  cell->selectionStyle = CellSelectionStyle::None;
  cell->getItemBtn()->addTarget(this, TouchUpInside, [this](Control& b) { buttonClick(b); });
  return cell;
}

void UICustomActionSheet::buttonClick(Control& b) {
  // Without an onClick handler a row tap does nothing, not even dismiss.
  if (!onClick) return;
  int index = b.tag();
  // Holds the sheet alive while onClick runs, in case the handler drops the last other reference.
  auto keep = shared_from_this();
  onClick(*this, index);
  dismissWithClickedButtonIndex(index, true);
}
