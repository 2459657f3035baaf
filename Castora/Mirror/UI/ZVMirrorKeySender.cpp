/*
 * Sends each key click as a down event, a 0.02 s pause and an up event. Clicks run one at a time
 * on a private serial queue, so clicks queued close together never interleave and the pause never
 * blocks the caller.
 */
#include "Castora/Mirror/UI/ZVMirrorKeySender.h"

#include "Client/ZVRemoteClient.h"
#include "platform/runtime/Clock.h"

ZVMirrorKeySender::ZVMirrorKeySender() : queue_(platform::DispatchQueue::createSerial("MirrorKeyQueue")) {}

void ZVMirrorKeySender::click(const std::shared_ptr<ZVRemoteClient>& client, int keyCode) {
  if (!client) return;
  queue_->async([client, keyCode] {
    client->sendKeyEventWithKeyCode(keyCode, 0);
    platform::sleepFor(platform::seconds(kClickPauseSeconds));
    client->sendKeyEventWithKeyCode(keyCode, 1);
  });
}
