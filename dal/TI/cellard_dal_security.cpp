#include "cellard_dal_security.h"

#include <stddef.h>
#include <string.h>

#include "cellard_bssid.h"
#include "cellard_ctx.h"
#include "wlan_log.h"
#include "wlan_records.h"
#include "wlan_strings.h"
#include "wlan_wrapper.h"
#include "wlan_util.h"

namespace {

constexpr uint32_t kSecurityMask = 0x20;
constexpr uint32_t kInfrastructure = 1;
constexpr uint32_t kYrtConfiguration = 7;
constexpr uint32_t kCertificateFlag = 1;
constexpr uint32_t kTransmitKey = 0x80000000u;

// EAP method numbers by WlanEAPTypeString index: none, TLS, QUIB, TTLS, PEAP, MS CHAP v2,
// FAST.
constexpr int32_t kEapMethods[] = {-1, 13, 17, 21, 25, 26, 43};
static_assert(sizeof(kEapMethods) / sizeof(kEapMethods[0]) == WlanEAPTypeString_COUNT);

TI_HANDLE adapter_of(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    return ctx->dal != nullptr ? ctx->dal->adapter : nullptr;
}

// A terminated copy of a fixed-size text field of a profile, which a client may have sent
// without its terminator; wiped when it goes, since most such fields are secrets.
template <size_t N>
class FieldText {
  public:
    explicit FieldText(const char (&field)[N]) {
        memcpy(text_, field, N);
        text_[N] = '\0';
    }
    ~FieldText() { wlan::wipe(text_, sizeof(text_)); }
    FieldText(const FieldText&) = delete;
    FieldText& operator=(const FieldText&) = delete;
    const char* get() const { return text_; }

  private:
    char text_[N + 1];
};

// One 32-bit word of a driver record at a byte offset, host order.
template <typename Record>
int32_t word_at(const Record& r, size_t offset) {
    int32_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(&r) + offset, sizeof(v));
    return v;
}

void put_counter(void* base, size_t offset, int32_t value) {
    memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof(value));
}

// A counter of wlan_statistics_t (or of one wlan_ac_statistics_t) and where the driver
// keeps it.
struct CounterSource {
    size_t to;
    size_t from;
};

#define STAT(field, from) \
    { offsetof(wlan_statistics_t, field), from }
constexpr CounterSource kReceiveCounters[] = {
    STAT(RecvOk, 208),
    STAT(DirectedFramesRecv, 224),
    STAT(MulticastFramesRecv, 232),
    STAT(BroadcastFramesRecv, 240),
    STAT(RecvError, 212),
    STAT(RecvNoBuffer, 216),
    STAT(FcsErrors, 272),
    STAT(FrameDuplicates, 268),
    STAT(FragmentsRecv, 264),
    STAT(BeaconsRecv, 280),
    STAT(AssocRejects, 284),
    STAT(AssocTimeouts, 288),
    STAT(AuthRejects, 292),
    STAT(AuthTimeouts, 296),
    STAT(QosNullFramesRecv, 244),
};
#undef STAT

// QoS data received by access category 0-3.
constexpr size_t kQosDataReceived[WLAN_NUM_AC] = {252, 248, 256, 260};

#define AC(field, from) \
    { offsetof(wlan_ac_statistics_t, field), from }
// Inside the 32-byte transmit block of a category.
constexpr CounterSource kTxCounters[] = {
    AC(XmitOk, 0),
    AC(XmitError, 4),
    AC(DirectedFramesXmit, 12),
    AC(MulticastFramesXmit, 20),
    AC(BroadcastFramesXmit, 28),
};
// Inside the 84-byte retry block of a category.
constexpr CounterSource kRetryCounters[] = {
    AC(RtsFailCounter, 0),        AC(AckFailCounter, 4),    AC(RetryCounter, 8),
    AC(MultipleRetryCounter, 12), AC(RetryFailCounter, 16), AC(TxTimeoutCounter, 20),
    AC(OtherFailCounter, 24),     AC(SuccCounter, 28),      AC(MaxRetryFail, 32),
};
#undef AC
constexpr size_t kTxBlockSize = 32;
constexpr size_t kRetryBlockStart = 128;
constexpr size_t kRetryBlockSize = 84;

