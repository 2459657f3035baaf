/*
 * Wraps the pthread mutex lock and unlock calls, logging an error when either returns nonzero, and
 * passes that code back.
 */
#include "upnp/threadutil/dlna_mutex.h"

#include "upnp/threadutil/threadutil_log.h"

int dlna_pthread_mutex_lock(pthread_mutex_t* mutex) {
  int ret = pthread_mutex_lock(mutex);
  if (ret != 0) TU_LOG_ERR("Failed to pthread_mutex_lock ");
  return ret;
}

int dlna_pthread_mutex_unlock(pthread_mutex_t* mutex) {
  int ret = pthread_mutex_unlock(mutex);
  if (ret != 0) TU_LOG_ERR("Failed to pthread_mutex_unlock ");
  return ret;
}
