/* Texts of every enumeration of the system, exported by libvexa as tables of string
 * pointers indexed from 0 (no terminating null entry), and the small text helpers.
 *
 * Read a table only through its accessors: RC_<table>(i) is 1 when i is a valid index,
 * ES_<table>(i) gives the text, or "ACCESS <table> OUT-OF-RANGE" for a bad index. The
 * accessors are inline, so every program that reads a table carries its own; the tables
 * themselves exist once, in the library.
 *
 * Plain C11 and C++. */
#ifndef WLAN_STRINGS_H
#define WLAN_STRINGS_H

#include <stddef.h>
#include <string.h>

#include "wlan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Every table: X(name, number of entries). */
#define WLAN_STRING_TABLES(X)          \
    X(WlanAntennaString, 3)            \
    X(WlanBandString, 5)               \
    X(WlanVoicePSPString, 4)           \
    X(WlanSecurityModeString, 8)       \
    X(WlanCertificateTypeString, 4)    \
    X(ScanBehaviorString, 3)           \
    X(StaticKeyStyleString, 2)         \
    X(PowerModeString, 7)              \
    X(CellardStateString, 6)           \
    X(UserPriorityString, 8)           \
    X(ACIString, 4)                    \
    X(ACNameString, 4)                 \
    X(WlanEncryptionString, 4)         \
    X(WlanKeyType, 2)                  \
    X(WlanAuthenticationModeString, 8) \
    X(WlanKeyMgmtString, 10)           \
    X(WlanEAPTypeString, 7)            \
    X(WlanEAPOnOffString, 2)           \
    X(ConnectionFailString, 6)         \
    X(WlanResultCodeString, 18)        \
    X(TsrsEnableString, 2)             \
    X(WlanBarColorString, 4)           \
    X(WlanTrafficTypeString, 2)        \
    X(WlanTrafficDirectionString, 4)   \
    X(WlanMessageStrings, 39)          \
    X(WlanEventStrings, 7)

/* For each table T: the count T_COUNT, the exported table, RC_T and ES_T. */
#define WLAN_STRING_TABLE_DECL(name, count)                              \
    enum { name##_COUNT = (count) };                                     \
    VEXA_API extern const char* const name[count];                       \
    static inline int RC_##name(int i) { return i >= 0 && i < (count); } \
    static inline const char* ES_##name(int i) {                         \
        return RC_##name(i) ? name[i] : "ACCESS " #name " OUT-OF-RANGE"; \
    }

WLAN_STRING_TABLES(WLAN_STRING_TABLE_DECL)

#undef WLAN_STRING_TABLE_DECL

/* strlcpy(dst, src, size): copies characters of src while fewer than size - 1 have been
 * copied and the next one is not the terminator, then terminates dst; returns the number
 * of characters copied (not the length of src). A size of 0 writes nothing and gives 0.
 *
 * libvexa's definition carries its own symbol version, so it serves programs linked
 * against libvexa and never takes the place of a C library's strlcpy for code linked
 * against that one. A C library that declares strlcpy itself (glibc 2.38 and later) keeps
 * its declaration; a caller there may reach either definition, which copy and terminate
 * alike and differ only in the result after truncation. */
#if !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 38)) && \
      defined(__USE_MISC))
VEXA_API size_t strlcpy(char* dst, const char* src, size_t size);
#endif

#ifdef __cplusplus
}
#endif

#endif /* WLAN_STRINGS_H */
