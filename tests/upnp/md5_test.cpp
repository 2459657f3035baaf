/*
 * Checks MD5Init, MD5Update and MD5Final against known md5sum digests. Every input is hashed whole
 * and also in pieces of 1, 7, 64 and 1000 bytes, so bytes held over between MD5Update calls are
 * covered. The call order is one MD5Init, any number of MD5Update, then MD5Final, which must also
 * leave the context zeroed. Hex turns the 16 digest bytes into 32 lowercase hex characters for
 * comparison.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "upnp/uuid/md5.h"

namespace {

// Each byte becomes two hex digits; pair has room for both plus the terminator that snprintf
// always writes.
std::string Hex(const unsigned char digest[16]) {
  std::string out;
  char pair[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    out += pair;
  }
  return out;
}

// Feeds data in pieces of the given size (0: all at once).
std::string Digest(const std::string& data, size_t piece) {
  // Piece size 0 means the whole input in one MD5Update. For an empty input the step is set to 1
  // only so the loop stays finite; the loop then runs zero times and MD5Final alone must give the
  // empty-input digest.
  MD5_CTX context;
  MD5Init(&context);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  if (piece == 0) piece = data.size() == 0 ? 1 : data.size();
  for (size_t at = 0; at < data.size(); at += piece) {
    // The last piece may be short: 1000 bytes in pieces of 64 are 15 full updates and one of 40.
    size_t n = std::min(piece, data.size() - at);
    MD5Update(&context, bytes + at, static_cast<unsigned int>(n));
  }
  unsigned char digest[16];
  MD5Final(digest, &context);
  return Hex(digest);
}

}  // namespace

// Expected values are md5sum's output for the same bytes.
TEST(Md5, AgreesWithMd5sum) {
  std::string pattern;
  // A 1 MiB input whose byte i is (i * 7 + 3) & 0xff, long enough to run many 64-byte blocks
  // through every piece size.
  for (int i = 0; i < (1 << 20); ++i) pattern += static_cast<char>((i * 7 + 3) & 0xff);
  const struct {
    std::string input;
    const char* md5sum;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
       "0",
       "57edf4a22be3c955ac49da2e2107b67a"},
      // Lengths around the 56-byte padding limit and the 64-byte block.
      {std::string(55, 'x'), "04364420e25c512fd958a70738aa8f72"},
      {std::string(56, 'x'), "668a72d5ba17f08e62dabcafad6db14b"},
      {std::string(63, 'x'), "7dc2ca208106a2f703567bdff99d8981"},
      {std::string(64, 'x'), "c1bb4f81d892b2d57947682aeb252456"},
      {std::string(65, 'x'), "1bc932052302d074bdec39795fe00cf6"},
      {std::string(127, 'x'), "a0b28c1da68705c2ff883fe279b72753"},
      {std::string(128, 'x'), "d69cb61a6ee87200676eb0d4b90edbcb"},
      {std::string(1000, 'x'), "398533d48111e9f664b1f64cb10c4b63"},
      {pattern, "d8a469bb35fb5fad7156842ba2242434"},
  };
  for (const auto& c : cases) {
    // Traces by input length, since the long inputs would flood the failure message.
    SCOPED_TRACE(c.input.size());
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{1000}})
      EXPECT_EQ(Digest(c.input, piece), c.md5sum) << "piece " << piece;
  }
}

TEST(Md5, FinalClearsTheContext) {
  MD5_CTX context;
  MD5Init(&context);
  MD5Update(&context, reinterpret_cast<const unsigned char*>("abc"), 3);
  unsigned char digest[16];
  MD5Final(digest, &context);
  // Reads the context as raw bytes; every one of them must be zero after MD5Final.
  const auto* raw = reinterpret_cast<const unsigned char*>(&context);
  EXPECT_EQ(std::vector<unsigned char>(raw, raw + sizeof context),
            std::vector<unsigned char>(sizeof context, 0));
}
