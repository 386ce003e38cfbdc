// Symbol visibility for the MovraWorldJson shared library.
// The library is built with hidden visibility; MOVRA_WORLD_JSON_EXPORT marks
// the public classes, which are the only symbols the shared object exports.
#ifndef WORLD_JSON_EXPORT_H_
#define WORLD_JSON_EXPORT_H_

#if defined(_WIN32)
#if defined(MOVRA_WORLD_JSON_BUILDING)
#define MOVRA_WORLD_JSON_EXPORT __declspec(dllexport)
#else
#define MOVRA_WORLD_JSON_EXPORT __declspec(dllimport)
#endif
#else
#define MOVRA_WORLD_JSON_EXPORT __attribute__((visibility("default")))
#endif

#endif  // WORLD_JSON_EXPORT_H_
