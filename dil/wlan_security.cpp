#include "wlan_security.h"

#include <stddef.h>
#include <string.h>

#include "cellard_ctx.h"
#include "cellard_dal_security.h"
#include "wlan_bytes.h"
#include "wlan_log.h"
#include "wlan_records.h"

namespace {

constexpr uint32_t kSecurityMask = 0x20;
constexpr uint8_t kRsnElementId = 48;
constexpr uint8_t kVendorElementId = 221;

#define SEC_DEBUG(fmt, ...) WLAN_DEBUG(kSecurityMask, LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)

// An element's body (after its ID and length bytes), read never past the length its header
// gives. A suite selector is a big-endian word: OUI in the top 24 bits, type in the low 8.
wlan::ByteReader element_body(const uint8_t* element) { return wlan::ByteReader(element + 2, element[1]); }

struct SuiteBits {
    uint32_t selector;
    uint32_t bits;
    const char* name;
};

constexpr SuiteBits kRsnGroup[] = {
    {0x000FAC01, WLAN_GROUP_WEP40, "DOT11_RSNIE_ENCRYPTION_WEP40"},
    {0x000FAC05, WLAN_GROUP_WEP104, "DOT11_RSNIE_ENCRYPTION_WEP104"},
    {0x000FAC02, WLAN_GROUP_TKIP, "DOT11_RSNIE_ENCRYPTION_TKIP"},
    {0x000FAC04, WLAN_GROUP_CCMP, "DOT11_RSNIE_ENCRYPTION_AES_CCM"},
};
constexpr SuiteBits kRsnPairwise[] = {
    {0x000FAC01, WLAN_CW_RSN_WEP40, "DOT11_RSNIE_ENCRYPTION_WEP40"},
    {0x000FAC05, WLAN_CW_RSN_WEP104, "DOT11_RSNIE_ENCRYPTION_WEP104"},
    {0x000FAC02, WLAN_CW_RSN_TKIP, "DOT11_RSNIE_ENCRYPTION_TKIP"},
    {0x000FAC04, WLAN_CW_RSN_CCMP, "DOT11_RSNIE_ENCRYPTION_AES_CCM"},
};
constexpr SuiteBits kRsnAkm[] = {
    {0x000FAC01, WLAN_CW_RSN_1X, "DOT11_KEY_MGMT_RSNIE_DOT1X"},
    {0x000FAC02, WLAN_CW_RSN_PSK, "DOT11_KEY_MGMT_RSNIE_PSK"},
    {0x00409600, WLAN_CW_RSN_HVDP, "DOT11_KEY_MGMT_HVDP"},
};
constexpr SuiteBits kWpaGroup[] = {
    {0x0050F201, WLAN_GROUP_WEP40, "DOT11_SSN_ENCRYPTION_WEP40"},
    {0x0050F205, WLAN_GROUP_WEP104, "DOT11_SSN_ENCRYPTION_WEP104"},
    {0x0050F202, WLAN_GROUP_TKIP, "DOT11_SSN_ENCRYPTION_TKIP"},
    {0x0050F204, WLAN_GROUP_CCMP, "DOT11_SSN_ENCRYPTION_AES_CCM"},
    {0x00409601, WLAN_GROUP_GWOB_MMH, "DOT11_PELBO_GWOB_AND_MMH"},
    {0x00409600, WLAN_GROUP_GWOB, "DOT11_PELBO_GWOB_ONLY"},
    {0x00409602, WLAN_GROUP_MMH, "DOT11_PELBO_MMH_ONLY"},
};
constexpr SuiteBits kWpaPairwise[] = {
    {0x0050F201, WLAN_CW_WPA_WEP40, "DOT11_SSN_ENCRYPTION_WEP40"},
    {0x0050F205, WLAN_CW_WPA_WEP104, "DOT11_SSN_ENCRYPTION_WEP104"},
    {0x0050F202, WLAN_CW_WPA_TKIP, "DOT11_SSN_ENCRYPTION_TKIP"},
    {0x0050F204, WLAN_CW_WPA_CCMP, "DOT11_SSN_ENCRYPTION_AES_CCM"},
};
constexpr SuiteBits kWpaAkm[] = {
    {0x0050F201, WLAN_CW_WPA_1X, "DOT11_KEY_MGMT_SSN"},
    {0x004096FF, WLAN_CW_WPA_1X, "DOT11_KEY_MGMT_QUIB"},
    {0x004096FE, WLAN_CW_WPA_1X, "DOT11_KEY_MGMT_DOT1X_2001"},
    {0x0050F202, WLAN_CW_WPA_PSK, "DOT11_KEY_MGMT_SSN_PSK"},
    {0x00409600, WLAN_CW_WPA_HVDP, "DOT11_KEY_MGMT_HVDP"},
};

using Unknown = void (*)(unsigned long selector);

// How one kind of element is laid out and what its suites mean.
struct ElementKind {
    size_t group_offset;  // bytes of the body before the group suite
    const SuiteBits* group;
    size_t group_count;
    const SuiteBits* pairwise;
    size_t pairwise_count;
    const SuiteBits* akm;
    size_t akm_count;
    // Log lines for suites the tables do not know.
    Unknown unknown_group;
    Unknown unknown_pairwise;
    Unknown unknown_akm;
};

template <size_t G, size_t P, size_t A>
constexpr ElementKind make_kind(size_t group_offset, const SuiteBits (&g)[G], const SuiteBits (&p)[P],
                                const SuiteBits (&a)[A], Unknown ug, Unknown up, Unknown ua) {
    return {group_offset, g, G, p, P, a, A, ug, up, ua};
}

void rsn_unknown_group(unsigned long s) { SEC_DEBUG("\nUnsupported multicast cipher suite in RSNIE %lX", s); }
void rsn_unknown_pairwise(unsigned long s) {
    SEC_DEBUG("\nUnsupported unicast cipher suite in RSNIE: %lX", s);
}
void rsn_unknown_akm(unsigned long s) { SEC_DEBUG("\nUnsupported AKM suite (%lX) in RSNIE for ", s); }
void wpa_unknown_group(unsigned long s) { SEC_DEBUG("Unknown multicast cipher suite in SSNIE: %lX", s); }
void wpa_unknown_pairwise(unsigned long s) { SEC_DEBUG("Unsupported unicast suite in SSNIE: %lX", s); }
void wpa_unknown_akm(unsigned long s) { SEC_DEBUG("Unsupported AKM suite in SSNIE: %lX", s); }

// RSN: version (2 bytes), then the group suite. WPA: OUI and type (4), version (2).
constexpr ElementKind kRsnKind =
    make_kind(2, kRsnGroup, kRsnPairwise, kRsnAkm, rsn_unknown_group, rsn_unknown_pairwise, rsn_unknown_akm);
constexpr ElementKind kWpaKind =
    make_kind(6, kWpaGroup, kWpaPairwise, kWpaAkm, wpa_unknown_group, wpa_unknown_pairwise, wpa_unknown_akm);

const SuiteBits* lookup(const SuiteBits* table, size_t count, uint32_t selector) {
    for (size_t i = 0; i < count; ++i)
        if (table[i].selector == selector) return &table[i];
    return nullptr;
}

// Reads a 16-bit count and that many suites (as far as the element reaches); ORs in the
// bits of the known ones.
uint32_t read_suite_list(wlan::ByteReader& r, const SuiteBits* table, size_t count, Unknown unknown) {
    uint16_t n = 0;
    uint32_t bits = 0;
    if (!r.le16(n)) return 0;
    for (uint32_t selector = 0; n > 0 && r.be32(selector); --n) {
        if (const SuiteBits* s = lookup(table, count, selector)) {
            SEC_DEBUG("%s", s->name);
            bits |= s->bits;
        } else {
            unknown(selector);
        }
    }
    return bits;
}

uint32_t element_ciphers(const ElementKind& kind, const uint8_t* element) {
    wlan::ByteReader r = element_body(element);
    uint32_t word = 0;
    uint32_t selector = 0;
    if (r.skip(kind.group_offset) && r.be32(selector)) {
        if (const SuiteBits* s = lookup(kind.group, kind.group_count, selector)) {
            SEC_DEBUG("%s", s->name);
            word |= s->bits;
        } else {
            kind.unknown_group(selector);
        }
        word |= read_suite_list(r, kind.pairwise, kind.pairwise_count, kind.unknown_pairwise);
        word |= read_suite_list(r, kind.akm, kind.akm_count, kind.unknown_akm);
    }
    return word;
}

// One element applied onto a start value; elements of other IDs leave it as it is.
uint32_t apply_element(const uint8_t* element, uint32_t start) {
    if (element == nullptr) return start;
    const ElementKind* kind = element[0] == kRsnElementId      ? &kRsnKind
                              : element[0] == kVendorElementId ? &kWpaKind
                                                               : nullptr;
    if (kind == nullptr) return start;
    const uint32_t word = start | element_ciphers(*kind, element);
    SEC_DEBUG("Cipher list found = %lX", (unsigned long)word);
    return word;
}

// What a security mode puts into the authentication status.
struct ModeSettings {
    bool from_ap;  // authentication mode and encryption come from the AP's elements
    int32_t auth_mode;
    int32_t encryption;
    int32_t eap_type;
    int32_t key_type;
    bool eap_when_dot1x;  // EAP type and key type only when the AP offers 802.1X or no PSK
};

constexpr ModeSettings kModeSettings[WLAN_NUM_SECURITY_MODES] = {
    /* 0 Open-without-WEP */ {false, WLAN_AUTH_OPEN, WLAN_ENC_NONE, WLAN_EAP_NONE, WLAN_KEY_STATIC, false},
    /* 1 Open-with-WEP    */ {false, WLAN_AUTH_OPEN, WLAN_ENC_WEP, WLAN_EAP_NONE, WLAN_KEY_STATIC, false},
    /* 2 Shared-Key       */ {false, WLAN_AUTH_SHARED, WLAN_ENC_WEP, WLAN_EAP_NONE, WLAN_KEY_STATIC, false},
    /* 3 QUIB             */ {true, 0, 0, WLAN_EAP_QUIB, WLAN_KEY_DYNAMIC, false},
    /* 4 EAP-FAST         */ {true, 0, 0, WLAN_EAP_FAST, WLAN_KEY_DYNAMIC, false},
    /* 5 AKM              */ {true, 0, 0, WLAN_EAP_QUIB, WLAN_KEY_DYNAMIC, true},
    /* 6 EAP-TLS          */ {true, 0, 0, WLAN_EAP_TLS, WLAN_KEY_DYNAMIC, false},
    /* 7 PEAP             */ {true, 0, 0, WLAN_EAP_PEAP, WLAN_KEY_DYNAMIC, false},
};

constexpr uint32_t kAkmDot1x = (WLAN_CW_WPA_1X | WLAN_CW_RSN_1X) >> 24;
constexpr uint32_t kAkmPsk = (WLAN_CW_WPA_PSK | WLAN_CW_RSN_PSK) >> 24;

// Key-management preference: the first offered one gives the authentication mode.
struct AkmPreference {
    uint32_t bit;
    int32_t auth_mode;
};
constexpr AkmPreference kAkmPreference[] = {
    {WLAN_CW_RSN_1X, WLAN_AUTH_WPA2},
    {WLAN_CW_WPA_1X, WLAN_AUTH_WPA},
    {WLAN_CW_RSN_PSK, WLAN_AUTH_WPA2_PSK},
    {WLAN_CW_WPA_PSK, WLAN_AUTH_WPA_PSK},
};

// An offered HVDP and the mode it stands for.
struct HvdpRule {
    uint32_t bit;
    int32_t auth_mode;
};
constexpr HvdpRule kHvdpRules[] = {{WLAN_CW_RSN_HVDP, WLAN_AUTH_WPA2}, {WLAN_CW_WPA_HVDP, WLAN_AUTH_WPA}};

bool is_mode(int mode, int first, int last) { return mode >= first && mode <= last; }

bool is_psk_auth(int32_t auth_mode) {
    return auth_mode == WLAN_AUTH_WPA_PSK || auth_mode == WLAN_AUTH_WPA2_PSK;
}

// Modes 3-7: network EAP, then the pass phrase or the credentials and the certificate.
int set_dynamic_keys(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex) {
    // Through the record, not a reference of its own: the analysis of the clang in use
    // loses the lock of a member read through a const reference.
    const wlan_auth_status_t* a = &ctx->auth_status;
    int rc = CellardDAL_SetYRTConfiguration(ctx);
    if (rc == 0) rc = CellardDAL_SetEAP(ctx);
    if (rc != 0) return rc;
    if (is_psk_auth(a->authMode)) return CellardDAL_SetPSK(ctx, profile);
    rc = CellardDAL_SetCredentials(ctx, profile);
    if (rc != 0) return rc;
    const bool certificate = a->securityMode == WLAN_SECURITY_EAP_TLS ||
                             (a->securityMode == WLAN_SECURITY_PEAP && profile->checkPeapServerCert != 0);
    return certificate ? CellardDAL_SetCertificate(ctx, profile) : 0;
}

}  // namespace

