#pragma once
// Which sanitizer a test program is built with: g++ names it with a macro, clang with a feature
// test. ORVO_ADDRESS_CHECKER or ORVO_THREAD_CHECKER is defined accordingly.
#if defined(__SANITIZE_ADDRESS__)
#define ORVO_ADDRESS_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_ADDRESS_CHECKER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ORVO_THREAD_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVO_THREAD_CHECKER 1
#endif
#endif
