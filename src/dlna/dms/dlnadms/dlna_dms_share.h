#pragma once

// Host files into the content database: one file with its storage-folder
// chain, bare chains, the recursive folder scan, and the shared-file update
// API that adds and removes listed files or whole folders.

#include <cstdint>

#include "common/dlna_type.h"

struct DlnaDmsShareDir {
  uint32_t ulOperateFlag;   // 0 delete, 1 add
  uint32_t ulOperateScope;  // 0 the listed files, 1 the whole folder
  char* pucDirPath;
  uint32_t ulDirPathLen;
  DlnaStringS* pstFileList;
  uint32_t ulFileCount;
};

// Scan pacing: the adds of a folder scan share transactions that hold the
// database. After every g_ulShareLimitAtATime + 1 counted entries, once the
// open one is g_ulShareBatchMillis old, the scan commits it and lets the
// server's other threads have the database; a g_ulShareHugeListDelay above 0
// also commits and sleeps that many ms there (0 by default: a sleep made
// sharing 10,000 files take 20 s).
extern uint32_t g_ulShareLimitAtATime;
extern uint32_t g_ulShareHugeListDelay;
extern uint32_t g_ulShareBatchMillis;

DlnaRetCode DlnaApiDmsUpdateSharedFiles(DlnaDmsShareDir* dirs, uint32_t count);
DlnaRetCode DlnaDmsUpdateSharedFilesToDB(DlnaDmsShareDir* dirs, uint32_t count);

DlnaRetCode DlnaDBDmsHandleAddFiles(const char* dirPath, const char* fileName, uint32_t* objectId, int fullPath);
DlnaRetCode DlnaDBDmsHandleDeleteFiles(const char* dirPath, uint32_t containerId, const char* fileName);

DlnaRetCode DlnaDmsAddItemToDB(const char* fullPath, const char* fileName, int64_t size, uint32_t* objectId);
DlnaRetCode DlnaDmsAddItemAndContainerToDB(const char* folder, int level);
int DlnaDmsFilterShareDir(const char* folder);
DlnaRetCode DlnaDmsDBAddEmptyDirToDB(const char* path, int isFolder, uint32_t* objectId);
