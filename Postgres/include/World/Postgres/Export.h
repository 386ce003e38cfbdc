// Symbol visibility for the MovraWorldPostgres shared library.
// The library is built with hidden visibility; MOVRA_WORLD_POSTGRES_EXPORT
// marks the public classes, which are the only symbols the shared object
// exports.
#ifndef WORLD_POSTGRES_EXPORT_H_
#define WORLD_POSTGRES_EXPORT_H_

#if defined(_WIN32)
#if defined(MOVRA_WORLD_POSTGRES_BUILDING)
#define MOVRA_WORLD_POSTGRES_EXPORT __declspec(dllexport)
#else
#define MOVRA_WORLD_POSTGRES_EXPORT __declspec(dllimport)
#endif
#else
#define MOVRA_WORLD_POSTGRES_EXPORT __attribute__((visibility("default")))
#endif

#endif  // WORLD_POSTGRES_EXPORT_H_
