#include "Castora/DLNA/MessageHandler/MessageHandler.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "Castora/Log/ZVLog.h"
#include "platform/runtime/Thread.h"
#include "platform/runtime/ThreadsEnd.h"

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
  // The thread holds the handler until it ends.
  auto ended = std::make_shared<platform::EndSignal>();
  std::thread([h, ended] {
    platform::Thread::setCurrentName("MessageHandler");
    h->threadProc();
    ended->signal();
  }).detach();
  // A handler some singleton keeps to the end stops with the runtime's threads.
  std::weak_ptr<MessageHandler> weak = h;
  platform::addThreadEnd([weak, ended](platform::EndDeadline deadline) {
    if (auto handler = weak.lock()) handler->destroyMessageHandler();
    return ended->waitUntil(deadline);
  });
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

void MessageHandler::signal() {
  std::lock_guard lk(semM_);
  ++sem_;
  semCv_.notify_one();
}

bool MessageHandler::sendMessage(const std::shared_ptr<Message>& msg) {
  std::lock_guard lk(m_);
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
    msgArry_.reset();
    stopFlag_ = true;
  }
  signal();
}

std::size_t MessageHandler::queuedCount() const {
  std::lock_guard lk(m_);
  return msgArry_ ? msgArry_->size() : 0;
}

void MessageHandler::threadProc() {
  ZVLOG_DEBUG(kTag, "Message handle proc in");
  while (!stopFlag_) {
    {
      std::unique_lock lk(semM_);
      semCv_.wait(lk, [this] { return sem_ > 0; });
      --sem_;
    }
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
        auto it = std::find(q.begin(), q.end(), msg);
        if (it != q.end()) q.erase(it);
      }
    }
  }
  ZVLOG_DEBUG(kTag, "Message handle proc exit");
  finished_ = true;
}
