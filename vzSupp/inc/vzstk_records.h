// The records that cross the toolkit's function interface: the link's configuration, the
// network information of one association, the driver's authentication, PMKID-candidate and
// fast hand-off records, and the callback records the toolkit hands to its host.
//
// Records that hold pointers stay inside one process; they keep the natural layout of the
// build, which on the handset's 32-bit processor is the layout asserted at the end of this
// file. The driver structures inside them (WEP key, key record, remove-key record, PMKID
// map) and the pointer-free records have the same layout on every build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vzstk_memory.h"

extern "C" {

// A toolkit object's address, opaque to the host.
typedef void* VZSTK_HANDLE;

enum : uint32_t {
    VZSTK_STATUS_SUCCESS = 0,
    VZSTK_STATUS_REFUSED = 0xFFFFFFFF,
    VZSTK_STATUS_GENERAL_FAILURE = 0x80004005,
    VZSTK_STATUS_FAILURE = 0xC0000001,
};

// The 802.1X parameters of a link.
typedef struct VZSTK_LINK_CONFIG {
    uint32_t Size;  // bytes the caller filled; 28 in records the toolkit returns
    uint32_t AuthPeriod;
    uint32_t HeldPeriod;
    uint32_t StartPeriod;
    uint32_t InitialStartDelay;
    uint32_t MaxStart;
    uint8_t AuthorizeAfterMaxStart;
    uint8_t Reserved[3];
} VZSTK_LINK_CONFIG;

enum : uint32_t {
    VZSTK_KEY_TYPE_NONE = 0,
    VZSTK_KEY_TYPE_PRESHARED = 1,
    VZSTK_KEY_TYPE_DYNAMIC = 2,
    VZSTK_ENCRYPTION_TYPE_NONE = 0,
    VZSTK_ENCRYPTION_TYPE_WEP = 1,
    VZSTK_ENCRYPTION_TYPE_TKIP = 2,
    VZSTK_ENCRYPTION_TYPE_AES = 3,
};

// One association as the host describes it.
typedef struct VZSTK_NETWORK_INFO {
    uint32_t Length;  // bytes the caller filled; 0 is refused
    uint32_t AssociationType;
    int32_t AuthenticationMode;
    uint32_t AuthenticationType;
    uint32_t KeyType;
    uint32_t EncryptionType;
    uint8_t StationAddress[6];
    uint8_t Bssid[6];
    const char* Passphrase;  // UTF-8, or NULL
    const uint8_t* Ssid;
    uint32_t SsidLength;  // at most 32 are used
    const uint8_t* RequestElements;
    uint32_t RequestElementsLength;
    const uint8_t* ApElements;
    uint32_t ApElementsLength;
    const uint8_t* ResponseElements;
    uint32_t ResponseElementsLength;
    void* HostData;  // the host's own; not read
} VZSTK_NETWORK_INFO;

// The driver's authentication request.
typedef struct VZSTK_AUTHENTICATION_REQUEST {
    uint32_t Length;
    uint8_t Bssid[6];
    uint8_t Reserved[2];
    uint32_t Flags;
} VZSTK_AUTHENTICATION_REQUEST;

#pragma pack(push, 1)
// One entry of the driver's PMKID candidate list; Flags bit 0: pre-authentication allowed.
typedef struct VZSTK_PMKID_CANDIDATE {
    uint8_t Bssid[6];
    uint32_t Flags;
} VZSTK_PMKID_CANDIDATE;

typedef struct VZSTK_PMKID_CANDIDATE_LIST {
    uint32_t Version;
    uint32_t NumCandidates;
    VZSTK_PMKID_CANDIDATE Candidates[1];  // NumCandidates entries
} VZSTK_PMKID_CANDIDATE_LIST;
#pragma pack(pop)

// The driver's start of a fast hand-off.
typedef struct VZSTK_HVDP_START {
    uint8_t TimeStamp[8];
    uint8_t Bssid[6];
} VZSTK_HVDP_START;

// Callback types; a second number is the pre-authentication variant of the same question.
typedef enum VZSTK_CB_TYPE {
    VZSTK_CB_LINK_STATE = 1,
    VZSTK_CB_AUTH_STATE = 2,
    VZSTK_CB_MEDIA_CONNECT = 3,
    VZSTK_CB_MEDIA_DISCONNECT = 4,
    VZSTK_CB_SET_WEP = 5,
    VZSTK_CB_ADD_KEY = 6,
    VZSTK_CB_REMOVE_KEY = 7,
    VZSTK_CB_SEND_EAPOL = 8,
    VZSTK_CB_YRT_ROGUE_AP = 9,
    VZSTK_CB_YRT_REPORT_ROGUE_APS = 10,
    VZSTK_CB_GET_PASSWORD = 11,
    VZSTK_CB_GET_CREDENTIALS = 12,
    VZSTK_CB_GET_RESPONSE = 13,
    VZSTK_CB_VALIDATE_SERVER_CERTIFICATE = 14,
    VZSTK_CB_START_AUTHENTICATION = 15,
    VZSTK_CB_CONNECTION_ERROR = 16,
    VZSTK_CB_YRT_NOTIFY_AUTH_SUCCESS = 17,
    VZSTK_CB_YRT_HVDP_REQUEST = 18,
    VZSTK_CB_YRT_HVDP_RESULT = 19,
    VZSTK_CB_SET_PMKID_MAP = 20,
    VZSTK_CB_PRIVATE_KEY_OPERATION = 21,
    VZSTK_CB_GET_KEY_PASSWORD = 22,
    VZSTK_CB_MEDIA_ROAM = 23,
    VZSTK_CB_PREAUTH_AUTH_STATE = 24,
    VZSTK_CB_PREAUTH_SEND_EAPOL = 25,
    VZSTK_CB_PREAUTH_START_AUTHENTICATION = 26,
    VZSTK_CB_PREAUTH_GET_PASSWORD = 27,
    VZSTK_CB_PREAUTH_GET_CREDENTIALS = 28,
    VZSTK_CB_PREAUTH_GET_RESPONSE = 29,
    VZSTK_CB_PREAUTH_VALIDATE_SERVER_CERTIFICATE = 30,
    VZSTK_CB_PREAUTH_PRIVATE_KEY_OPERATION = 31,
    VZSTK_CB_SIM_GET_IDENTITY = 32,
    VZSTK_CB_SIM_RUN_ALGORITHM = 33,
    VZSTK_CB_SIM_GET_REAUTH_DATA = 34,
    VZSTK_CB_SIM_SET_IDENTITY = 35,
    VZSTK_CB_SIM_SET_REAUTH_DATA = 36,
    VZSTK_CB_CACHE_PAC = 37,
    VZSTK_CB_FIND_PAC = 38,
    VZSTK_CB_PAC_RESULT = 39,
    VZSTK_CB_PREAUTH_SIM_GET_IDENTITY = 40,
    VZSTK_CB_PREAUTH_SIM_RUN_ALGORITHM = 41,
    VZSTK_CB_PREAUTH_SIM_GET_REAUTH_DATA = 42,
    VZSTK_CB_PREAUTH_SIM_SET_IDENTITY = 43,
    VZSTK_CB_PREAUTH_SIM_SET_REAUTH_DATA = 44,
    VZSTK_CB_PREAUTH_CACHE_PAC = 45,
    VZSTK_CB_PREAUTH_FIND_PAC = 46,
    VZSTK_CB_PREAUTH_PAC_RESULT = 47,
    VZSTK_CB_ADD_KEY_NO_INDEX = 0x1000,
} VZSTK_CB_TYPE;

// The header of every callback record; the types with nothing more use it alone.
typedef struct VZSTK_CALLBACK {
    uint32_t Size;  // the whole record
    uint32_t Type;  // VZSTK_CB_TYPE
    VZSTK_HANDLE Link;
    const uint8_t* PreauthTarget;  // 6-byte BSSID, NULL for the link's own association
} VZSTK_CALLBACK;

// The host's callback: user data, then the record, which it may answer into until it
// returns.
typedef void (*VZSTK_CALLBACK_FUNCTION)(void* userData, VZSTK_CALLBACK* record);

typedef struct VZSTK_CB_LINK_STATE_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t LinkState;
} VZSTK_CB_LINK_STATE_RECORD;

