/*
 * Wraps a pthread key holding one pointer per thread, null until Set; at thread exit the cleanup,
 * if given, runs on a non-null value.
 */
#include "platform/threads.h"

#include <pthread.h>

#include "platform/sysutils.h"

namespace zemlo::platform {

TThreadSlot::TThreadSlot(TCleanup cleanup) {
  pthread_key_t key;
  // The error is the return value; errno need not be set.
  if (const int error = pthread_key_create(&key, cleanup); error != 0) throw EOSError(error);
  FKey = key;
}

void* TThreadSlot::Get() const noexcept {
  return pthread_getspecific(static_cast<pthread_key_t>(FKey));
}

void TThreadSlot::Set(void* value) noexcept {
  pthread_setspecific(static_cast<pthread_key_t>(FKey), value);
}

}  // namespace zemlo::platform
