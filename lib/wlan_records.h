/* Shared records of the wireless-LAN stack: the profile, the WEP key, the access-point
 * description, statistics, authentication status, call bandwidth and the classifiers.
 *
 * These records cross process boundaries as raw bytes (client protocol, site-survey shared
 * memory), so their layout is a wire format: fixed-width fields only, host byte order,
 * every padding byte spelled out, and every size and offset checked by the compiler so
 * that x86_64 and the handset's 32-bit ARM agree to the byte. A 64-bit value inside a
 * record is stored as two 32-bit words (the two ABIs align uint64 differently); use the
 * accessors below.
 *
 * Plain C11 and C++: usable from both. */
#ifndef WLAN_RECORDS_H
#define WLAN_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "vexa_api.h"

#ifdef __cplusplus
#define WLAN_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define WLAN_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- sizes and counts ---- */
#define WLAN_NUM_PROFILES 4
#define WLAN_NUM_WEP_KEYS 4
#define WLAN_SSID_MAX 32         /* characters, without the terminator */
#define WLAN_NUM_CHANNELS_24 14  /* reg_domain24: channels 1-14, index = channel - 1 */
#define WLAN_NUM_CHANNELS_5 180  /* reg_domain5 / channelPower: channels 1-180 */
#define WLAN_NUM_AC 4            /* WMM access categories */
#define WLAN_WEP_KEY_MATERIAL 32 /* text bytes of one WEP key */
#define WLAN_USERNAME_SIZE 64
#define WLAN_PASSWORD_SIZE 64
#define WLAN_PASSPHRASE_SIZE 65
#define WLAN_FILENAME_SIZE 257
#define WLAN_AP_NAME_SIZE 18
#define WLAN_COUNTRY_SIZE 6
#define WLAN_MAC_LEN 6

/* ---- channel entry: one byte per channel ---- */
#define WLAN_CHAN_ALLOWED 0x80    /* the channel may be used; 0 as a whole: no such channel */
#define WLAN_CHAN_NO_RADAR 0x40   /* set: no radar detection needed; clear: DFS channel */
#define WLAN_CHAN_POWER_MASK 0x1F /* highest transmit power, dBm */

/* ---- enumerations (values of the int32 fields; texts in wlan_strings.h) ---- */
enum wlan_band {
    WLAN_BAND_24 = 0,
    WLAN_BAND_5 = 1,
    WLAN_BAND_AUTO_PREFER_24 = 2,
    WLAN_BAND_AUTO_PREFER_5 = 3,
    WLAN_BAND_AUTO_RSSI = 4
};
enum wlan_antenna { WLAN_ANTENNA_VERTICAL = 0, WLAN_ANTENNA_HORIZONTAL = 1, WLAN_ANTENNA_DIVERSITY = 2 };
enum wlan_scan_mode { WLAN_SCAN_AUTO = 0, WLAN_SCAN_SINGLE_AP = 1, WLAN_SCAN_CONTINUOUS = 2 };
enum wlan_voice_psp {
    WLAN_VOICE_PSP_UAPSD_PSPOLL = 0,
    WLAN_VOICE_PSP_RESERVED1 = 1,
    WLAN_VOICE_PSP_RESERVED2 = 2,
    WLAN_VOICE_PSP_ACTIVE = 3
};
enum wlan_security_mode {
    WLAN_SECURITY_OPEN = 0,
    WLAN_SECURITY_OPEN_WEP = 1,
    WLAN_SECURITY_SHARED_KEY = 2,
    WLAN_SECURITY_QUIB = 3,
    WLAN_SECURITY_EAP_FAST = 4,
    WLAN_SECURITY_AKM = 5,
    WLAN_SECURITY_EAP_TLS = 6,
    WLAN_SECURITY_PEAP = 7
};
#define WLAN_NUM_SECURITY_MODES 8
enum wlan_key_style { WLAN_KEY_STYLE_HEX = 0, WLAN_KEY_STYLE_ASCII = 1 };
enum wlan_cert_type {
    WLAN_CERT_USER = 0,
    WLAN_CERT_MANUFACTURING = 1,
    WLAN_CERT_DROV = 2,
    WLAN_CERT_UNITTEST = 3
};
enum wlan_encryption { WLAN_ENC_NONE = 0, WLAN_ENC_WEP = 1, WLAN_ENC_TKIP = 2, WLAN_ENC_AES = 3 };
enum wlan_auth_mode {
    WLAN_AUTH_OPEN = 0,
    WLAN_AUTH_SHARED = 1,
    WLAN_AUTH_AUTO = 2,
    WLAN_AUTH_WPA = 3,
    WLAN_AUTH_WPA_PSK = 4,
    WLAN_AUTH_WPA_NONE = 5,
    WLAN_AUTH_WPA2 = 6,
    WLAN_AUTH_WPA2_PSK = 7
};
enum wlan_eap_type {
    WLAN_EAP_NONE = 0,
    WLAN_EAP_TLS = 1,
    WLAN_EAP_QUIB = 2,
    WLAN_EAP_TTLS = 3,
    WLAN_EAP_PEAP = 4,
    WLAN_EAP_MSCHAPV2 = 5,
    WLAN_EAP_FAST = 6
};
enum wlan_key_type { WLAN_KEY_STATIC = 0, WLAN_KEY_DYNAMIC = 1 };
enum wlan_traffic_type { WLAN_TRAFFIC_FIXED = 0, WLAN_TRAFFIC_VARIABLE = 1 };
enum wlan_traffic_direction {
    WLAN_DIR_RESERVED = 0,
    WLAN_DIR_UPLINK = 1,
    WLAN_DIR_DOWNLINK = 2,
    WLAN_DIR_BIDIR = 3
};
#define WLAN_USER_PRIORITY_VOICE 6

