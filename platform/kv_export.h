// Marks a function as a real export of one of our shared libraries. Everything
// else is hidden (-fvisibility=hidden), so `nm -D` shows exactly the interface.
#pragma once

#if defined(__GNUC__)
#define KV_EXPORT __attribute__((visibility("default")))
#else
#define KV_EXPORT
#endif

#ifdef __cplusplus
#define KV_EXTERN_C extern "C"
#else
#define KV_EXTERN_C
#endif