typedef struct VZSTK_CB_AUTH_STATE_RECORD {
    VZSTK_CALLBACK Header;
    uint8_t Authorized;
    uint8_t Reserved1[3];
    uint32_t PaeState;
    uint8_t AuthorizedWithoutAuthentication;
    uint8_t Reserved2[3];
    uint32_t Result;
    uint32_t CipherSuite;            // 0xFFFFFFFF when none
    const char* AuthenticationType;  // NULL when empty, as the two texts below
    const char* IdentityRequest;
    const char* Notification;
} VZSTK_CB_AUTH_STATE_RECORD;

// The driver's WEP key.
typedef struct VZSTK_WEP_KEY {
    uint32_t Length;    // KeyLength + 12
    uint32_t KeyIndex;  // bit 31: the unicast key
    uint32_t KeyLength;
    uint8_t KeyMaterial[32];  // KeyLength of them
} VZSTK_WEP_KEY;

typedef struct VZSTK_CB_SET_WEP_RECORD {
    VZSTK_CALLBACK Header;
    VZSTK_WEP_KEY Key;
} VZSTK_CB_SET_WEP_RECORD;

// The driver's key record.
typedef struct VZSTK_KEY {
    uint32_t Length;    // KeyLength + 28
    uint32_t KeyIndex;  // bit 31 transmit, 30 pairwise, 29 RSC valid, low byte the key id
    uint32_t KeyLength;
    uint8_t Bssid[6];
    uint8_t Reserved[2];
    uint32_t RscLow;
    uint32_t RscHigh;
    uint8_t KeyMaterial[32];  // KeyLength of them
} VZSTK_KEY;

