/*
 * Builds the sort tool's two-row panel in code, finds its buttons, labels and check marks by tag,
 * and wires each row to a handler that moves the check mark, reloads the list's table, hides the
 * tool and asks the delegate to hide its background. The panel must exist before any tag lookup,
 * because the stored raw pointers point into it and toolView_ keeps it alive. Only the date row
 * changes the list's sort type; the share row reloads with the type the list already has.
 */
#include "Castora/DLNA/UI/Menu/TitleToolView.h"

#include "Castora/DLNA/UI/Menu/MediaMenuList.h"
#include "Castora/Log/ZVLog.h"
#include "platform/foundation/LocalizedStrings.h"

using namespace ui;

namespace {
// The tool's "nib": two rows, each a button with a label and a check mark.
std::shared_ptr<View> loadToolView(Size size) {
  auto tool = std::make_shared<View>(Rect{0, 0, size.width, size.height});
  tool->setBackgroundColor(Color::white(0.98));
  // For a tool 88 points high the rows are 44 high at y 0 and y 44, and the divider sits at y 44.
  double rowH = size.height / 2;
  for (int row = 0; row < 2; ++row) {
    // Tags are row base plus 1 for the button, 2 for the check mark and 3 for the label, giving
    // 1001/1002/1003 and 2001/2002/2003, the header's tag constants.
    int base = row == 0 ? 1000 : 2000;
    auto button = std::make_shared<Button>(Rect{0, rowH * row, size.width, rowH});
    button->setTag(base + 1);
    tool->addSubview(button);
    // The label is added after the button and takes no touches, so taps on the text still reach
    // the row's button underneath.
    auto label = std::make_shared<Label>(Rect{20, rowH * row, size.width - 80, rowH});
    label->setTag(base + 3);
    label->setFont(Font::system(16));
    label->setTextColor(Color::white(0.2));
    label->setUserInteractionEnabled(false);
    tool->addSubview(label);
    // The 24-point mark is centred vertically in its row, 44 points in from the right edge; both
    // rows get the same image and makeViewStye decides which one shows.
    auto mark = std::make_shared<ImageView>(Rect{size.width - 44, rowH * row + (rowH - 24) / 2, 24, 24});
    mark->setTag(base + 2);
    mark->setImageNamed("new_main_checked");
    tool->addSubview(mark);
  }
  auto line = std::make_shared<View>(Rect{0, rowH, size.width, 0.5});
  line->setBackgroundColor(Color::white(0.85));
  tool->addSubview(line);
  return tool;
}
}  // namespace

TitleToolView::TitleToolView(Rect frame, std::weak_ptr<MediaMenuList> list)
    : View(frame), mediaViewController_(std::move(list)) {
  toolView_ = loadToolView(frame.size);
  addSubview(toolView_);
  // These non-owning pointers stay valid while toolView_ holds the panel; the tags must match
  // those set in loadToolView, since the pointers are used below without a null check.
  dateButton_ = dynamic_cast<Button*>(viewWithTag(kDateButtonTag));
  shareButton_ = dynamic_cast<Button*>(viewWithTag(kShareButtonTag));
  datePickImage_ = dynamic_cast<ImageView*>(viewWithTag(kDatePickTag));
  sharePickImage_ = dynamic_cast<ImageView*>(viewWithTag(kSharePickTag));
  dateLabel_ = dynamic_cast<Label*>(viewWithTag(kDateLabelTag));
  shareLabel_ = dynamic_cast<Label*>(viewWithTag(kShareLabelTag));
  // Starting state: date checked, share unchecked.
  makeViewStye();
  dateButton_->addTarget(this, TouchUpInside, [this](Control&) { clickDateButton(); });
  shareButton_->addTarget(this, TouchUpInside, [this](Control&) { clickShareButton(); });
}

void TitleToolView::makeViewStye() {
  datePickImage_->setHidden(false);
  sharePickImage_->setHidden(true);
  dateLabel_->setText(platform::localized("DATE"));
  shareLabel_->setText(platform::localized("SHARE"));
}

void TitleToolView::reloadList() {
  // The list is held weakly; if it is gone or has no table, nothing reloads.
  if (auto list = mediaViewController_.lock()) {
    if (auto table = list->listTableView()) table->reloadData();
  }
}

void TitleToolView::clickDateButton() {
  ZVLOG_DEBUG("TitleToolView", std::string("order by date"));
  // The sort type is set before the reload so reloadData sees the new value.
  if (auto list = mediaViewController_.lock()) list->setSortType(1);
  reloadList();
  datePickImage_->setHidden(false);
  sharePickImage_->setHidden(true);
  showTitleTool(false);
  if (auto d = toolBGDelegate.lock()) d->isHiddenToolbackground(true);
}

void TitleToolView::clickShareButton() {
  ZVLOG_DEBUG("TitleToolView", std::string("order by share"));
  // Unlike the date row, no sort type is set here; only the check mark moves and the table
  // reloads.
  sharePickImage_->setHidden(false);
  datePickImage_->setHidden(true);
  reloadList();
  showTitleTool(false);
  if (auto d = toolBGDelegate.lock()) d->isHiddenToolbackground(true);
}