uint32_t wlan_security_get_ie_ciphers(const uint8_t* rsn_element, const uint8_t* wpa_element) {
    return apply_element(wpa_element, apply_element(rsn_element, 0));
}

int checkSecurityModeValidity(const wlan_ap_info_t* ap, int security_mode) {
    const bool privacy = (ap->capabilities & WLAN_CAP_PRIVACY) != 0;
    if (security_mode == WLAN_SECURITY_OPEN && privacy) {
        SEC_DEBUG("AP has encryption enabled unexpectedly !");
        return 1;
    }
    if (is_mode(security_mode, WLAN_SECURITY_OPEN_WEP, WLAN_SECURITY_PEAP) && !privacy) {
        SEC_DEBUG("AP does not have encryption enabled as expected !");
        return 1;
    }
    return 0;
}

int cipher_for_auth_mode(int auth_mode, uint32_t cw) {
    uint32_t ccmp = 0, tkip = 0;
    if (auth_mode == WLAN_AUTH_WPA || auth_mode == WLAN_AUTH_WPA_PSK) {
        ccmp = WLAN_CW_WPA_CCMP;
        tkip = WLAN_CW_WPA_TKIP;
    } else if (auth_mode == WLAN_AUTH_WPA2 || auth_mode == WLAN_AUTH_WPA2_PSK) {
        ccmp = WLAN_CW_RSN_CCMP;
        tkip = WLAN_CW_RSN_TKIP;
    } else {
        return WLAN_ENC_WEP;
    }
    if (cw & ccmp) return WLAN_ENC_AES;
    if (cw & tkip) return WLAN_ENC_TKIP;
    return WLAN_ENC_WEP;
}

