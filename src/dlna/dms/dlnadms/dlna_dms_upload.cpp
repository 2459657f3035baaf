/*
 * Upload handlers that refuse every upload: the start handler clears each out-parameter given and
 * returns 1, and the finish handler returns 0 only when success is 0.
 */
#include "dlna/dms/dlnadms/dlna_dms.h"

#include "common/dlna_log.h"

// Uploads are refused (500) until upload entries join the media server.
int DlnaDmsProcStartUploadMsg(const char* requestPath, char** targetPath, int* objectId,
                              int* updateId) {
  (void)requestPath;
  if (targetPath) *targetPath = nullptr;
  if (objectId) *objectId = 0;
  if (updateId) *updateId = 0;
  UpnpLogError("No upload entry in progress");
  return 1;
}

int DlnaDmsProcFinishUploadMsg(int objectId, int updateId, int success) {
  (void)objectId;
  (void)updateId;
  return success == 0 ? 0 : 1;
}
