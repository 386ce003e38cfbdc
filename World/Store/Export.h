// Symbol visibility for the MovraWorldStore shared library.
// The library is built with hidden visibility; MOVRA_WORLD_STORE_EXPORT marks
// the public classes, which are the only symbols the shared object exports.
#ifndef WORLD_STORE_EXPORT_H_
#define WORLD_STORE_EXPORT_H_

#if defined(_WIN32)
#if defined(MOVRA_WORLD_STORE_BUILDING)
#define MOVRA_WORLD_STORE_EXPORT __declspec(dllexport)
#else
#define MOVRA_WORLD_STORE_EXPORT __declspec(dllimport)
#endif
#else
#define MOVRA_WORLD_STORE_EXPORT __attribute__((visibility("default")))
#endif

#endif  // WORLD_STORE_EXPORT_H_
