// A loop-mode list of five one-second songs played on the phone player (null
// outputs) for 30 minutes, or PLAYLIST_BENCH_SECONDS. Every minute it prints
// the items played and the process's threads, open descriptors and RSS; at
// the end the first and last samples and the peaks. Beside it, in a child
// process forked before any thread exists, bare libmpv loops the same list
// (its own playlist looping) and is sampled the same way.

#include <mpv/client.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Castora/DLNA/PlayManager/Player/PlayList/LocalPlayListPlayer.h"
#include "platform/foundation/AppPaths.h"
#include "platform/runtime/RunLoop.h"

namespace fs = std::filesystem;

namespace {

// One reading of a process from /proc: its thread count, open descriptors and resident set in kB.
struct Sample {
  int threads = 0, fds = 0;
  long rssKb = 0;
};

// Counts the entries under /proc/<pid>/task and /proc/<pid>/fd. If a directory cannot be opened,
// ec is set and that count stays 0. RSS is read from the VmRSS line, parsed after its 6-character
// key.
Sample sample(pid_t pid) {
  Sample s;
  std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (auto it = fs::directory_iterator(base + "/task", ec); !ec && it != fs::directory_iterator(); ++it) ++s.threads;
  for (auto it = fs::directory_iterator(base + "/fd", ec); !ec && it != fs::directory_iterator(); ++it) ++s.fds;
  std::ifstream status(base + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
  return s;
}

// The peer: libmpv looping the same files by itself until killed.
[[noreturn]] void runPeer(const std::vector<std::string>& files) {
  // libmpv needs LC_NUMERIC set to "C" before mpv_create.
  std::setlocale(LC_NUMERIC, "C");
  mpv_handle* h = mpv_create();
  // Options are set before initialize: null audio and video, no config file or terminal, an
  // endless playlist loop, and idle so the player stays up between loops.
  for (auto [k, v] : {std::pair{"ao", "null"}, {"vo", "null"}, {"config", "no"}, {"terminal", "no"},
                      {"loop-playlist", "inf"}, {"idle", "yes"}})
    mpv_set_option_string(h, k, v);
  // Ends the child with status 1 when the handle cannot be made or initialized.
  if (!h || mpv_initialize(h) < 0) _exit(1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The first file replaces the playlist and the rest are appended, giving the same five-song
    // list.
    const char* cmd[] = {"loadfile", files[i].c_str(), i == 0 ? "replace" : "append", nullptr};
    mpv_command(h, cmd);
  }
  // Waits on events forever. The parent ends this child with SIGKILL.
  for (;;) mpv_wait_event(h, -1);
}

// A listener for both per-item and list events. It counts into atomics that the main loop reads
// when it prints.
class Counter : public MediaPlayerListenerProtocol, public MediaPlayerListListenerProtocol {
 public:
  void onPlayStateChanged(int state, IMediaPlayerProtocol*) override {
    // "played" counts entries into the playing state, so each song start adds one.
    if (state == MediaPlayStatePlaying) ++playing;
  }
  void onPlayError(int code, const MediaPlayError&, IMediaPlayerProtocol*) override {
    // Only nonzero error codes are counted.
    if (code != 0) ++errors;
  }
  void onPlayFinish(int, IMediaPlayerProtocol*) override { ++finished; }
  void onPlayPositionChanged(int, int, IMediaPlayerProtocol*) override { ++positions; }
  void onSeekComplete(IMediaPlayerProtocol*) override {}
  void onPlayListComplete(IMediaPlayerProtocol*) override {}
  void onPlayItemChange(int, IMediaPlayerProtocol*) override {}
  std::atomic<long> playing{0}, errors{0}, finished{0}, positions{0};
};

}  // namespace

int main() {
  const char* env = std::getenv("PLAYLIST_BENCH_SECONDS");
  // The run lasts at least 10 s, and 1800 s when the variable is unset.
  int total = env ? std::max(10, std::atoi(env)) : 1800;
  fs::path dir = fs::temp_directory_path() / ("castora-playlist-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    fs::path f = dir / ("tone" + std::to_string(i) + ".mp3");
    // Makes five one-second sine tones at 300 + 100*i Hz, so i=2 gives 500 Hz. Any ffmpeg failure
    // ends the run with 1.
    std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=" + std::to_string(300 + 100 * i) +
                      ":duration=1 \"" + f.string() + "\"";
    if (std::system(cmd.c_str()) != 0) return 1;
    files.push_back(f.string());
  }

  // Forked before the player or run loop exist, so the child starts with only this thread. runPeer
  // never returns.
  pid_t peer = fork();
  if (peer == 0) runPeer(files);

  // The home directory and null outputs are set before the player is created.
  platform::AppPaths::setHome(dir / "home");
  platform::media::MoviePlayer::setOutputs("null", "null");
  auto list = LocalPlayListPlayer::create(LocalMediaPlayer::create());
  auto counter = std::make_shared<Counter>();
  list->setMediaPlayerListener(counter);
  list->setMediaPlayerListListener(counter);
  // Each file is wrapped as an audio item titled by its stem, such as "tone3".
  auto items = std::make_shared<PlayListItems>();
  for (auto& f : files) {
    auto info = std::make_shared<DLNAAudioInfo>();
    info->setUrl(f);
    info->setTitle(fs::path(f).stem().string());
    items->push_back(std::make_shared<PlayListItemInfo>(info));
  }
  list->setPlayList(items, 0);
  // Loop mode is set after the list and before playback starts at index 0.
  list->setPlayMode(MediaPlayModeLoop);
  list->play(0, 0);

  std::printf("playlist_loop_bench: loop list of %zu one-second songs for %d s (phone player, null outputs)\n",
              files.size(), total);
  std::printf("%6s %8s %8s | %7s %5s %9s | %12s %9s %9s\n", "t(s)", "played", "errors", "threads", "fds",
              "rss(kB)", "peer threads", "peer fds", "peer rss");
  std::vector<Sample> ours, theirs;
  // A sample is taken every 60 s, or once over the whole run when it is shorter. For total=150,
  // samples fall at t=0, 60 and 120 (the loop runs 5+60+60 s), and the last 30 s are never run.
  int step = std::min(60, total);
  for (int t = 0; t <= total; t += step) {
    if (t > 0) platform::RunLoop::main().runFor(platform::seconds(step));
    else platform::RunLoop::main().runFor(platform::seconds(5));  // the first item under way
    Sample a = sample(getpid()), b = sample(peer);
    ours.push_back(a);
    theirs.push_back(b);
    std::printf("%6d %8ld %8ld | %7d %5d %9ld | %12d %9d %9ld\n", t, counter->playing.load(), counter->errors.load(),
                a.threads, a.fds, a.rssKb, b.threads, b.fds, b.rssKb);
    std::fflush(stdout);
  }
  // Each field's peak is taken on its own, so the three peaks may come from different samples.
  auto peak = [](const std::vector<Sample>& v) {
    Sample p;
    for (auto& s : v) {
      p.threads = std::max(p.threads, s.threads);
      p.fds = std::max(p.fds, s.fds);
      p.rssKb = std::max(p.rssKb, s.rssKb);
    }
    return p;
  };
  Sample po = peak(ours), pt = peak(theirs);
  std::printf("ours: items played %ld, errors %ld, positions %ld; threads %d -> %d (peak %d), fds %d -> %d (peak %d), "
              "rss %ld -> %ld kB (peak %ld)\n",
              counter->playing.load(), counter->errors.load(), counter->positions.load(), ours.front().threads,
              ours.back().threads, po.threads, ours.front().fds, ours.back().fds, po.fds, ours.front().rssKb,
              ours.back().rssKb, po.rssKb);
  std::printf("peer (bare libmpv loop): threads %d -> %d (peak %d), fds %d -> %d (peak %d), rss %ld -> %ld kB (peak %ld)\n",
              theirs.front().threads, theirs.back().threads, pt.threads, theirs.front().fds, theirs.back().fds, pt.fds,
              theirs.front().rssKb, theirs.back().rssKb, pt.rssKb);
  // The peer is killed and reaped first. The list is then stopped, and the run loop runs for half
  // a second before the files are removed.
  kill(peer, SIGKILL);
  waitpid(peer, nullptr, 0);
  list->stop(false);
  platform::RunLoop::main().runFor(platform::seconds(0.5));
  fs::remove_all(dir);
  return 0;
}
