#pragma once

// The accelerometer. Readers poll the latest reading (in g); nothing calls
// them back. Where the readings come from is an AccelerometerSource: a script
// of timed samples here, set process-wide before the manager starts.
//
// Threads: a manager is used on one thread (the main thread); sources are
// read under their own lock and may be replaced from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/Clock.h"

namespace platform {

struct Acceleration {
  double x = 0, y = 0, z = 0;
  bool operator==(const Acceleration&) const = default;
};

class AccelerometerSource {
 public:
  virtual ~AccelerometerSource() = default;
  // The reading at `t` on the process clock; none before the first sample.
  virtual std::optional<Acceleration> readingAt(TimePoint t) = 0;
};

// Timed samples, offsets in seconds from start(); each holds until the next.
// With `loop` the script starts over after its last offset plus one period.
class ScriptedAccelerometer : public AccelerometerSource {
 public:
  struct Sample {
    double at = 0;
    Acceleration value;
  };
  explicit ScriptedAccelerometer(std::vector<Sample> samples, bool loop = false);
  // Lines "SECONDS X Y Z"; blank lines and lines from '#' on are skipped.
  // Null when a line cannot be read or no sample is left.
  static std::shared_ptr<ScriptedAccelerometer> fromText(const std::string& text, bool loop = false);
  // One constant reading from the start.
  static std::shared_ptr<ScriptedAccelerometer> constant(Acceleration a);

  // Restarts the script at `t` (done by the first readingAt otherwise).
  void start(TimePoint t);
  std::optional<Acceleration> readingAt(TimePoint t) override;

 private:
  std::mutex m_;
  std::vector<Sample> samples_;
  bool loop_;
  std::optional<TimePoint> start_;
};

class MotionManager {
 public:
  MotionManager();
  ~MotionManager();

  // The source that managers made from now on read (null: no readings).
  static void setDefaultSource(std::shared_ptr<AccelerometerSource> source);
  static std::shared_ptr<AccelerometerSource> defaultSource();

  double accelerometerUpdateInterval = 0.01;
  bool isAccelerometerAvailable() const { return source_ != nullptr; }
  bool isAccelerometerActive() const { return active_; }
  void startAccelerometerUpdates();
  void stopAccelerometerUpdates();
  // The latest reading while active; none before the first reading or when stopped.
  std::optional<Acceleration> accelerometerData() const;

 private:
  std::shared_ptr<AccelerometerSource> source_;
  bool active_ = false;
};

}  // namespace platform
