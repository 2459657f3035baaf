// Which sanitizers this test program is built with. GCC says so with
// predefined macros, clang through __has_feature.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define CASTORA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CASTORA_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define CASTORA_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CASTORA_TEST_TSAN 1
#endif
#endif
