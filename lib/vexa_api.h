/* VEXA_API marks what libvexa exports. The library is built with hidden visibility, so a
 * function or object declared without it stays inside the library; every public header
 * takes the mark from here.
 *
 * Plain C11 and C++. */
#ifndef VEXA_API_H
#define VEXA_API_H

#define VEXA_API __attribute__((visibility("default")))

#endif /* VEXA_API_H */
