/* libvexa's strlcpy. It lives in a C unit of its own that includes no C library string
 * header, so that a C library which declares (or, fortified, inlines) a strlcpy of its
 * own cannot clash with this definition. It is exported under the library's own symbol
 * version (libvexa.ver): programs linked against libvexa bind to it, while code linked
 * against a C library's strlcpy keeps that one. */
#include <stddef.h>

#include "vexa_api.h"

/* The declaration of wlan_strings.h, repeated here because that header includes
 * <string.h>. */
VEXA_API size_t strlcpy(char* dst, const char* src, size_t size);

size_t strlcpy(char* dst, const char* src, size_t size) {
    size_t n = 0;
    if (size == 0) return 0; /* no room even for the terminator: write nothing */
    while (n + 1 < size && src[n] != '\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = '\0';
    return n;
}