typedef struct VZSTK_CB_ADD_KEY_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t CipherSuite;
    uint32_t Reserved;
    VZSTK_KEY Key;
} VZSTK_CB_ADD_KEY_RECORD;

// The driver's remove-key record.
typedef struct VZSTK_REMOVE_KEY {
    uint32_t Length;  // 16
    uint32_t KeyIndex;
    uint8_t Bssid[6];
    uint8_t Reserved[2];
} VZSTK_REMOVE_KEY;

typedef struct VZSTK_CB_REMOVE_KEY_RECORD {
    VZSTK_CALLBACK Header;
    VZSTK_REMOVE_KEY Key;
} VZSTK_CB_REMOVE_KEY_RECORD;

typedef struct VZSTK_CB_SEND_EAPOL_RECORD {
    VZSTK_CALLBACK Header;
    const uint8_t* Frame;  // from the 802.1X header on
    uint32_t Length;
} VZSTK_CB_SEND_EAPOL_RECORD;

typedef struct VZSTK_CB_ROGUE_AP_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t EapType;
    uint16_t Reason;
    uint8_t Bssid[6];
    char NasIdentifier[16];  // zero-padded, no NUL at 16 characters
} VZSTK_CB_ROGUE_AP_RECORD;

typedef struct VZSTK_CB_REPORT_ROGUE_APS_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t EapType;
    uint8_t Bssid[6];
    uint8_t Reserved[2];
} VZSTK_CB_REPORT_ROGUE_APS_RECORD;

typedef struct VZSTK_CB_GET_PASSWORD_RECORD {
    VZSTK_CALLBACK Header;
    char* Password;  // answer (VZSTK_AllocString)
} VZSTK_CB_GET_PASSWORD_RECORD;

typedef struct VZSTK_CB_GET_CREDENTIALS_RECORD {
    VZSTK_CALLBACK Header;
    const char* Prompt;
    char* UserName;  // answer
    char* Password;  // answer
} VZSTK_CB_GET_CREDENTIALS_RECORD;

typedef struct VZSTK_CB_GET_RESPONSE_RECORD {
    VZSTK_CALLBACK Header;
    const char* Prompt;
    VZSTK_BUFFER Response;  // answer (VZSTK_SetBuffer)
} VZSTK_CB_GET_RESPONSE_RECORD;

typedef struct VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD {
    VZSTK_CALLBACK Header;
    VZSTK_HANDLE CertificateList;
    uint32_t Result;  // answer: 0 trusted, 1-8 a failure; preset to 8
} VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD;

typedef struct VZSTK_CB_CONNECTION_ERROR_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t Error;
} VZSTK_CB_CONNECTION_ERROR_RECORD;

