#pragma once

// The host's file access: open, close, read, seek, size, extension and title
// of a host item, slots 16 to 22 of the host callback table (registered with
// DlnaApiRegisterDmrCallback). They live in the stack's common part because
// the media server, the content database and the web server read host files
// through them whether or not the renderer runs. Written by registration and
// read without a lock: the host registers before it starts the stack.

#include <cstdint>

#include "common/dlna_type.h"

using DlnaIosFileOpenFn = void* (*)(const char* path);
using DlnaIosFileCloseFn = void (*)(void* file);
using DlnaIosFileReadFn = int (*)(void* file, char* buf, uint32_t len);
using DlnaIosFileSeekFn = int64_t (*)(void* file, int64_t offset, int origin);
using DlnaIosFileSizeFn = int64_t (*)(const char* path);
// A malloc'd record whose text the host keeps; the stack frees only the record.
using DlnaIosFileTextFn = DlnaStringS* (*)(const char* path);

// In slot order, from slot 16.
struct DlnaHostFileSlots {
  DlnaIosFileOpenFn pFnDlnaIosFileOpen;
  DlnaIosFileCloseFn pFnDlnaIosFileClose;
  DlnaIosFileReadFn pFnDlnaIosFileRead;
  DlnaIosFileSeekFn pFnDlnaIosFileSeek;
  DlnaIosFileSizeFn pFnGetDlnaIosFileSize;
  DlnaIosFileTextFn pFnGetDlnaIosFileExtension;
  DlnaIosFileTextFn pFnGetDlnaIosFileTitle;
};
inline constexpr int kDlnaHostFileFirstSlot = 16;
inline constexpr int kDlnaHostFileSlotCount = 7;
static_assert(sizeof(DlnaHostFileSlots) == kDlnaHostFileSlotCount * sizeof(void*), "one pointer per slot");

extern DlnaHostFileSlots gstDlnaHostFiles;
