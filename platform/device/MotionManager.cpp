/*
 * Supplies accelerometer readings to MotionManager from a process-wide default source that
 * setDefaultSource sets under a mutex. ScriptedAccelerometer replays timed samples parsed from
 * text: a reading is the last sample whose offset has passed since start, optionally looping. A
 * manager gives readings only between startAccelerometerUpdates and stopAccelerometerUpdates.
 */
#include "platform/device/MotionManager.h"

#include <cmath>
#include <sstream>

namespace platform {

namespace {
std::mutex gSourceMutex;
std::shared_ptr<AccelerometerSource> gSource;
}  // namespace

ScriptedAccelerometer::ScriptedAccelerometer(std::vector<Sample> samples, bool loop)
    : samples_(std::move(samples)), loop_(loop) {}

std::shared_ptr<ScriptedAccelerometer> ScriptedAccelerometer::fromText(const std::string& text, bool loop) {
  std::vector<Sample> samples;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream fields(line);
    Sample s;
    if (!(fields >> s.at)) {
      // A line with no time is skipped only if it is blank or held just a comment; any other text
      // fails the whole script.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      return nullptr;
    }
    if (!(fields >> s.value.x >> s.value.y >> s.value.z) || !std::isfinite(s.at) || s.at < 0) return nullptr;
    std::string rest;
    // Any field after the three values also fails the script.
    if (fields >> rest) return nullptr;
    samples.push_back(s);
  }
  if (samples.empty()) return nullptr;
  return std::make_shared<ScriptedAccelerometer>(std::move(samples), loop);
}

std::shared_ptr<ScriptedAccelerometer> ScriptedAccelerometer::constant(Acceleration a) {
  return std::make_shared<ScriptedAccelerometer>(std::vector<Sample>{{0, a}});
}

void ScriptedAccelerometer::start(TimePoint t) {
  std::lock_guard lock(m_);
  start_ = t;
}

std::optional<Acceleration> ScriptedAccelerometer::readingAt(TimePoint t) {
  std::lock_guard lock(m_);
  // Without a start call, the first read starts the clock, so it sees offset zero.
  if (!start_) start_ = t;
  if (samples_.empty() || t < *start_) return std::nullopt;
  double since = std::chrono::duration<double>(t - *start_).count();
  if (loop_) {
    // One period: the last offset plus the gap before it (or 1 s for one sample).
    double last = samples_.back().at;
    double gap = samples_.size() > 1 ? last - samples_[samples_.size() - 2].at : 1.0;
    // Example: offsets 0, 1 and 3 give a gap of 2 and a period of 5, so 7 s reads as 2 s, the
    // sample at 1. Equal last offsets fall back to a 1 s gap.
    double period = last + (gap > 0 ? gap : 1.0);
    since = std::fmod(since, period);
  }
  std::optional<Acceleration> out;
  for (auto& s : samples_) {
    // The scan stops at the first later offset, so samples count in script order. Before the first
    // offset the result is empty.
    if (s.at > since) break;
    out = s.value;
  }
  return out;
}

// The source is taken once here, so a later setDefaultSource leaves this manager unchanged.
MotionManager::MotionManager() : source_(defaultSource()) {}
MotionManager::~MotionManager() = default;

void MotionManager::setDefaultSource(std::shared_ptr<AccelerometerSource> source) {
  std::lock_guard lock(gSourceMutex);
  gSource = std::move(source);
}

std::shared_ptr<AccelerometerSource> MotionManager::defaultSource() {
  std::lock_guard lock(gSourceMutex);
  return gSource;
}

void MotionManager::startAccelerometerUpdates() { active_ = true; }
void MotionManager::stopAccelerometerUpdates() { active_ = false; }

std::optional<Acceleration> MotionManager::accelerometerData() const {
  if (!active_ || !source_) return std::nullopt;
  return source_->readingAt(now());
}

}  // namespace platform