typedef struct VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t EapType;
    uint32_t SsidLength;
    uint8_t Ssid[32];
    uint8_t Bssid[6];
    uint8_t Reserved[2];
} VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD;

typedef struct VZSTK_CB_HVDP_REQUEST_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t Kind;  // 0 first-time association, 1 fast hand-off
    uint32_t ElementLength;
    uint8_t Element[26];  // ElementLength of them; the record is sized to fit
} VZSTK_CB_HVDP_REQUEST_RECORD;

typedef struct VZSTK_CB_HVDP_RESULT_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t Result;  // 0 successful, 1 failed
} VZSTK_CB_HVDP_RESULT_RECORD;

#pragma pack(push, 1)
typedef struct VZSTK_PMKID_ENTRY {
    uint8_t Bssid[6];
    uint8_t Pmkid[16];
} VZSTK_PMKID_ENTRY;
#pragma pack(pop)

// The driver's PMKID map.
typedef struct VZSTK_PMKID_MAP {
    uint32_t Length;  // 8 + 22 * Count
    uint32_t Count;
    VZSTK_PMKID_ENTRY Entries[16];  // Count of them; the record is sized to fit
} VZSTK_PMKID_MAP;

typedef struct VZSTK_CB_SET_PMKID_MAP_RECORD {
    VZSTK_CALLBACK Header;
    VZSTK_PMKID_MAP Map;
} VZSTK_CB_SET_PMKID_MAP_RECORD;

enum : uint32_t {
    VZSTK_PRIVATE_KEY_RSA_SIGN = 1,  // over the combined MD5 and SHA-1 digest
    VZSTK_PRIVATE_KEY_DSA_SIGN = 2,
};

typedef struct VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t Kind;
    uint8_t Thumbprint[20];
    VZSTK_BUFFER Data;
    VZSTK_BUFFER Input2;
    uint32_t Reserved1;
    uint8_t Failed;  // answer: nonzero refuses the operation
    uint8_t Reserved2[3];
    VZSTK_BUFFER Output;  // answer: the signature
} VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD;

typedef struct VZSTK_CB_GET_KEY_PASSWORD_RECORD {
    VZSTK_CALLBACK Header;
    uint8_t Thumbprint[20];
    char* Password;  // answer
} VZSTK_CB_GET_KEY_PASSWORD_RECORD;

typedef struct VZSTK_CB_SIM_GET_IDENTITY_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t EapType;  // 18 SIM, 23 AKA
    uint32_t Kind;     // 1 permanent, 2 pseudonym, 3 fast re-authentication identity
    char* Identity;    // answer
    uint32_t Status;   // answer
} VZSTK_CB_SIM_GET_IDENTITY_RECORD;

typedef struct VZSTK_CB_SIM_RUN_ALGORITHM_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t EapType;
    VZSTK_BUFFER Input;
    VZSTK_BUFFER Output;  // answer
    uint32_t Status;      // answer
} VZSTK_CB_SIM_RUN_ALGORITHM_RECORD;

typedef struct VZSTK_CB_SIM_GET_REAUTH_DATA_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t EapType;
    VZSTK_BUFFER Data;  // answer
    uint32_t Status;    // answer
} VZSTK_CB_SIM_GET_REAUTH_DATA_RECORD;

typedef struct VZSTK_CB_SIM_SET_IDENTITY_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t EapType;
    uint32_t Kind;         // 2 pseudonym, 3 fast re-authentication identity
    const char* Identity;  // never NULL; empty: forget that identity
} VZSTK_CB_SIM_SET_IDENTITY_RECORD;

typedef struct VZSTK_CB_SIM_SET_REAUTH_DATA_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t EapType;
    VZSTK_BUFFER Data;
} VZSTK_CB_SIM_SET_REAUTH_DATA_RECORD;

typedef struct VZSTK_CB_CACHE_PAC_RECORD {
    VZSTK_CALLBACK Header;
    const char* UserIdentity;
    const char* AuthorityInfo;
    VZSTK_BUFFER AuthorityId;
    VZSTK_BUFFER Pac;
    uint32_t Lifetime;
} VZSTK_CB_CACHE_PAC_RECORD;