static_assert(offsetof(wlan_statistics_t, LastHandoverDuration) - offsetof(wlan_statistics_t, RSSIDIFF_Num) ==
                  sizeof(driver_roam_statistics_t) - 4,
              "the roaming counters follow each other as the driver keeps them");

void map_statistics(const driver_statistics_t& rx, const driver_tx_statistics_t& tx,
                    const driver_roam_statistics_t& roam, wlan_statistics_t* out) {
    for (const CounterSource& c : kReceiveCounters) put_counter(out, c.to, word_at(rx, c.from));
    for (size_t k = 0; k < WLAN_NUM_AC; ++k) {
        wlan_ac_statistics_t* ac = &out->ac[k];
        ac->QosDataReceived = word_at(rx, kQosDataReceived[k]);
        for (const CounterSource& c : kTxCounters)
            put_counter(ac, c.to, word_at(tx, kTxBlockSize * k + c.from));
        for (const CounterSource& c : kRetryCounters)
            put_counter(ac, c.to, word_at(tx, kRetryBlockStart + kRetryBlockSize * k + c.from));
    }
    memcpy(&out->RSSIDIFF_Num, roam.word, sizeof(roam.word));
}

// Key management by the driver's authentication mode (WlanAuthenticationModeString),
// and what it becomes when the connection's encryption is WEP.
struct KeyMgmtRule {
    int32_t key_mgmt;
    int32_t with_wep;
};
constexpr KeyMgmtRule kKeyMgmtByAuthMode[] = {
    /* Open     */ {0, 0},
    /* Shared   */ {0, 0},
    /* Auto     */ {0, 0},
    /* WPA      */ {2, 0},
    /* WPA/PSK  */ {4, 4},
    /* WPA/None */ {0, 0},
    /* WPA2     */ {6, 0},
    /* WPA2/PSK */ {8, 8},
};
static_assert(sizeof(kKeyMgmtByAuthMode) / sizeof(kKeyMgmtByAuthMode[0]) ==
              WlanAuthenticationModeString_COUNT);

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;  // any other character counts as 0
}

}  // namespace

// --- Security setters --------------------------------------------------------------------

int CellardDAL_SetBSSType(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_SetBSSType(h, kInfrastructure) : CELLARD_DAL_NO_ADAPTER;
}

int CellardDAL_SetAuthenticationMode(cellard_ctx_t* ctx) {
    const int32_t mode = ctx->auth_status.authMode;
    if (!RC_WlanAuthenticationModeString(mode)) {
        WLAN_LOG(LOG_ERR, "Unknown Authentication mode %d", mode);
        return -1;
    }
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_SetAuthenticationMode(h, uint32_t(mode)) : CELLARD_DAL_NO_ADAPTER;
}

int CellardDAL_SetEAPType(cellard_ctx_t* ctx) {
    const int32_t type = ctx->auth_status.eapType;
    if (!RC_WlanEAPTypeString(type)) {
        WLAN_LOG(LOG_ERR, "Unknown EAP Type %d", type);
        return -1;
    }
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_SetEAPType(h, kEapMethods[type]) : CELLARD_DAL_NO_ADAPTER;
}

int CellardDAL_SetEncryptionType(cellard_ctx_t* ctx) {
    const int32_t type = ctx->auth_status.encryption;
    if (!RC_WlanEncryptionString(type)) {
        WLAN_LOG(LOG_ERR, "Unknown Encryptiong Type %d", type);
        return -1;
    }
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_SetEncryptionType(h, uint32_t(type)) : CELLARD_DAL_NO_ADAPTER;
}

