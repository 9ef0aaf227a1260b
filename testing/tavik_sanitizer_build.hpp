#pragma once
// Whether this build is instrumented by AddressSanitizer or ThreadSanitizer,
// for tests that size their work or skip what the sanitizers cannot run: GCC
// defines __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__, clang answers through
// __has_feature instead.

#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define TAVIK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVIK_THREAD_SANITIZER 1
#endif
#endif
