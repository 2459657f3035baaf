#pragma once

// Small helpers shared by the stack's modules.

#include <cstdint>

// Day number of a "year-month-day" text, an order key only (months of 30 days,
// years of 365): year * 365 + month * 30 + day - 365030; 0 when not a date.
int32_t DlnaGetDlnaDay(const char* date);

// 0 when the path names a JPEG or PNG file by its extension, else 1.
int DlnaValidateThumbnailURI(const char* path);
