/*
 * Checks the version-1 UUID generator: uniqueness and text form under concurrent creation,
 * timestamps taken from the system clock, clock-sequence handling when readings repeat or go
 * backwards, and the field order of the text form. The helpers unpack a UpnpUuid into its text and
 * rebuild the 60-bit timestamp and 14-bit clock sequence from its fields. The UuidGenerator tests
 * pass a lambda that returns a captured variable as the clock, so each Create sees whatever value
 * the test last set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "upnp/uuid/uuid.h"

namespace {

// Works only if uuid_unpack writes a NUL-terminated string into the kUuidTextSize buffer, since
// the return converts it as a C string.
std::string UuidText(const UpnpUuid& u) {
  char out[kUuidTextSize];
  uuid_unpack(&u, out);
  return out;
}

uint64_t Timestamp(const UpnpUuid& u) {
  // Masks the version nibble off the high field and stacks high, mid and low; for example high
  // 0x1123, mid 0x4567, low 0x89abcdef give 0x0123456789abcdef.
  return static_cast<uint64_t>(u.time_hi_and_version & 0x0FFF) << 48 |
         static_cast<uint64_t>(u.time_mid) << 32 | u.time_low;
}

int ClockSeq(const UpnpUuid& u) {
  // Drops the two variant bits from the high byte; high 0x8f and low 0x01 give (0x0f << 8) | 0x01
  // = 0x0f01.
  return (u.clock_seq_hi_and_reserved & 0x3F) << 8 | u.clock_seq_low;
}

bool IsLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Made from four threads at once, as engine start and GENA do.
TEST(Uuid, HundredThousandAreUniqueVersionOneRfc4122) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25000;
  std::vector<std::vector<UpnpUuid>> made(kThreads, std::vector<UpnpUuid>(kEach));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      // Each thread fills only its own inner vector, so the threads share no writable data and
      // need no lock.
      for (UpnpUuid& u : made[t]) uuid_create(&u);
    });
  }
  for (auto& th : threads) th.join();

  std::unordered_set<std::string> seen;
  seen.reserve(kThreads * kEach);
  for (const auto& batch : made) {
    for (const UpnpUuid& u : batch) {
      std::string text = UuidText(u);
      ASSERT_EQ(text.size(), 36u) << text;
      for (size_t at = 0; at < text.size(); ++at) {
        // Hyphens sit after the 8-4-4-4 hex groups, leaving 12 hex digits for the node.
        if (at == 8 || at == 13 || at == 18 || at == 23)
          ASSERT_EQ(text[at], '-') << text;
        else
          ASSERT_TRUE(IsLowerHex(text[at])) << text;
      }
      ASSERT_EQ(text[14], '1') << text;                                          // version 1
      ASSERT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;  // variant
      ASSERT_TRUE(u.node[0] & 0x80) << text;
      ASSERT_TRUE(seen.insert(text).second) << "duplicate " << text;
    }
  }
  UpnpUuid one;
  // Success is reported as 1, not 0.
  EXPECT_EQ(uuid_create(&one), 1);
}

TEST(Uuid, TimestampIsGregorianHundredNanoseconds) {
  uint64_t before = get_system_time();
  UpnpUuid u;
  uuid_create(&u);
  uint64_t after = get_system_time();
  // 2020-01-01 in 100-ns intervals since 1582-10-15.
  EXPECT_GT(before, 0x01B21DD213814000ULL + 15778368000000000ULL);
  // Both bounds compare against readings cut to 60 bits; the upper bound allows 1024 ticks past
  // the later reading, room for the increments added when readings repeat.
  EXPECT_GE(Timestamp(u), before & 0x0FFFFFFFFFFFFFFFULL);
  EXPECT_LE(Timestamp(u), (after & 0x0FFFFFFFFFFFFFFFULL) + 1024);
}

TEST(Uuid, SameClockReadingAlternatesAndBumpsTheClockSequence) {
  uint64_t now = 0x01E0000000000000ULL;
  // The clock reads `now` by reference, so changing `now` moves the generator's clock between
  // calls.
  UuidGenerator gen([&now] { return now; }, "/dev/urandom");
  UpnpUuid a, b, c, d;
  gen.Create(&a);
  gen.Create(&b);
  gen.Create(&c);
  EXPECT_EQ(Timestamp(a), now & 0x0FFFFFFFFFFFFFFFULL);
  // A repeated reading is first answered with the timestamp plus one and the same sequence.
  EXPECT_EQ(Timestamp(b), Timestamp(a) + 1);
  EXPECT_EQ(Timestamp(c), Timestamp(a));
  EXPECT_EQ(ClockSeq(b), ClockSeq(a));
  // The third identical reading reuses the base timestamp but advances the sequence, which wraps
  // within 14 bits (0x3FFF + 1 becomes 0).
  EXPECT_EQ(ClockSeq(c), (ClockSeq(a) + 1) & 0x3FFF);
  EXPECT_NE(UuidText(a), UuidText(b));
  EXPECT_NE(UuidText(a), UuidText(c));
  EXPECT_NE(UuidText(b), UuidText(c));

  // A later clock reading starts counting afresh and keeps the sequence.
  now += 10;
  gen.Create(&d);
  EXPECT_EQ(Timestamp(d), Timestamp(a) + 10);
  EXPECT_EQ(ClockSeq(d), ClockSeq(c));
  // The node bytes stay the same across calls of one generator.
  EXPECT_EQ(std::memcmp(a.node, d.node, 6), 0);
}

TEST(Uuid, WithoutRandomDeviceTheFirstClockSequenceIsZero) {
  uint64_t now = 0x01E0000000000000ULL;
  // With no random device the sequence starts at 0, so group four reads 8000: variant bits 10 over
  // a zero sequence.
  UuidGenerator gen([&now] { return now; }, "/nonexistent/urandom");
  UpnpUuid u;
  gen.Create(&u);
  std::string text = UuidText(u);
  EXPECT_EQ(text.substr(19, 4), "8000") << text;
  now += 10;
  gen.Create(&u);
  EXPECT_EQ(UuidText(u).substr(19, 4), "8000");
  // A reading earlier than the last one advances the sequence by one, giving 8001.
  now -= 100;  // the clock goes back
  gen.Create(&u);
  EXPECT_EQ(UuidText(u).substr(19, 4), "8001");
}

TEST(Uuid, UnpackWritesTheFieldsInOrder) {
  // Aggregate order is time_low, time_mid, time_hi_and_version, clock_seq_hi_and_reserved,
  // clock_seq_low, node.
  UpnpUuid u{0x01234567, 0x89ab, 0x1cde, 0x8f, 0x01, {0xa2, 0x03, 0x04, 0x05, 0x06, 0xff}};
  EXPECT_EQ(UuidText(u), "01234567-89ab-1cde-8f01-a203040506ff");
}
