#pragma once

// MD5 message digest (RFC 1321). Used only to derive the UUID node field.

#include <cstdint>

struct MD5_CTX {
  uint32_t state[4];
  uint64_t count;            // message length in bits
  unsigned char buffer[64];  // the block being filled
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const unsigned char* input, unsigned int inputLen);
// Writes the 16-byte digest, then clears the whole context.
void MD5Final(unsigned char digest[16], MD5_CTX* context);
