#pragma once

// Marks for the thread sanitizer at a hand-over between threads it cannot see.
//
// Qt is not built with the sanitizer. A task started on a QThreadPool may be
// taken from the pool's queue by a pool thread that has just finished other
// work, under the pool's own lock: a futex inside Qt, so the sanitizer sees
// no order between the task's construction on the starting thread and its
// first read of itself on the pool thread, and reports a race. (A plain Qt
// program of back-to-back tasks on a two-thread pool, sharing nothing, gets
// the same report.) Releasing on the task just before it is queued and
// acquiring on it as the very first thing it does tells the sanitizer what
// the pool's lock already guarantees. In every other build both are nothing.

#if defined(__SANITIZE_THREAD__)
#define ORV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORV_THREAD_SANITIZER 1
#endif
#endif

#ifdef ORV_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// On the starting thread, after the task is built and before it is queued.
inline void handOverRelease([[maybe_unused]] void* task) {
#ifdef ORV_THREAD_SANITIZER
    __tsan_release(task);
#endif
}

// On the pool thread, before the task reads any of its own members.
inline void handOverAcquire([[maybe_unused]] void* task) {
#ifdef ORV_THREAD_SANITIZER
    __tsan_acquire(task);
#endif
}
