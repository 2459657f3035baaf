/*
 * Runs a per-handler FIFO of messages: posting appends under m_ and queues one wake on the serial
 * dispatch queue, and each wake handles whatever is at the head. destroyMessageHandler drops the
 * queue and queues a final step that marks the loop finished. Wakes and messages are matched only
 * by count, so removed messages leave wakes that find the queue empty.
 */
#include "Castora/DLNA/MessageHandler/MessageHandler.h"

#include <algorithm>
#include <cstdio>

#include "Castora/Log/ZVLog.h"

static const char* const kTag = "MessageHandler";

std::string Message::description() const {
  char text[96];
  std::snprintf(text, sizeof text, "<Message command:%d arg1:%d arg2:%d>", command(), arg1(), arg2());
  return text;
}

std::shared_ptr<MessageHandler> MessageHandler::initWithHandler(
    const std::shared_ptr<MessageHandleProtocol>& delegate) {
  std::shared_ptr<MessageHandler> h(new MessageHandler());
  h->handlerDelegate_ = delegate;
  h->queue_ = platform::DispatchQueue::createSerial("MessageHandler");
  ZVLOG_DEBUG(kTag, "Message handle proc in");
  return h;
}

MessageHandler::~MessageHandler() {
  char text[64];
  std::snprintf(text, sizeof text, "<MessageHandler %p> dealloc", static_cast<void*>(this));
  ZVLog::systemLog(text);
}

std::shared_ptr<Message> MessageHandler::obtainMessage(int command, std::shared_ptr<void> obj) {
  auto m = std::make_shared<Message>();
  m->setCommand(command);
  m->setObj(std::move(obj));
  return m;
}

std::shared_ptr<Message> MessageHandler::obtainMessage(int command, int arg1, int arg2) {
  auto m = std::make_shared<Message>();
  m->setCommand(command);
  m->setArg1(arg1);
  m->setArg2(arg2);
  return m;
}

// Each signal is one wake of the loop, queued behind the earlier ones; the
// queued work holds the handler until it has run.
void MessageHandler::signal() {
  queue_->async([self = shared_from_this()] { self->wake(); });
}

bool MessageHandler::sendMessage(const std::shared_ptr<Message>& msg) {
  std::lock_guard lk(m_);
  // After destroyMessageHandler the optional is empty, so messages are dropped and no wake is
  // queued; a null message is ignored the same way.
  if (msgArry_ && msg) {
    msgArry_->push_back(msg);
    signal();
  }
  return true;
}

void MessageHandler::removeMessages(int command) {
  std::lock_guard lk(m_);
  if (!msgArry_) return;
  auto& q = *msgArry_;
  // Walks backwards so that erase's returned iterator stays usable: for [A:1, B:2, C:1] and
  // command 1, C and then A are erased, leaving [B].
  for (auto it = q.end(); it != q.begin();) {
    --it;
    if ((*it)->command() == command) it = q.erase(it);
  }
}

void MessageHandler::removeAllMessages() {
  std::lock_guard lk(m_);
  if (msgArry_) msgArry_->clear();
}

void MessageHandler::destroyMessageHandler() {
  {
    std::lock_guard lk(m_);
    // A second call returns at once, so only one finishing step is ever queued.
    if (stopFlag_) return;
    msgArry_.reset();
    stopFlag_ = true;
  }
  // Behind every wake already queued, and so after the message in hand.
  queue_->async([self = shared_from_this()] {
    ZVLOG_DEBUG(kTag, "Message handle proc exit");
    std::lock_guard g(self->endM_);
    self->finished_ = true;
    self->endCv_.notify_all();
  });
}

bool MessageHandler::finished() const {
  std::lock_guard g(endM_);
  return finished_;
}

bool MessageHandler::waitUntilFinished(std::chrono::milliseconds limit) const {
  std::unique_lock g(endM_);
  return endCv_.wait_for(g, limit, [this] { return finished_; });
}

std::size_t MessageHandler::queuedCount() const {
  std::lock_guard lk(m_);
  return msgArry_ ? msgArry_->size() : 0;
}

void MessageHandler::wake() {
  // Wakes that were already queued when the handler was destroyed return here without touching the
  // queue.
  if (stopFlag_) return;
  ++wakes_;
  std::shared_ptr<Message> msg;
  {
    std::lock_guard lk(m_);
    if (msgArry_ && !msgArry_->empty()) msg = msgArry_->front();
  }
  auto delegate = handlerDelegate_.lock();
  if (delegate && msg) {
    ZVLog::debug(kTag, true, __func__, __LINE__, "ready to handle msg:" + msg->description());
    delegate->handleMessage(msg);
    ++handled_;
  }
  delegate.reset();
  if (msg) {
    std::lock_guard lk(m_);
    if (msgArry_) {
      auto& q = *msgArry_;
      // Erased by identity after handling, and only if it is still present, because the delegate
      // or another thread may have removed it while no lock was held.
      auto it = std::find(q.begin(), q.end(), msg);
      if (it != q.end()) q.erase(it);
    }
  }
}