/* ---- presence flags of wlan_ap_info_t ---- */
#define WLAN_AP_HAS_POWER_CONSTRAINT 0x01
#define WLAN_AP_HAS_YRT_TX_POWER 0x02 /* transmit-power element, ID 150 */
#define WLAN_AP_HAS_CF_PARAMS 0x04
#define WLAN_AP_HAS_IBSS_PARAMS 0x08
#define WLAN_AP_HAS_FH_PARAMS 0x10
#define WLAN_AP_HAS_QBSS_LOAD 0x20
#define WLAN_AP_HAS_COUNTRY 0x40

#define WLAN_CAP_PRIVACY 0x10       /* capability information: privacy */
#define WLAN_AP_NAME_PROXY_ARP 0x40 /* apNameFlags bit 6 */

/* ---- rate-set bits (optionalRates, basicRates) ---- */
enum wlan_rate_bit {
    WLAN_RATE_1 = 1 << 0,
    WLAN_RATE_2 = 1 << 1,
    WLAN_RATE_5_5 = 1 << 2,
    WLAN_RATE_6 = 1 << 3,
    WLAN_RATE_9 = 1 << 4,
    WLAN_RATE_11 = 1 << 5,
    WLAN_RATE_12 = 1 << 6,
    WLAN_RATE_18 = 1 << 7,
    WLAN_RATE_24 = 1 << 8,
    WLAN_RATE_36 = 1 << 9,
    WLAN_RATE_48 = 1 << 10,
    WLAN_RATE_54 = 1 << 11
};
#define WLAN_NUM_RATES 12

/* ---- cipher word of wlan_ap_info_t ---- */
#define WLAN_CW_GROUP_MASK 0x0000000Fu /* group cipher code 0-7 */
#define WLAN_CW_WPA_WEP40 0x00000020u
#define WLAN_CW_WPA_WEP104 0x00000040u
#define WLAN_CW_WPA_TKIP 0x00000080u
#define WLAN_CW_WPA_CCMP 0x00000100u
#define WLAN_CW_RSN_WEP40 0x00001000u
#define WLAN_CW_RSN_WEP104 0x00002000u
#define WLAN_CW_RSN_TKIP 0x00004000u
#define WLAN_CW_RSN_CCMP 0x00008000u
#define WLAN_CW_WPA_1X 0x01000000u
#define WLAN_CW_WPA_PSK 0x02000000u
#define WLAN_CW_RSN_1X 0x04000000u
#define WLAN_CW_RSN_PSK 0x08000000u
#define WLAN_CW_WPA_HVDP 0x10000000u
#define WLAN_CW_RSN_HVDP 0x20000000u
enum wlan_group_cipher {
    WLAN_GROUP_NONE = 0,
    WLAN_GROUP_WEP40 = 1,
    WLAN_GROUP_WEP104 = 2,
    WLAN_GROUP_TKIP = 3,
    WLAN_GROUP_CCMP = 4,
    WLAN_GROUP_GWOB_MMH = 5,
    WLAN_GROUP_GWOB = 6,
    WLAN_GROUP_MMH = 7
};

