// The connection's security settings on their way to the driver adapter, the key
// management after a successful authentication, and the client queries that need the
// driver: statistics, station MAC address, driver version, transmit power, the AP in use.
//
// In this daemon the adapter runs in supplicant mode, so every security setter ends as a
// configuration datagram to the supplicant daemon; to this unit they are adapter calls
// like any other, made through the WRAP_* wrappers that log failures. Nothing here logs
// a key, a pass phrase or a password, and the copies made of them are wiped.
//
// Every function is called with ctx_mutex held and never waits for a driver event.
// Without an adapter (ctx->dal empty) each answers CELLARD_DAL_NO_ADAPTER and writes
// nothing. The query functions themselves are declared in cellard_dal.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cellard_ctx.h"
#include "cellard_dal.h"

struct wlan_profile_t;

// --- Driver records the queries read (32-bit words in host order) -----------------------

// What the driver's statistics query fills: receive counters at byte offsets 208-296.
struct driver_statistics_t {
    uint32_t word[79];
};
static_assert(sizeof(driver_statistics_t) == 316);

// Transmit statistics: per access category k a 32-byte block at 32 k and an 84-byte
// block at 128 + 84 k.
struct driver_tx_statistics_t {
    uint32_t word[116];
};
static_assert(sizeof(driver_tx_statistics_t) == 464);

// Roaming statistics: fifteen counters, in the order of wlan_statistics_t.
struct driver_roam_statistics_t {
    uint32_t word[15];
};
static_assert(sizeof(driver_roam_statistics_t) == 60);

// The driver version record: its length, 4 bytes of driver version, 4 of firmware
// version, the driver's name.
struct driver_version_t {
    uint8_t bytes[28];
};
static_assert(sizeof(driver_version_t) == 28);
constexpr size_t kDriverVersionOffset = 4;
constexpr size_t kDriverVersionSize = 8;

// --- Security setters, in the order the security set-up calls them -----------------------
// Each returns 0 or the adapter's result; the five with a table refuse a value outside it
// with -1 (logged at level 3), without calling the adapter.

int CellardDAL_SetBSSType(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);  // always 1, infrastructure
int CellardDAL_SetAuthenticationMode(cellard_ctx_t* ctx)
    REQUIRES(ctx->ctx_mutex);  // auth_status.authMode, 0-7
int CellardDAL_SetEAPType(cellard_ctx_t* ctx)
    REQUIRES(ctx->ctx_mutex);  // auth_status.eapType 0-6 as an EAP method number
int CellardDAL_SetEncryptionType(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);  // auth_status.encryption, 0-3
int CellardDAL_SetKeyType(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);         // auth_status.keyType, 0-1
// The profile's four WEP keys, slot 0 first; the slot named by wepKeyIndex is the
// transmit key. The first failure ends the sequence and is returned.
int CellardDAL_SetWEPKeys(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);
int CellardDAL_SetYRTConfiguration(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);  // always 7
int CellardDAL_SetEAP(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex);               // auth_status.eapOnOff, 0-1
int CellardDAL_SetPSK(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);
// User name and password; the user name is left out for EAP-TLS unless the certificate
// type is UnitTest.
int CellardDAL_SetCredentials(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);
// The user certificate file, the flag 1 and the private-key file.
int CellardDAL_SetCertificate(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex);

// Decodes a WEP key's text (hex digit pairs or characters, by the profile's key style)
// into at most `length` bytes of out; the text ends at its terminator or at its field.
void CellardDAL_DecodeWEPKey(const char* text, size_t text_size, int key_style, uint8_t* out, size_t length);

// --- Status ------------------------------------------------------------------------------

// CellardDAL_security_get_status (declared in cellard_dal.h) derives auth_status.keyMgmt,
// a WlanKeyMgmtString index, from the driver's authentication mode after a successful
// authentication: 0, or the driver's error. A failed read, or a mode the table does not
// know, leaves the key management as it was.

// --- Queries (declared in cellard_dal.h) ---------------------------------------------------
// CellardDAL_GetStatistics: 0 with the record filled, or the first failing driver result
//   with the record untouched.
// CellardDAL_GetTxPower: the power byte as a float once two reads in a row agree; a failed
//   read is returned at once, and after kTxPowerReadPairs pairs that never agreed the
//   result is CELLARD_DAL_TX_POWER_UNSTEADY; *power is written only on success.
// CellardDAL_GetCurrentAP: the record is cleared first; 0 with it filled from the driver's
//   description of the AP in use, or an error (never 0) when there is no usable one.

constexpr int kTxPowerReadPairs = 8;
constexpr int CELLARD_DAL_TX_POWER_UNSTEADY = -1;
