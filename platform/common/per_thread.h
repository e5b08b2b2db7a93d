// One object per thread, destroyed when its thread ends. Private to
// platform/.
//
// This is what a function-local thread_local does. With mingw-w64, though,
// a thread_local object's destructor may run after the runtime has already
// freed the thread's storage for it (the two thread-exit hooks of the
// runtime run in no fixed order), which corrupts the heap. On Windows the
// object therefore lives on the heap behind a thread key whose destructor
// deletes it.
#pragma once

#ifdef _WIN32
#include <pthread.h>
#endif

namespace fu {

template <typename T>
T& PerThread() {
#ifdef _WIN32
  static const pthread_key_t key = [] {
    pthread_key_t k;
    pthread_key_create(&k, [](void* object) { delete static_cast<T*>(object); });
    return k;
  }();
  void* object = pthread_getspecific(key);
  if (object == nullptr) {
    object = new T();
    pthread_setspecific(key, object);
  }
  return *static_cast<T*>(object);
#else
  thread_local T object;
  return object;
#endif
}

}  // namespace fu
