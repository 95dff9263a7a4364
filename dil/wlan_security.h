// Security set-up of a connection attempt: the security elements an access point
// advertises become one cipher word, the AP's privacy bit is checked against the
// profile, and the profile's security mode together with that word becomes the
// authentication status of the context and the driver adapter's security settings,
// pushed in a fixed order before the association starts.
//
// Debug lines of this unit are written at level 6 under debug group 0x20.
#pragma once

#include <stdint.h>

#include "cellard_ctx.h"

struct wlan_profile_t;
struct wlan_ap_info_t;
struct wlan_auth_status_t;

// The cipher word (WLAN_CW_* of wlan_records.h) of an RSN element (ID 48) ORed with that
// of a WPA element (ID 221). Each points at a whole element, ID byte first, whose body
// lies wholly in memory, or is null; 0 when both are null. The group-cipher codes of the
// two elements are ORed like the other bits. Suites are read only as far as an element's
// length reaches. Touches no shared state.
uint32_t wlan_security_get_ie_ciphers(const uint8_t* rsn_element, const uint8_t* wpa_element);

// 0 when the AP's privacy capability suits the security mode, 1 when it does not: mode 0
// wants no privacy, modes 1-7 want it; any other mode answers 0.
int checkSecurityModeValidity(const wlan_ap_info_t* ap, int security_mode);

// Authentication mode and encryption from what the AP offers, for the 802.1X modes:
// clears both, picks WPA2, WPA, WPA2/PSK or WPA/PSK (in that order of preference) from
// the key-management bits, the encryption from that mode's pairwise bits, and lets an
// offered HVDP set the YRT configuration and, where no better cipher was found, force
// WPA2 (RSN) or WPA. Returns the key-management byte (bits 24-31) of the cipher word.
uint32_t set_auth_from_ap(wlan_auth_status_t* status, uint32_t cipher_word);

// Encryption type (enum wlan_encryption) for an authentication mode: for WPA modes from
// the WPA pairwise bits, for WPA2 modes from the RSN ones (CCMP: AES, else TKIP: TKIP,
// else WEP); WEP for every other mode.
int cipher_for_auth_mode(int auth_mode, uint32_t cipher_word);

// The following are called on the scan thread with ctx_mutex held.

// 1 when the privacy check fails (nothing reaches the driver and auth_status keeps its
// contents), otherwise the result of WlanSetSecurity.
int wlan_request_security(cellard_ctx_t* ctx, const wlan_profile_t* profile, const wlan_ap_info_t* ap)
    REQUIRES(ctx->ctx_mutex);

// Fills ctx->auth_status for the profile's security mode and the AP, then sends it with
// Wlan_security_set_config. -1 for a security mode outside 0-7 (the record is then
// cleared with its mode set, and nothing is sent).
int WlanSetSecurity(cellard_ctx_t* ctx, const wlan_ap_info_t* ap, const wlan_profile_t* profile)
    REQUIRES(ctx->ctx_mutex);

// Sends ctx->auth_status and the profile's keys or credentials through the driver
// adapter's setters in their fixed order; 0, or the first setter's non-zero result,
// which ends the sequence (settings already sent stay in force).
int Wlan_security_set_config(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);
