// A box stream whose sequence parameters claim a picture far beyond any
// screen (16000 x 16000) must not make the pipeline allocate for it: mirrorctl
// says so on one clear line, stays small, decodes nothing, and its commands
// still answer.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "../support/x_window.h"
#include "MirrorTestSupport.h"

using namespace mirrortest;

namespace {

// The payload of a unit with its emulation-prevention bytes taken out, and
// the reverse.
std::vector<unsigned char> unescape(const std::vector<unsigned char>& in) {
  std::vector<unsigned char> out;
  int zeros = 0;
  for (unsigned char b : in) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::vector<unsigned char> escape(const std::vector<unsigned char>& in) {
  std::vector<unsigned char> out;
  int zeros = 0;
  for (unsigned char b : in) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

struct Bits {
  const std::vector<unsigned char>* in = nullptr;
  std::size_t pos = 0;
  unsigned get() {
    unsigned b = ((*in)[pos / 8] >> (7 - pos % 8)) & 1u;
    ++pos;
    return b;
  }
  unsigned get(int n) {
    unsigned v = 0;
    while (n-- > 0) v = (v << 1) | get();
    return v;
  }
  unsigned ue() {
    int zeros = 0;
    while (get() == 0) ++zeros;
    return (1u << zeros) - 1 + get(zeros);
  }
  bool more() const { return pos < in->size() * 8; }
};

struct Writer {
  std::vector<unsigned char> out;
  int used = 8;
  void put(unsigned bit) {
    if (used == 8) {
      out.push_back(0);
      used = 0;
    }
    if (bit) out.back() |= static_cast<unsigned char>(0x80 >> used);
    ++used;
  }
  void put(unsigned v, int n) {
    while (n-- > 0) put((v >> n) & 1u);
  }
  void ue(unsigned v) {
    unsigned x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    put(0, len);
    put(x, len + 1);
  }
};

// A baseline-profile sequence parameter set (the unit after its start code)
// with its picture size replaced by `widthMbs` x `heightMbs` macroblocks.
std::vector<unsigned char> resizedSps(const std::vector<unsigned char>& unit, unsigned widthMbs, unsigned heightMbs) {
  std::vector<unsigned char> rbsp = unescape(std::vector<unsigned char>(unit.begin() + 1, unit.end()));
  Bits r{&rbsp};
  Writer w;
  const unsigned profile = r.get(8);
  w.put(profile, 8);
  w.put(r.get(16), 16);
  w.ue(r.ue());  // id
  w.ue(r.ue());  // frame number bits
  const unsigned poc = r.ue();
  w.ue(poc);
  if (poc == 0) w.ue(r.ue());
  w.ue(r.ue());     // reference frames
  w.put(r.get());   // gaps
  r.ue();
  r.ue();
  w.ue(widthMbs - 1);
  w.ue(heightMbs - 1);
  while (r.more()) w.put(r.get());
  std::vector<unsigned char> out{unit[0]};
  std::vector<unsigned char> body = escape(w.out);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The Annex-B stream with every sequence parameter set resized.
std::vector<unsigned char> withPictureSize(const std::vector<unsigned char>& in, unsigned widthMbs,
                                           unsigned heightMbs) {
  std::vector<std::size_t> starts;  // first byte after each 00 00 01
  for (std::size_t i = 0; i + 3 <= in.size(); ++i)
    if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) starts.push_back(i + 3);
  std::vector<unsigned char> out;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : in.size();
    // A four-byte start code's leading zero belongs to the next unit's code.
    while (k + 1 < starts.size() && end > starts[k] && in[end - 1] == 0) --end;
    std::vector<unsigned char> unit(in.begin() + starts[k], in.begin() + end);
    if (!unit.empty() && (unit[0] & 0x1f) == 7) unit = resizedSps(unit, widthMbs, heightMbs);
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

long peakKilobytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace

TEST(MirrorCtl, PictureSizeBeyondAScreenIsRefusedBeforeAnythingIsAllocated) {
  TempDir dir;
  const std::string small = dir.file("small.h264"), big = dir.file("big.h264");
  ASSERT_TRUE(makeFixture(small, 320, 192, 50, "-profile:v baseline -g 25"));
  // The fixture's own size, read back through the rewrite, still decodes:
  // the rewrite itself spoils nothing.
  auto same = withPictureSize(readFile(small), 20, 12);
  writeFile(dir.file("same.h264"), same);
  auto sums = frameMd5s(dir.file("same.h264"));
  ASSERT_EQ(sums.size(), 50u);
  writeFile(big, withPictureSize(readFile(small), 1000, 1000));

  StreamServer server(big, 0, {"--repeat", "4"});
  ASSERT_GT(server.port(), 0);
  int in[2], out[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    execl(CASTORA_MIRRORCTL, CASTORA_MIRRORCTL, "127.0.0.1", std::to_string(server.port()).c_str(), nullptr);
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  std::string text;
  struct End {
    pid_t pid;
    int in, out;
    ~End() {
      close(in);
      close(out);
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } end{pid, in[1], out[0]};

  ASSERT_TRUE(xwindow::waitFor(out[0], "\"event\":\"connected\"", text, std::chrono::seconds(60))) << text;
  ASSERT_TRUE(server.waitSent());
  EXPECT_TRUE(xwindow::waitFor(out[0], "Picture size 16000x16000 is beyond what can be shown", text,
                        std::chrono::seconds(30)))
      << text;
  // Every unit of the stream has reached the decoder and been dealt with once
  // the stop answers: the decode thread is joined by it.
  ASSERT_EQ(write(in[1], "stop\n", 5), 5);
  ASSERT_TRUE(xwindow::waitFor(out[0], "{\"command\":\"stop\",\"ok\":true}", text, std::chrono::seconds(60))) << text;
  // A 16000 x 16000 picture alone takes 384 MB; the pipeline with its GL
  // driver needs a fraction of that.
  long peak = peakKilobytes(pid);
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 300L * 1024) << "peak resident memory " << peak << " kB";
  EXPECT_EQ(text.find("\"event\":\"frame\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"event\":\"frameStartOutput\""), std::string::npos) << text;

  ASSERT_EQ(write(in[1], "quit\n", 5), 5);
  EXPECT_TRUE(xwindow::waitFor(out[0], "{\"command\":\"quit\",\"ok\":true}", text, std::chrono::seconds(60))) << text;
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  end.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
