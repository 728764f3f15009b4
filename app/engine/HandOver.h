// Marks for ThreadSanitizer where one thread hands memory over to another through a lock that it
// cannot see: Qt from the distribution is built without it, so the lock that hands a posted event
// to the main thread, and the one under which QThread::wait() learns that a thread has ended, are
// invisible to it. Nothing in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
// What this thread wrote before, at `address`, is another's once that one has taken it over.
inline void MarkHandedOver(void* address) {
    __tsan_release(address);
}
inline void MarkTakenOver(void* address) {
    __tsan_acquire(address);
}
#else
inline void MarkHandedOver(void*) {}
inline void MarkTakenOver(void*) {}
#endif