typedef struct VZSTK_CB_FIND_PAC_RECORD {
    VZSTK_CALLBACK Header;
    const char* UserIdentity;
    const char* AuthorityInfo;
    VZSTK_BUFFER AuthorityId;
    VZSTK_BUFFER Pac;  // answer
    uint8_t Handled;   // answer: nonzero when the host looked
    uint8_t Reserved[3];
} VZSTK_CB_FIND_PAC_RECORD;

typedef struct VZSTK_CB_PAC_RESULT_RECORD {
    VZSTK_CALLBACK Header;
    uint32_t Result;
    const char* UserIdentity;
    const char* AuthorityInfo;
    VZSTK_BUFFER AuthorityId;
    VZSTK_BUFFER Pac;
} VZSTK_CB_PAC_RESULT_RECORD;
}

// Pointer-free records: one layout on every build.
static_assert(sizeof(VZSTK_LINK_CONFIG) == 28 && offsetof(VZSTK_LINK_CONFIG, AuthorizeAfterMaxStart) == 24);
static_assert(sizeof(VZSTK_AUTHENTICATION_REQUEST) == 16 &&
              offsetof(VZSTK_AUTHENTICATION_REQUEST, Flags) == 12);
static_assert(sizeof(VZSTK_PMKID_CANDIDATE) == 10 && offsetof(VZSTK_PMKID_CANDIDATE_LIST, Candidates) == 8);
static_assert(sizeof(VZSTK_HVDP_START) == 14 && offsetof(VZSTK_HVDP_START, Bssid) == 8);
static_assert(offsetof(VZSTK_WEP_KEY, KeyMaterial) == 12);
static_assert(offsetof(VZSTK_KEY, Bssid) == 12 && offsetof(VZSTK_KEY, RscLow) == 20 &&
              offsetof(VZSTK_KEY, KeyMaterial) == 28);