/* A point in time inside a record: two int32, never a native timespec (whose size differs
 * between the two ABIs). */
typedef struct wlan_timespec_t {
    int32_t tv_sec;
    int32_t tv_nsec;
} wlan_timespec_t;

/* One WEP key, 44 bytes. */
typedef struct wlan_wep_key_t {
    uint32_t Length;       /* 0 in a profile; the driver adapter sets 44 when it passes keys on */
    uint32_t WEPKeyIndex;  /* key number 0-3 */
    uint32_t WEPKeyLength; /* key size in bits, 40 or 128 (TranslateWEPKeyLength gives bytes) */
    char WEPKeyMaterial[WLAN_WEP_KEY_MATERIAL]; /* text: hex digit pairs (Hex) or characters (ASCII) */
} wlan_wep_key_t;

/* One network profile, 1184 bytes. The field names are the tag names of /etc/wlancfg. */
typedef struct wlan_profile_t {
    int32_t number;  /* 0-3 */
    uint8_t enabled; /* non-zero: may be selected */
    char ssid[WLAN_SSID_MAX + 1];
    uint8_t pad0[2];
    int32_t band;                     /* enum wlan_band */
    int32_t antennaSelectA;           /* enum wlan_antenna, 5 GHz radio */
    int32_t antennaSelectG;           /* enum wlan_antenna, 2.4 GHz radio */
    int32_t scanMode;                 /* enum wlan_scan_mode */
    int32_t voicePsp;                 /* enum wlan_voice_psp */
    int32_t tsrs;                     /* 0 Disabled, 1 Enabled */
    uint32_t uMinimumPHYRate;         /* bits per second */
    float uSurplusBandwidthAllowance; /* IEEE single precision */
    int8_t ccaThresholdA;             /* dBm */
    int8_t ccaThresholdG;             /* dBm */
    uint8_t pad1[2];
    int32_t exportCredentials;
    uint8_t checkPeapServerCert; /* not stored in /etc/wlancfg */
    uint8_t pad2[3];
    int32_t security_mode; /* enum wlan_security_mode */
    char UserName[WLAN_USERNAME_SIZE];
    char Password[WLAN_PASSWORD_SIZE];
    char passPhrase[WLAN_PASSPHRASE_SIZE];
    uint8_t pad3[3];
    int32_t staticKeyStyle; /* enum wlan_key_style */
    int32_t wepKeyIndex;    /* WEP key used for transmission, 0-3 */
    wlan_wep_key_t WEPKey[WLAN_NUM_WEP_KEYS];
    char userCertFile[WLAN_FILENAME_SIZE];
    char privateKeys[WLAN_FILENAME_SIZE];
    uint8_t pad4[2];
    int32_t certType; /* enum wlan_cert_type */
    uint8_t reg_domain24[WLAN_NUM_CHANNELS_24];
    uint8_t reg_domain5[WLAN_NUM_CHANNELS_5];
    uint8_t pad5[2];
} wlan_profile_t;

/* One WMM access-category record, 4 bytes, as in the WMM parameter element. */
typedef struct wlan_wmm_ac_t {
    uint8_t aci_aifsn; /* bits 0-3 AIFSN, bit 4 admission control mandatory, bits 5-6 ACI */
    uint8_t ecw;       /* bits 0-3 ECWmin, bits 4-7 ECWmax */
    uint16_t txopLimit;
} wlan_wmm_ac_t;

#define WLAN_WMM_AIFSN(ac) ((ac)->aci_aifsn & 0x0F)
#define WLAN_WMM_ACM(ac) (((ac)->aci_aifsn >> 4) & 0x01)
#define WLAN_WMM_ACI(ac) (((ac)->aci_aifsn >> 5) & 0x03)
#define WLAN_WMM_ECWMIN(ac) ((ac)->ecw & 0x0F)
#define WLAN_WMM_ECWMAX(ac) (((ac)->ecw >> 4) & 0x0F)

