#pragma once

// Hand-overs between threads that ThreadSanitizer cannot see. Qt's event queue and semaphores
// synchronise inside Qt's own libraries, which are not instrumented, so data passed through a queued
// or blocking-queued call would be reported as a race. The sender releases a key, then posts the
// call without recording its own writes to the call object (Qt takes it over); the receiver acquires
// the key when the call runs. All of it is nothing in other builds.

#if defined(__SANITIZE_THREAD__)
#define VU_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VU_THREAD_SANITIZER 1
#endif
#endif

#ifdef VU_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *address);
extern "C" void __tsan_release(void *address);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

inline void HandOverRelease([[maybe_unused]] const void *key)
{
#ifdef VU_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(key));
#endif
}

inline void HandOverAcquire([[maybe_unused]] const void *key)
{
#ifdef VU_THREAD_SANITIZER
    __tsan_acquire(const_cast<void *>(key));
#endif
}

// Releases the key and posts: the call runs post() with the thread's own accesses unrecorded.
template <typename Post> void HandOverPost([[maybe_unused]] const void *key, Post &&post)
{
#ifdef VU_THREAD_SANITIZER
    __tsan_release(const_cast<void *>(key));
    __tsan_ignore_thread_begin();
    post();
    __tsan_ignore_thread_end();
#else
    post();
#endif
}