int CellardDAL_SetKeyType(cellard_ctx_t* ctx) {
    const int32_t type = ctx->auth_status.keyType;
    if (!RC_WlanKeyType(type)) {
        WLAN_LOG(LOG_ERR, "Unknown Key Type %d", type);
        return -1;
    }
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_SetKeyType(h, uint32_t(type)) : CELLARD_DAL_NO_ADAPTER;
}

void CellardDAL_DecodeWEPKey(const char* text, size_t text_size, int key_style, uint8_t* out, size_t length) {
    const size_t end = strnlen(text, text_size);
    for (size_t i = 0; i < length; ++i) {
        if (key_style == WLAN_KEY_STYLE_ASCII) {
            out[i] = i < end ? uint8_t(text[i]) : 0;
        } else {
            const char hi = 2 * i < end ? text[2 * i] : '\0';
            const char lo = 2 * i + 1 < end ? text[2 * i + 1] : '\0';
            out[i] = uint8_t((nibble(hi) << 4) | nibble(lo));
        }
    }
}

int CellardDAL_SetWEPKeys(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    if (h == nullptr) return CELLARD_DAL_NO_ADAPTER;
    for (uint32_t slot = 0; slot < WLAN_NUM_WEP_KEYS; ++slot) {
        const wlan_wep_key_t& key = profile->WEPKey[slot];
        wlan_wep_key_t record;
        memset(&record, 0, sizeof(record));
        record.Length = sizeof(wlan_wep_key_t);
        record.WEPKeyIndex = slot | (int32_t(slot) == profile->wepKeyIndex ? kTransmitKey : 0);
        // 5 or 13 bytes, 0 for a length the profile should not hold; never more than fits.
        record.WEPKeyLength = TranslateWEPKeyLength(key.WEPKeyLength);
        CellardDAL_DecodeWEPKey(key.WEPKeyMaterial, sizeof(key.WEPKeyMaterial), profile->staticKeyStyle,
                                reinterpret_cast<uint8_t*>(record.WEPKeyMaterial), record.WEPKeyLength);
        const int rc = WRAP_AddWEPKey(h, &record);
        wlan::wipe(&record, sizeof(record));
        if (rc != 0) return rc;
    }
    return 0;
}

int CellardDAL_SetYRTConfiguration(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_YRT_SetConfiguration(h, kYrtConfiguration) : CELLARD_DAL_NO_ADAPTER;
}

int CellardDAL_SetEAP(cellard_ctx_t* ctx) {
    const int32_t on = ctx->auth_status.eapOnOff;
    if (!RC_WlanEAPOnOffString(on)) {
        WLAN_LOG(LOG_ERR, "Unknown EAP On/Off value %d", on);
        return -1;
    }
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_YRT_SetNetworkEAP(h, uint32_t(on)) : CELLARD_DAL_NO_ADAPTER;
}

int CellardDAL_SetPSK(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    if (h == nullptr) return CELLARD_DAL_NO_ADAPTER;
    FieldText pass_phrase(profile->passPhrase);
    return WRAP_SetPSK(h, pass_phrase.get());
}

int CellardDAL_SetCredentials(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    if (h == nullptr) return CELLARD_DAL_NO_ADAPTER;
    // EAP-TLS proves the identity with the certificate; only the unit-test certificate
    // goes with a user name.
    const bool without_user =
        profile->security_mode == WLAN_SECURITY_EAP_TLS && profile->certType != WLAN_CERT_UNITTEST;
    FieldText user(profile->UserName);
    FieldText password(profile->Password);
    return WRAP_SetCredentials(h, without_user ? nullptr : user.get(), password.get());
}

int CellardDAL_SetCertificate(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    if (h == nullptr) return CELLARD_DAL_NO_ADAPTER;
    FieldText cert(profile->userCertFile);
    FieldText keys(profile->privateKeys);
    return WRAP_SetCertificateParameters(h, cert.get(), kCertificateFlag, keys.get());
}

// --- Status ------------------------------------------------------------------------------

