#pragma once

// The one serial queue on which the stack's indications reach the
// application. The stack calls the bridge on its engine threads while it holds
// its device-list lock; whatever the application does with an indication
// (registry listeners, catalogue writes and deletes, renderer events) runs
// here instead, one task at a time in the order the stack reported them, with
// no stack lock held, so a listener may call the controller synchronously.

#include "platform/runtime/DispatchQueue.h"

class ApplicationQueue {
 public:
  static platform::DispatchQueue& shared();
  static bool isCurrent();
  // Runs the task on the queue: at once when already there, else queued.
  static void run(platform::Task task);
  // Returns once every task queued before the call has run (at once when
  // called from the queue itself).
  static void drain();
};
