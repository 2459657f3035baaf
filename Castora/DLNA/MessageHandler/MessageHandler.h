#pragma once

// A play-list player's message loop: a FIFO of messages handled one at a time,
// in the order they were posted, on a serial queue of the handler's own (the
// runtime's pool threads run it; no thread is started per handler).
//
// - Posting and removing take the handler's lock briefly and never wait for
//   the handling; the delegate's handleMessage() runs on the loop's queue
//   with no lock held, so it may post or remove messages of its own loop.
// - A message stays at the head of the queue while it is handled; removing
//   its command meanwhile drops it from the queue without affecting the
//   handling.
// - destroyMessageHandler() drops every queued message and ends the loop
//   after the message in hand, if any; the loop's queued work keeps the
//   handler alive until then. The delegate is held weakly.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/runtime/DispatchQueue.h"

class Message {
 public:
  int command() const { return command_.load(); }
  void setCommand(int v) { command_ = v; }
  std::shared_ptr<void> obj() const {
    std::lock_guard lk(m_);
    return obj_;
  }
  void setObj(std::shared_ptr<void> v) {
    std::lock_guard lk(m_);
    obj_ = std::move(v);
  }
  int arg1() const { return arg1_.load(); }
  void setArg1(int v) { arg1_ = v; }
  int arg2() const { return arg2_.load(); }
  void setArg2(int v) { arg2_ = v; }
  std::string description() const;

 private:
  std::atomic<int> command_{0};
  mutable std::mutex m_;
  std::shared_ptr<void> obj_;
  std::atomic<int> arg1_{0}, arg2_{0};
};

class MessageHandleProtocol {
 public:
  virtual ~MessageHandleProtocol() = default;
  virtual void handleMessage(const std::shared_ptr<Message>& msg) = 0;
};

class MessageHandler : public std::enable_shared_from_this<MessageHandler> {
 public:
  // The handler with its thread already running.
  static std::shared_ptr<MessageHandler> initWithHandler(const std::shared_ptr<MessageHandleProtocol>& delegate);
  ~MessageHandler();

  static std::shared_ptr<Message> obtainMessage(int command, std::shared_ptr<void> obj);
  static std::shared_ptr<Message> obtainMessage(int command, int arg1, int arg2);
  bool sendMessage(const std::shared_ptr<Message>& msg);  // always true
  void removeMessages(int command);
  void removeAllMessages();
  void destroyMessageHandler();

  // Tests: queued messages, wake-ups and handled messages so far.
  std::size_t queuedCount() const;
  int wakeCount() const { return wakes_.load(); }
  int handledCount() const { return handled_.load(); }
  // True once the loop has ended.
  bool finished() const;
  // Waits up to `limit` for the loop to end; answers whether it has.
  bool waitUntilFinished(std::chrono::milliseconds limit) const;

 private:
  MessageHandler() = default;
  // One wake of the loop: handles the message at the head, if any.
  void wake();
  void signal();

  std::weak_ptr<MessageHandleProtocol> handlerDelegate_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  mutable std::mutex m_;
  std::optional<std::deque<std::shared_ptr<Message>>> msgArry_{std::in_place};
  std::atomic<bool> stopFlag_{false};
  std::atomic<int> wakes_{0}, handled_{0};
  mutable std::mutex endM_;
  mutable std::condition_variable endCv_;
  bool finished_ = false;  // guarded by endM_
};