/* Description of one access point, 280 bytes. */
typedef struct wlan_ap_info_t {
    uint32_t frequency; /* kHz */
    int8_t rssi;        /* dBm */
    uint8_t pad0[3];
    uint32_t presenceFlags; /* WLAN_AP_HAS_* */
    uint32_t tsf[2];        /* uint64 beacon timestamp (µs) in host order; wlan_ap_info_tsf() */
    uint8_t bssid[WLAN_MAC_LEN];
    uint16_t beaconInterval; /* time units of 1024 µs */
    uint16_t capabilities;   /* WLAN_CAP_PRIVACY ... */
    uint8_t pad1[2];
    uint16_t optionalRates; /* enum wlan_rate_bit */
    uint16_t basicRates;
    uint8_t channel;
    uint8_t dtimPeriod;
    char country[WLAN_COUNTRY_SIZE]; /* three characters, zero-filled */
    uint8_t channelPower[WLAN_NUM_CHANNELS_5];
    uint8_t powerConstraint;
    uint8_t yrtTxPower;
    uint8_t channelUtilization;
    uint8_t pad2;
    uint16_t stationCount;
    uint16_t availableAdmissionCapacity;
    uint8_t wmmSupported;
    uint8_t uapsdSupported;
    uint8_t pad3[2];
    wlan_wmm_ac_t acParameters[WLAN_NUM_AC];
    char apName[WLAN_AP_NAME_SIZE];
    uint8_t apNameFlags; /* bit 6: proxy ARP */
    uint8_t proxyArp;
    uint32_t cipherWord; /* WLAN_CW_* */
    uint8_t yrtVersion;
    uint8_t pad4[3];
} wlan_ap_info_t;

static inline uint64_t wlan_ap_info_tsf(const wlan_ap_info_t* ap) {
    uint64_t v;
    memcpy(&v, ap->tsf, sizeof v);
    return v;
}
static inline void wlan_ap_info_set_tsf(wlan_ap_info_t* ap, uint64_t v) { memcpy(ap->tsf, &v, sizeof v); }

/* Per-access-category counters, 60 bytes. */
typedef struct wlan_ac_statistics_t {
    int32_t QosDataReceived;
    int32_t XmitOk;
    int32_t XmitError;
    int32_t DirectedFramesXmit;
    int32_t MulticastFramesXmit;
    int32_t BroadcastFramesXmit;
    int32_t RtsFailCounter;
    int32_t AckFailCounter;
    int32_t RetryCounter;
    int32_t MultipleRetryCounter;
    int32_t RetryFailCounter;
    int32_t TxTimeoutCounter;
    int32_t OtherFailCounter;
    int32_t SuccCounter;
    int32_t MaxRetryFail;
} wlan_ac_statistics_t;

/* Statistics, 360 bytes of int32 counters: reply of "Get wlan statistics". */
typedef struct wlan_statistics_t {
    int32_t RecvOk;
    int32_t DirectedFramesRecv;
    int32_t MulticastFramesRecv;
    int32_t BroadcastFramesRecv;
    int32_t RecvError;
    int32_t RecvNoBuffer;
    int32_t FcsErrors;
    int32_t FrameDuplicates;
    int32_t FragmentsRecv;
    int32_t BeaconsRecv;
    int32_t AssocRejects;
    int32_t AssocTimeouts;
    int32_t AuthRejects;
    int32_t AuthTimeouts;
    int32_t QosNullFramesRecv;
    wlan_ac_statistics_t ac[WLAN_NUM_AC]; /* ACNameString order: Background, Best Effort, Video, Voice */
    int32_t RSSIDIFF_Num;
    int32_t QBSS_Num;
    int32_t LOW_QUALITY_Num;
    int32_t MAX_TX_RETRIES_Num;
    int32_t TSPEC_Num;
    int32_t BSS_LOSS_Num;
    int32_t SWITCH_CHANNEL_Num;
    int32_t AP_DISCONNECT_Num;
    int32_t SECURITY_ATTACK_Num;
    int32_t SuccesfulHandoverNum;
    int32_t FailedHandoverNum;
    int32_t TotalSuccHandoverDuration;
    int32_t TotalHandoverDuration;
    int32_t AverageRoamingDuration;
    int32_t LastHandoverDuration;
} wlan_statistics_t;