static_assert(sizeof(VZSTK_REMOVE_KEY) == 16);
static_assert(sizeof(VZSTK_PMKID_ENTRY) == 22 && offsetof(VZSTK_PMKID_MAP, Entries) == 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
// The handset's layout.
static_assert(sizeof(VZSTK_NETWORK_INFO) == 76);
static_assert(offsetof(VZSTK_NETWORK_INFO, Bssid) == 30 && offsetof(VZSTK_NETWORK_INFO, Passphrase) == 36 &&
              offsetof(VZSTK_NETWORK_INFO, SsidLength) == 44 &&
              offsetof(VZSTK_NETWORK_INFO, ApElements) == 56 &&
              offsetof(VZSTK_NETWORK_INFO, ResponseElementsLength) == 68 &&
              offsetof(VZSTK_NETWORK_INFO, HostData) == 72);
static_assert(sizeof(VZSTK_CALLBACK) == 16 && offsetof(VZSTK_CALLBACK, PreauthTarget) == 12);
static_assert(sizeof(VZSTK_CB_LINK_STATE_RECORD) == 20);
static_assert(sizeof(VZSTK_CB_AUTH_STATE_RECORD) == 48 &&
              offsetof(VZSTK_CB_AUTH_STATE_RECORD, PaeState) == 20 &&
              offsetof(VZSTK_CB_AUTH_STATE_RECORD, AuthorizedWithoutAuthentication) == 24 &&
              offsetof(VZSTK_CB_AUTH_STATE_RECORD, CipherSuite) == 32 &&
              offsetof(VZSTK_CB_AUTH_STATE_RECORD, AuthenticationType) == 36 &&
              offsetof(VZSTK_CB_AUTH_STATE_RECORD, Notification) == 44);
static_assert(offsetof(VZSTK_CB_SET_WEP_RECORD, Key.KeyMaterial) == 28);
static_assert(offsetof(VZSTK_CB_ADD_KEY_RECORD, Key) == 24 &&
              offsetof(VZSTK_CB_ADD_KEY_RECORD, Key.Bssid) == 36 &&
              offsetof(VZSTK_CB_ADD_KEY_RECORD, Key.RscLow) == 44 &&
              offsetof(VZSTK_CB_ADD_KEY_RECORD, Key.KeyMaterial) == 52);
static_assert(sizeof(VZSTK_CB_REMOVE_KEY_RECORD) == 32);
static_assert(sizeof(VZSTK_CB_SEND_EAPOL_RECORD) == 24 && offsetof(VZSTK_CB_SEND_EAPOL_RECORD, Length) == 20);
static_assert(sizeof(VZSTK_CB_ROGUE_AP_RECORD) == 44 && offsetof(VZSTK_CB_ROGUE_AP_RECORD, Bssid) == 22 &&
              offsetof(VZSTK_CB_ROGUE_AP_RECORD, NasIdentifier) == 28);
static_assert(sizeof(VZSTK_CB_REPORT_ROGUE_APS_RECORD) == 28);
static_assert(sizeof(VZSTK_CB_GET_PASSWORD_RECORD) == 20);
static_assert(sizeof(VZSTK_CB_GET_CREDENTIALS_RECORD) == 28 &&
              offsetof(VZSTK_CB_GET_CREDENTIALS_RECORD, Password) == 24);
static_assert(sizeof(VZSTK_CB_GET_RESPONSE_RECORD) == 28 &&
              offsetof(VZSTK_CB_GET_RESPONSE_RECORD, Response) == 20);
static_assert(sizeof(VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD) == 24 &&
              offsetof(VZSTK_CB_VALIDATE_SERVER_CERTIFICATE_RECORD, Result) == 20);
static_assert(sizeof(VZSTK_CB_CONNECTION_ERROR_RECORD) == 20);
static_assert(sizeof(VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD) == 64 &&
              offsetof(VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD, Ssid) == 24 &&
              offsetof(VZSTK_CB_NOTIFY_AUTH_SUCCESS_RECORD, Bssid) == 56);
static_assert(offsetof(VZSTK_CB_HVDP_REQUEST_RECORD, Element) == 24);
static_assert(sizeof(VZSTK_CB_HVDP_RESULT_RECORD) == 20);
static_assert(offsetof(VZSTK_CB_SET_PMKID_MAP_RECORD, Map.Entries) == 24);
static_assert(sizeof(VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD) == 72 &&
              offsetof(VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD, Thumbprint) == 20 &&
              offsetof(VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD, Data) == 40 &&
              offsetof(VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD, Input2) == 48 &&
              offsetof(VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD, Failed) == 60 &&
              offsetof(VZSTK_CB_PRIVATE_KEY_OPERATION_RECORD, Output) == 64);
static_assert(sizeof(VZSTK_CB_GET_KEY_PASSWORD_RECORD) == 40 &&
              offsetof(VZSTK_CB_GET_KEY_PASSWORD_RECORD, Password) == 36);
static_assert(sizeof(VZSTK_CB_SIM_GET_IDENTITY_RECORD) == 32 &&
              offsetof(VZSTK_CB_SIM_GET_IDENTITY_RECORD, Status) == 28);
static_assert(sizeof(VZSTK_CB_SIM_RUN_ALGORITHM_RECORD) == 40 &&
              offsetof(VZSTK_CB_SIM_RUN_ALGORITHM_RECORD, Output) == 28 &&
              offsetof(VZSTK_CB_SIM_RUN_ALGORITHM_RECORD, Status) == 36);
static_assert(sizeof(VZSTK_CB_SIM_GET_REAUTH_DATA_RECORD) == 32 &&
              offsetof(VZSTK_CB_SIM_GET_REAUTH_DATA_RECORD, Status) == 28);
static_assert(sizeof(VZSTK_CB_SIM_SET_IDENTITY_RECORD) == 28);
static_assert(sizeof(VZSTK_CB_SIM_SET_REAUTH_DATA_RECORD) == 28);
static_assert(sizeof(VZSTK_CB_CACHE_PAC_RECORD) == 44 && offsetof(VZSTK_CB_CACHE_PAC_RECORD, Pac) == 32 &&
              offsetof(VZSTK_CB_CACHE_PAC_RECORD, Lifetime) == 40);
static_assert(sizeof(VZSTK_CB_FIND_PAC_RECORD) == 44 && offsetof(VZSTK_CB_FIND_PAC_RECORD, Handled) == 40);
static_assert(sizeof(VZSTK_CB_PAC_RESULT_RECORD) == 44 &&
              offsetof(VZSTK_CB_PAC_RESULT_RECORD, AuthorityId) == 28 &&
              offsetof(VZSTK_CB_PAC_RESULT_RECORD, Pac) == 36);
#endif
