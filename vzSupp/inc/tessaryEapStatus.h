// The 32-bit status word of the EAP layer: every method and the sequencer answer with it,
// and the link layer and the toolkit turn it into the host's authentication result.
//
//   bits 24-31  method id of the component that produced the status
//   bits 12-23  status class
//   bits  0-11  detail (a TLS alert description; otherwise 0)
//
// 0 means "nothing to report". A final success is the class 0x1000: test it with
// tessaryEapIsSuccess, never by comparing the whole word (the method id rides along).
#pragma once

#include <cstdint>

typedef uint32_t tessaryEapStatus;

// Method ids, already shifted into the top byte.
constexpr tessaryEapStatus TESSARY_EAP_ID_NONE =
    0x00000000;  // e.g. the resumed-session inner client of EAP-TTLS
constexpr tessaryEapStatus TESSARY_EAP_ID_TTLS = 0x01000000;  // EAP-TTLS and its inner EAP method
constexpr tessaryEapStatus TESSARY_EAP_ID_TLS = 0x02000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_TTLS_PAP = 0x03000000;  // inner PAP and PAP with token
constexpr tessaryEapStatus TESSARY_EAP_ID_TTLS_CHAP = 0x04000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_TTLS_MSCHAP = 0x05000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_TTLS_MSCHAPV2 = 0x06000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_SEQUENCER = 0x07000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_MD5 = 0x08000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_GTC = 0x09000000;  // also EAP-GTC inside EAP-FAST
constexpr tessaryEapStatus TESSARY_EAP_ID_MSCHAPV2 = 0x0A000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_PEAP = 0x0B000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_QUIB = 0x0C000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_SIM = 0x0D000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_AKA = 0x0E000000;
constexpr tessaryEapStatus TESSARY_EAP_ID_FAST = 0x0F000000;

// Status classes.
constexpr tessaryEapStatus TESSARY_EAP_SUCCESS = 0x1000;
constexpr tessaryEapStatus TESSARY_EAP_GENERAL_FAILURE = 0x2000;
constexpr tessaryEapStatus TESSARY_EAP_TIMEOUT = 0x3000;
constexpr tessaryEapStatus TESSARY_EAP_INCOMPLETE = 0x4000;
constexpr tessaryEapStatus TESSARY_EAP_PARSE_FAILURE = 0x5000;
constexpr tessaryEapStatus TESSARY_EAP_NO_CREDENTIALS = 0x6000;
constexpr tessaryEapStatus TESSARY_EAP_INTERNAL_FAILURE = 0x7000;
constexpr tessaryEapStatus TESSARY_EAP_PROTOCOL_FAILURE = 0x8000;
constexpr tessaryEapStatus TESSARY_EAP_CLIENT_REJECT = 0x9000;
constexpr tessaryEapStatus TESSARY_EAP_SERVER_REJECT = 0xA000;
constexpr tessaryEapStatus TESSARY_EAP_TLS_FAILURE = 0xB000;
constexpr tessaryEapStatus TESSARY_EAP_NO_CERTIFICATE = 0xC000;
constexpr tessaryEapStatus TESSARY_EAP_NO_AGREED_METHOD = 0xD000;
constexpr tessaryEapStatus TESSARY_EAP_PASSWORD_CHANGE_ERROR = 0xF000;
constexpr tessaryEapStatus TESSARY_EAP_RESTRICTED_LOGON_HOURS = 0x10000;
constexpr tessaryEapStatus TESSARY_EAP_NO_PERMISSION = 0x11000;
constexpr tessaryEapStatus TESSARY_EAP_ACCOUNT_DISABLED = 0x12000;
constexpr tessaryEapStatus TESSARY_EAP_FAST_NO_AUTHORITY_ID = 0x15000;
constexpr tessaryEapStatus TESSARY_EAP_FAST_PAC_REJECTED = 0x16000;
constexpr tessaryEapStatus TESSARY_EAP_PASSWORD_EXPIRED = 0x17000;

// TLS alerts: the class plus the alert description in the low byte.
constexpr tessaryEapStatus TESSARY_EAP_TLS_ALERT_SENT = 0xB200;      // a fatal alert this client sent
constexpr tessaryEapStatus TESSARY_EAP_TLS_ALERT_RECEIVED = 0xB300;  // a fatal alert from the server

constexpr tessaryEapStatus kTessaryEapIdMask = 0xFF000000;
constexpr tessaryEapStatus kTessaryEapClassMask = 0x00FFF000;
constexpr tessaryEapStatus kTessaryEapDetailMask = 0x00000FFF;

constexpr tessaryEapStatus tessaryEapStatusId(tessaryEapStatus s) { return s & kTessaryEapIdMask; }
constexpr tessaryEapStatus tessaryEapStatusClass(tessaryEapStatus s) { return s & kTessaryEapClassMask; }
constexpr bool tessaryEapIsSuccess(tessaryEapStatus s) {
    return tessaryEapStatusClass(s) == TESSARY_EAP_SUCCESS;
}

// The text the service shows for a status's class; "unknown" for a class without one.
const char* tessaryEapStatusText(tessaryEapStatus s);