#define WLAN_STATS_RX_COUNTERS 15
#define WLAN_STATS_AC_COUNTERS 15
#define WLAN_STATS_ROAM_COUNTERS 15

/* Authentication status, 32 bytes: payload of event "Profile Selected". */
typedef struct wlan_auth_status_t {
    int32_t securityMode; /* enum wlan_security_mode */
    int32_t encryption;   /* enum wlan_encryption */
    int32_t yrtConfig;    /* 0 or 1 */
    int32_t authMode;     /* enum wlan_auth_mode */
    int32_t eapType;      /* enum wlan_eap_type */
    int32_t keyType;      /* enum wlan_key_type */
    int32_t eapOnOff;     /* 0 Off, 1 On */
    int32_t keyMgmt;      /* WlanKeyMgmtString index */
} wlan_auth_status_t;

/* TSPEC request of "Set Call Bandwidth", 52 bytes. */
typedef struct wlan_bandwidth_params_t {
    int32_t userPriority;     /* UserPriorityString index, 6 = Voice */
    int32_t trafficType;      /* enum wlan_traffic_type */
    int32_t direction;        /* enum wlan_traffic_direction */
    uint8_t nominalMsduFixed; /* the nominal MSDU size is fixed */
    uint8_t aggregation;      /* the request is an aggregation */
    uint8_t pad0[2];
    uint16_t nominalMsduSize;    /* bytes */
    uint16_t maxMsduSize;        /* bytes */
    uint32_t minServiceInterval; /* µs */
    uint32_t maxServiceInterval; /* µs */
    uint32_t inactivityInterval; /* µs */
    uint32_t minDataRate;        /* bits/s */
    uint32_t meanDataRate;       /* bits/s */
    uint32_t peakDataRate;       /* bits/s */
    uint32_t burstSize;
    uint32_t delayBound;
} wlan_bandwidth_params_t;

/* Transmit classifier, 16 bytes: payload of "Add Tx Classifier". */
typedef struct wlan_tx_classifier_t {
    uint32_t ipAddress; /* IPv4, network byte order */
    uint16_t port;
    uint8_t protocol; /* IP protocol */
    uint8_t pad0;
    int32_t userPriority;
    int32_t classifierId;
} wlan_tx_classifier_t;

/* Receive classifier, 24 bytes: payload of "Add Rx Classifier". */
typedef struct wlan_rx_classifier_t {
    uint32_t OurIPAddress;   /* network byte order */
    uint32_t TheirIPAddress; /* network byte order */
    uint16_t OurRxPort;
    uint16_t TheirTxPort;
    uint8_t protocol; /* IP protocol */
    uint8_t pad0[3];
    int32_t userPriority;
    int32_t classifierId;
} wlan_rx_classifier_t;

/* Fills *profile with the factory profile of the given number and returns 0 (10, "Profile
 * number or contents are invalid", for a null pointer). */
VEXA_API int wlanAPI_default_profile(wlan_profile_t* profile, int number);

/* A WEP key's size as a byte count: 5 or 40 give 5, 13 or 128 give 13, anything else 0.
 * WEPKeyLength holds bits in a profile and bytes once the driver adapter has passed it on. */
VEXA_API uint32_t TranslateWEPKeyLength(uint32_t length);

/* The factory profile's values. */
#define WLAN_FACTORY_SSID "pelbo"
#define WLAN_FACTORY_CHANNEL 0xD1 /* may be used, no radar detection, 17 dBm */
#define WLAN_FACTORY_MIN_PHY_RATE 12000000u
#define WLAN_FACTORY_SURPLUS_BW 1.3f /* bit pattern 0x3FA66666 */
#define WLAN_FACTORY_WEP_KEY_BITS 40u

