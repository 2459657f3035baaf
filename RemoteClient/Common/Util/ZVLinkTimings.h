// Timings of the box link. The defaults are the ones the box expects; tests
// shorten the long ones (cycles, probe waits) through set() before starting.
#pragma once

namespace zvproto {

struct ZVLinkTimings {
  double searchInterval = 14.0;     // s between discovery cycles
  double queryGap = 0.2;            // s between the four queries of one cycle
  int queriesPerCycle = 4;
  double listCheckDelay = 3.0;      // s after the burst until the list check
  double connectTimeout = 3.0;      // s for the command channel's connect
  double writeTimeout = 500.0;      // s for one write on the command channel
  double queryConnectWait = 0.5;    // s a query waits for its connection
  double queryReplyWait = 0.5;      // s a query waits for its reply
  double probeScale = 1.0;          // factor on every liveness-probe wait and time-out

  // Liveness probe, in unscaled seconds
  double probeSuccessWait = 5.0;
  double probeBackoffStart = 1.0;
  double probeBackoffStep = 2.0;
  double probeBackoffLimit = 5.0;
  double probeAttemptWait = 2.0;
  double probeConnectTimeout = 3.0;

  static ZVLinkTimings current();
  static void set(const ZVLinkTimings& timings);
};

}  // namespace zvproto
