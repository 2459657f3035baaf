#pragma once

// Small helpers shared by the stack's modules.

#include <cstdint>

// Day number of a "year-month-day" text, an order key only (months of 30 days,
// years of 365): year * 365 + month * 30 + day - 365030; 0 when not a date.
int32_t DlnaGetDlnaDay(const char* date);

// 0 when the path names a JPEG or PNG file by its extension, else 1.
int DlnaValidateThumbnailURI(const char* path);

// The unsigned decimal number at p (at most eleven digits, below 2^32) ended by
// `end` ('\0' or a char); p moves past the ending char. False when it is not
// one. The resource paths of shared, private and pushed files use it.
bool DlnaParseDecimal(const char*& p, char end, uint32_t* out);