/* ---- layout checks: identical on every build ---- */
#define WLAN_CHECK_SIZE(T, n) WLAN_STATIC_ASSERT(sizeof(T) == (n), #T " must be " #n " bytes")
#define WLAN_CHECK_OFFSET(T, f, n) WLAN_STATIC_ASSERT(offsetof(T, f) == (n), #T "." #f " must be at " #n)

WLAN_STATIC_ASSERT(sizeof(float) == 4, "float32 must be 4 bytes");
WLAN_CHECK_SIZE(wlan_timespec_t, 8);

WLAN_CHECK_SIZE(wlan_wep_key_t, 44);
WLAN_CHECK_OFFSET(wlan_wep_key_t, WEPKeyIndex, 4);
WLAN_CHECK_OFFSET(wlan_wep_key_t, WEPKeyLength, 8);
WLAN_CHECK_OFFSET(wlan_wep_key_t, WEPKeyMaterial, 12);

WLAN_CHECK_SIZE(wlan_profile_t, 1184);
WLAN_CHECK_OFFSET(wlan_profile_t, enabled, 4);
WLAN_CHECK_OFFSET(wlan_profile_t, ssid, 5);
WLAN_CHECK_OFFSET(wlan_profile_t, band, 40);
WLAN_CHECK_OFFSET(wlan_profile_t, antennaSelectA, 44);
WLAN_CHECK_OFFSET(wlan_profile_t, antennaSelectG, 48);
WLAN_CHECK_OFFSET(wlan_profile_t, scanMode, 52);
WLAN_CHECK_OFFSET(wlan_profile_t, voicePsp, 56);
WLAN_CHECK_OFFSET(wlan_profile_t, tsrs, 60);
WLAN_CHECK_OFFSET(wlan_profile_t, uMinimumPHYRate, 64);
WLAN_CHECK_OFFSET(wlan_profile_t, uSurplusBandwidthAllowance, 68);
WLAN_CHECK_OFFSET(wlan_profile_t, ccaThresholdA, 72);
WLAN_CHECK_OFFSET(wlan_profile_t, ccaThresholdG, 73);
WLAN_CHECK_OFFSET(wlan_profile_t, exportCredentials, 76);
WLAN_CHECK_OFFSET(wlan_profile_t, checkPeapServerCert, 80);
WLAN_CHECK_OFFSET(wlan_profile_t, security_mode, 84);
WLAN_CHECK_OFFSET(wlan_profile_t, UserName, 88);
WLAN_CHECK_OFFSET(wlan_profile_t, Password, 152);
WLAN_CHECK_OFFSET(wlan_profile_t, passPhrase, 216);
WLAN_CHECK_OFFSET(wlan_profile_t, staticKeyStyle, 284);
WLAN_CHECK_OFFSET(wlan_profile_t, wepKeyIndex, 288);
WLAN_CHECK_OFFSET(wlan_profile_t, WEPKey, 292);
WLAN_CHECK_OFFSET(wlan_profile_t, userCertFile, 468);
WLAN_CHECK_OFFSET(wlan_profile_t, privateKeys, 725);
WLAN_CHECK_OFFSET(wlan_profile_t, certType, 984);
WLAN_CHECK_OFFSET(wlan_profile_t, reg_domain24, 988);
WLAN_CHECK_OFFSET(wlan_profile_t, reg_domain5, 1002);

