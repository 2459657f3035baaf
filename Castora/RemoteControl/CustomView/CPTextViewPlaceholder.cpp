/*
 * A text view that shows a grey placeholder as its own text whenever it is empty. It listens to
 * its own begin, end and change notifications. While the placeholder shows, it records the color
 * and autocorrection the caller wants and pins the caret to the start. When typing starts, the
 * placeholder is cut out of the text and those settings are restored. The flags usingPlaceholder_
 * and settingPlaceholder_ and the last seen text keep textDidChange from treating the view's own
 * edits as user input.
 */
#include "Castora/RemoteControl/CustomView/CPTextViewPlaceholder.h"

#include "platform/runtime/RunLoop.h"

using namespace ui;

std::shared_ptr<CPTextViewPlaceholder> CPTextViewPlaceholder::initWithCoder(Rect frame) {
  auto v = std::shared_ptr<CPTextViewPlaceholder>(new CPTextViewPlaceholder(frame));
  v->placeholderColor = Color::lightGray();
  // These originals are restored when real text replaces the placeholder.
  v->originalCorrection = v->autocorrectionType();
  v->originalTextColor = v->textColor();
  auto& nc = platform::NotificationCenter::defaultCenter();
  // The view passes itself as the object, so it watches only its own notifications.
  nc.addObserver(v, kTextViewDidBeginEditingNotification, &CPTextViewPlaceholder::didBeginEditing, v.get());
  nc.addObserver(v, kTextViewDidEndEditingNotification, &CPTextViewPlaceholder::didEndEditing, v.get());
  nc.addObserver(v, kTextViewDidChangeNotification, &CPTextViewPlaceholder::textDidChange, v.get());
  return v;
}

CPTextViewPlaceholder::~CPTextViewPlaceholder() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  // Cancels any delayed cursor move still keyed to this view.
  platform::RunLoop::main().cancelPerforms(this);
}

void CPTextViewPlaceholder::setPlaceholder(const std::string& p) {
  placeholder_ = p;
  // A new placeholder shows at once only if the field is empty or already showing one; otherwise
  // it waits until the text is cleared.
  if (usingPlaceholder_ || storedText().empty()) setupPlaceholder();
}

void CPTextViewPlaceholder::setTextColor(Color c) {
  // The overrides record the caller's choice. setupPlaceholder calls the base setters directly, so
  // its temporary settings are not recorded.
  TextView::setTextColor(c);
  originalTextColor = c;
}

void CPTextViewPlaceholder::setAutocorrectionType(int t) {
  TextView::setAutocorrectionType(t);
  originalCorrection = t;
}

void CPTextViewPlaceholder::setSelectedRange(TextRange r) {
  if (usingPlaceholder_) {
    // While the placeholder shows, any selection collapses to the start, so typing goes in front
    // of it.
    TextView::setSelectedRange({0, 0});
    return;
  }
  TextView::setSelectedRange(r);
}

bool CPTextViewPlaceholder::canPerformAction(const std::string& action) const {
  // While the placeholder shows, paste is the only action offered, and only if the base view
  // allows it.
  if (usingPlaceholder_) return action == "paste" && TextView::canPerformAction(action);
  return TextView::canPerformAction(action);
}

void CPTextViewPlaceholder::setupPlaceholder() {
  TextView::setAutocorrectionType(1);  // off
  usingPlaceholder_ = true;
  // Stops textDidChange from treating the placeholder's own setText as typing.
  settingPlaceholder_ = true;
  setText(placeholder_);
  settingPlaceholder_ = false;
  TextView::setTextColor(placeholderColor);
  sendCursorToBeginning();
  lastText_ = placeholder_;
}

void CPTextViewPlaceholder::sendCursorToBeginning() {
  std::weak_ptr<View> weak = weak_from_this();
  // Delayed slightly and held weakly: a view destroyed before the delay ends is skipped, and the
  // destructor cancels the move by its key.
  platform::RunLoop::main().performAfter(platform::seconds(0.01), this, "cursorToBeginning", [weak] {
    if (auto v = std::static_pointer_cast<CPTextViewPlaceholder>(weak.lock())) v->cursorToBeginning();
  });
}

void CPTextViewPlaceholder::cursorToBeginning() { TextView::setSelectedRange({0, 0}); }

void CPTextViewPlaceholder::sendCursorToEnd() {
  std::weak_ptr<View> weak = weak_from_this();
  platform::RunLoop::main().performAfter(platform::seconds(0.01), this, "cursorToEnd", [weak] {
    if (auto v = std::static_pointer_cast<CPTextViewPlaceholder>(weak.lock())) v->cursorToEnd();
  });
}

// The caret position counts UTF-8 characters, not bytes.
void CPTextViewPlaceholder::cursorToEnd() { TextView::setSelectedRange({utf8Length(storedText()), 0}); }

void CPTextViewPlaceholder::textDidChange(const platform::Notification&) {
  if (settingPlaceholder_) return;
  std::string now = storedText();
  if (usingPlaceholder_ && now == lastText_) return;
  if (now.empty()) {
    setupPlaceholder();
    return;
  }
  // First real input: the text is the typed characters plus the placeholder. Example: with
  // placeholder "Name", typing "a" gives "aName"; the placeholder is found at 1, the rest is "a",
  // and the caret is clamped to at most 1. If the placeholder is not found, the text is kept as it
  // is.
  if (usingPlaceholder_) {
    usingPlaceholder_ = false;
    auto at = placeholder_.empty() ? std::string::npos : now.find(placeholder_);
    if (at != std::string::npos) {
      TextView::setTextColor(originalTextColor);
      TextView::setAutocorrectionType(originalCorrection);
      std::string rest = now.substr(0, at) + now.substr(at + placeholder_.size());
      // The user typed exactly the placeholder's text, so the caret is moved past it.
      if (rest == placeholder_) sendCursorToEnd();
      if (rest.empty()) {
        setupPlaceholder();
        return;
      }
      TextRange sel = selectedRange();
      setText(rest);
      TextView::setSelectedRange({std::min(sel.location, utf8Length(rest)), 0});
    }
  }
  // Remembered so the next notification can tell real changes from repeats.
  lastText_ = storedText();
}

void CPTextViewPlaceholder::didBeginEditing(const platform::Notification&) {
  if (usingPlaceholder_) sendCursorToBeginning();
}

void CPTextViewPlaceholder::didEndEditing(const platform::Notification&) {
  // A field left empty shows the placeholder again when editing ends.
  if (storedText().empty()) setupPlaceholder();
}