uint32_t set_auth_from_ap(wlan_auth_status_t* s, uint32_t cw) {
    s->authMode = WLAN_AUTH_OPEN;
    s->encryption = WLAN_ENC_NONE;
    for (const AkmPreference& p : kAkmPreference) {
        if (cw & p.bit) {
            s->authMode = p.auth_mode;
            break;
        }
    }
    s->encryption = cipher_for_auth_mode(s->authMode, cw);
    for (const HvdpRule& h : kHvdpRules) {
        if ((cw & h.bit) == 0) continue;
        s->yrtConfig = 1;
        // HVDP alone stands for its mode; a mode that already found a real cipher stays.
        if (!(s->encryption != WLAN_ENC_WEP && s->authMode != WLAN_AUTH_OPEN)) {
            s->authMode = h.auth_mode;
            s->encryption = cipher_for_auth_mode(h.auth_mode, cw);
        }
        break;
    }
    return cw >> 24;
}

int Wlan_security_set_config(cellard_ctx_t* ctx, const wlan_profile_t* profile) {
    using Setter = int (*)(cellard_ctx_t*);
    static constexpr Setter kCommon[] = {CellardDAL_SetBSSType, CellardDAL_SetAuthenticationMode,
                                         CellardDAL_SetEAPType, CellardDAL_SetEncryptionType,
                                         CellardDAL_SetKeyType};
    int rc = 0;
    for (Setter set : kCommon)
        if ((rc = set(ctx)) != 0) break;
    const int mode = ctx->auth_status.securityMode;
    if (rc == 0 && is_mode(mode, WLAN_SECURITY_OPEN_WEP, WLAN_SECURITY_SHARED_KEY))
        rc = CellardDAL_SetWEPKeys(ctx, profile);
    else if (rc == 0 && is_mode(mode, WLAN_SECURITY_QUIB, WLAN_SECURITY_PEAP))
        rc = set_dynamic_keys(ctx, profile);
    if (rc != 0) SEC_DEBUG("Setting WLAN config failed");
    return rc;
}

