#pragma once

// Counted string of the DLNA stack's host boundary: the bytes and their length
// without a terminator. Whoever fills one says who owns the buffer.
struct DlnaStringS {
  unsigned char* pucBuf;
  unsigned int ulLen;
};
