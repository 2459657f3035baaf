#pragma once

// Lock wrappers used for every mutex of the stack. A failure is only logged;
// callers go on as if the call had succeeded.

#include <pthread.h>

int dlna_pthread_mutex_lock(pthread_mutex_t* mutex);
int dlna_pthread_mutex_unlock(pthread_mutex_t* mutex);