int CellardDAL_security_get_status(cellard_ctx_t* ctx) {
    TI_HANDLE h = adapter_of(ctx);
    if (h == nullptr) return CELLARD_DAL_NO_ADAPTER;
    uint32_t mode = 0;
    const int rc = WRAP_GetAuthenticationMode(h, &mode);
    if (rc != 0) return rc;
    wlan_auth_status_t& s = ctx->auth_status;
    if (mode >= sizeof(kKeyMgmtByAuthMode) / sizeof(kKeyMgmtByAuthMode[0])) {
        // The previous value already carries its "+ HVDP": it is kept as it is.
        WLAN_DEBUG(kSecurityMask, LOG_INFO, "Unknown auth mode");
    } else {
        const KeyMgmtRule& rule = kKeyMgmtByAuthMode[mode];
        s.keyMgmt = s.encryption == WLAN_ENC_WEP ? rule.with_wep : rule.key_mgmt;
        if (s.yrtConfig != 0) s.keyMgmt += 1;  // the "+ HVDP" variant
    }
    WLAN_DEBUG(kSecurityMask, LOG_INFO, "Key management is %s", ES_WlanKeyMgmtString(s.keyMgmt));
    return 0;
}

// --- Statistics and queries ----------------------------------------------------------------

int CellardDAL_GetStatistics(cellard_ctx_t* ctx, wlan_statistics_t* stats) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    if (h == nullptr) return CELLARD_DAL_NO_ADAPTER;
    driver_statistics_t rx{};
    driver_tx_statistics_t tx{};
    driver_roam_statistics_t roam{};
    int rc = WRAP_GetStatistics(h, &rx);
    if (rc != 0) {
        WLAN_LOG(LOG_ERR, "Error getting Statistics");
        return rc;
    }
    if ((rc = WRAP_GetTxStatistics(h, &tx)) != 0 || (rc = WRAP_GetRoamStats(h, &roam)) != 0) {
        WLAN_LOG(LOG_ERR, "Error getting Tx Statistics");
        return rc;
    }
    wlan_statistics_t out;
    memset(&out, 0, sizeof(out));
    map_statistics(rx, tx, roam, &out);
    *stats = out;
    return 0;
}

int CellardDAL_GetMacAddress(cellard_ctx_t* ctx, uint8_t* mac) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_GetCurrentAddress(h, mac) : CELLARD_DAL_NO_ADAPTER;
}

int CellardDAL_GetVersion(cellard_ctx_t* ctx, uint8_t* version) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    if (h == nullptr) return CELLARD_DAL_NO_ADAPTER;
    driver_version_t record{};
    const int rc = WRAP_GetDriverVersion(h, &record);
    if (rc == 0) memcpy(version, record.bytes + kDriverVersionOffset, kDriverVersionSize);
    return rc;
}

int CellardDAL_GetTxPower(cellard_ctx_t* ctx, float* power) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    if (h == nullptr) return CELLARD_DAL_NO_ADAPTER;
    // The driver may be changing the power while we read it: the value counts once two
    // reads in a row agree. A failed read is reported at once, and a value that never
    // settles is not reported at all.
    for (int pair = 0; pair < kTxPowerReadPairs; ++pair) {
        uint8_t first = 0, second = 0;
        int rc = WRAP_GetTxPowerDbm(h, &first);
        if (rc == 0) rc = WRAP_GetTxPowerDbm(h, &second);
        if (rc != 0) return rc;
        if (first == second) {
            *power = float(first);
            return 0;
        }
    }
    WLAN_LOG(LOG_ERR, "Transmit power did not settle in %d pairs of reads", kTxPowerReadPairs);
    return CELLARD_DAL_TX_POWER_UNSTEADY;
}

int CellardDAL_Reconnect(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    TI_HANDLE h = adapter_of(ctx);
    return h != nullptr ? WRAP_Disassociate(h) : CELLARD_DAL_NO_ADAPTER;
}
