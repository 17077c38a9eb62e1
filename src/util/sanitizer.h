/*
 * Which sanitizer the code is compiled with. GCC says so with macros,
 * clang with feature tests; code that must know asks these two instead:
 * DUVA_SANITIZE_ADDRESS is 1 under AddressSanitizer, DUVA_SANITIZE_THREAD
 * under ThreadSanitizer, and each is 0 otherwise.
 */
#ifndef DUVA_UTIL_SANITIZER_H
#define DUVA_UTIL_SANITIZER_H

#if defined(__SANITIZE_ADDRESS__)
#define DUVA_SANITIZE_ADDRESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define DUVA_SANITIZE_ADDRESS 1
#endif
#endif
#ifndef DUVA_SANITIZE_ADDRESS
#define DUVA_SANITIZE_ADDRESS 0
#endif

#if defined(__SANITIZE_THREAD__)
#define DUVA_SANITIZE_THREAD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DUVA_SANITIZE_THREAD 1
#endif
#endif
#ifndef DUVA_SANITIZE_THREAD
#define DUVA_SANITIZE_THREAD 0
#endif

#endif /* DUVA_UTIL_SANITIZER_H */