WLAN_CHECK_SIZE(wlan_wmm_ac_t, 4);
WLAN_CHECK_SIZE(wlan_ap_info_t, 280);
WLAN_CHECK_OFFSET(wlan_ap_info_t, rssi, 4);
WLAN_CHECK_OFFSET(wlan_ap_info_t, presenceFlags, 8);
WLAN_CHECK_OFFSET(wlan_ap_info_t, tsf, 12);
WLAN_CHECK_OFFSET(wlan_ap_info_t, bssid, 20);
WLAN_CHECK_OFFSET(wlan_ap_info_t, beaconInterval, 26);
WLAN_CHECK_OFFSET(wlan_ap_info_t, capabilities, 28);
WLAN_CHECK_OFFSET(wlan_ap_info_t, optionalRates, 32);
WLAN_CHECK_OFFSET(wlan_ap_info_t, basicRates, 34);
WLAN_CHECK_OFFSET(wlan_ap_info_t, channel, 36);
WLAN_CHECK_OFFSET(wlan_ap_info_t, dtimPeriod, 37);
WLAN_CHECK_OFFSET(wlan_ap_info_t, country, 38);
WLAN_CHECK_OFFSET(wlan_ap_info_t, channelPower, 44);
WLAN_CHECK_OFFSET(wlan_ap_info_t, powerConstraint, 224);
WLAN_CHECK_OFFSET(wlan_ap_info_t, yrtTxPower, 225);
WLAN_CHECK_OFFSET(wlan_ap_info_t, channelUtilization, 226);
WLAN_CHECK_OFFSET(wlan_ap_info_t, stationCount, 228);
WLAN_CHECK_OFFSET(wlan_ap_info_t, availableAdmissionCapacity, 230);
WLAN_CHECK_OFFSET(wlan_ap_info_t, wmmSupported, 232);
WLAN_CHECK_OFFSET(wlan_ap_info_t, uapsdSupported, 233);
WLAN_CHECK_OFFSET(wlan_ap_info_t, acParameters, 236);
WLAN_CHECK_OFFSET(wlan_ap_info_t, apName, 252);
WLAN_CHECK_OFFSET(wlan_ap_info_t, apNameFlags, 270);
WLAN_CHECK_OFFSET(wlan_ap_info_t, proxyArp, 271);
WLAN_CHECK_OFFSET(wlan_ap_info_t, cipherWord, 272);
WLAN_CHECK_OFFSET(wlan_ap_info_t, yrtVersion, 276);

WLAN_CHECK_SIZE(wlan_ac_statistics_t, 60);
WLAN_CHECK_SIZE(wlan_statistics_t, 360);
WLAN_CHECK_OFFSET(wlan_statistics_t, QosNullFramesRecv, 56);
WLAN_CHECK_OFFSET(wlan_statistics_t, ac, 60);
WLAN_CHECK_OFFSET(wlan_statistics_t, RSSIDIFF_Num, 300);
WLAN_CHECK_OFFSET(wlan_statistics_t, LastHandoverDuration, 356);

WLAN_CHECK_SIZE(wlan_auth_status_t, 32);
WLAN_CHECK_OFFSET(wlan_auth_status_t, keyMgmt, 28);

WLAN_CHECK_SIZE(wlan_bandwidth_params_t, 52);
WLAN_CHECK_OFFSET(wlan_bandwidth_params_t, nominalMsduFixed, 12);
WLAN_CHECK_OFFSET(wlan_bandwidth_params_t, aggregation, 13);
WLAN_CHECK_OFFSET(wlan_bandwidth_params_t, nominalMsduSize, 16);
WLAN_CHECK_OFFSET(wlan_bandwidth_params_t, maxMsduSize, 18);
WLAN_CHECK_OFFSET(wlan_bandwidth_params_t, minServiceInterval, 20);
WLAN_CHECK_OFFSET(wlan_bandwidth_params_t, delayBound, 48);

WLAN_CHECK_SIZE(wlan_tx_classifier_t, 16);
WLAN_CHECK_OFFSET(wlan_tx_classifier_t, port, 4);
WLAN_CHECK_OFFSET(wlan_tx_classifier_t, protocol, 6);
WLAN_CHECK_OFFSET(wlan_tx_classifier_t, userPriority, 8);
WLAN_CHECK_OFFSET(wlan_tx_classifier_t, classifierId, 12);

WLAN_CHECK_SIZE(wlan_rx_classifier_t, 24);
WLAN_CHECK_OFFSET(wlan_rx_classifier_t, TheirIPAddress, 4);
WLAN_CHECK_OFFSET(wlan_rx_classifier_t, OurRxPort, 8);
WLAN_CHECK_OFFSET(wlan_rx_classifier_t, TheirTxPort, 10);
WLAN_CHECK_OFFSET(wlan_rx_classifier_t, protocol, 12);
WLAN_CHECK_OFFSET(wlan_rx_classifier_t, userPriority, 16);
WLAN_CHECK_OFFSET(wlan_rx_classifier_t, classifierId, 20);

#ifdef __cplusplus
}
#endif

#endif /* WLAN_RECORDS_H */
