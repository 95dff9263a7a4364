/* Text dumps of the shared records, written to a caller's stdio stream: what the "Show"
 * dump, the site survey and the tools print.
 *
 * Plain C11 and C++. */
#ifndef WLAN_DUMP_H
#define WLAN_DUMP_H

#include <stdio.h>

#include "wlan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A profile. Password, pass phrase and WEP keys are printed only when showSecrets is
 * non-zero; every caller of the system passes 0. */
VEXA_API void dump_wlan_profile(FILE* out, const wlan_profile_t* profile, int showSecrets);

/* An access point: name, BSSID, elements seen, rates, WMM, channel powers, ciphers. */
VEXA_API void DumpAccessPoint(FILE* out, const wlan_ap_info_t* ap);

/* The statistics: receive counters, per-access-category counters, roaming counters. */
VEXA_API void dump_wlan_stats(FILE* out, const wlan_statistics_t* stats);

/* The authentication status. */
VEXA_API void dump_auth_status(FILE* out, const wlan_auth_status_t* status);

#ifdef __cplusplus
}
#endif

#endif /* WLAN_DUMP_H */