int WlanSetSecurity(cellard_ctx_t* ctx, const wlan_ap_info_t* ap, const wlan_profile_t* profile) {
    wlan_auth_status_t& s = ctx->auth_status;
    memset(&s, 0, sizeof(s));
    s.securityMode = profile->security_mode;
    if (!is_mode(s.securityMode, WLAN_SECURITY_OPEN, WLAN_SECURITY_PEAP)) {
        SEC_DEBUG("Unexpected WLAN security mode = %d", s.securityMode);
        return -1;
    }
    const ModeSettings& m = kModeSettings[s.securityMode];
    s.authMode = m.auth_mode;
    s.encryption = m.encryption;
    s.eapType = m.eap_type;
    s.keyType = m.key_type;
    if (m.from_ap) {
        const uint32_t akm = set_auth_from_ap(&s, ap->cipherWord);
        if (m.eap_when_dot1x && !((akm & kAkmDot1x) != 0 || (akm & kAkmPsk) == 0)) {
            s.eapType = WLAN_EAP_NONE;
            s.keyType = WLAN_KEY_STATIC;
        }
    }
    return Wlan_security_set_config(ctx, profile);
}

int wlan_request_security(cellard_ctx_t* ctx, const wlan_profile_t* profile, const wlan_ap_info_t* ap)
    REQUIRES(ctx->ctx_mutex) {
    int rc = 1;
    if (checkSecurityModeValidity(ap, profile->security_mode) == 0) rc = WlanSetSecurity(ctx, ap, profile);
    SEC_DEBUG("WLAN security request result = %d", rc);
    return rc;
}
