/* Client protocol of the connection manager: the records on the command socket and the
 * event socket, the command codes with their lengths, the result codes and event types.
 *
 * Both sockets are local stream sockets; every integer is in host byte order and each
 * record goes out in one write. The payload records are those of wlan_records.h.
 *
 * Plain C11 and C++. */
#ifndef WLAN_IPC_H
#define WLAN_IPC_H

#include "wlan_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Built-in socket paths; resolve them with wlan_path()/wlan_path_c() before use. */
#define WLAN_IPC_CMD_PATH "/tmp/wlan_ipc_cmd"
#define WLAN_IPC_EVENT_PATH "/tmp/wlan_ipc_event"

#define WLAN_IPC_MARKER 0x01u
#define WLAN_IPC_HEADER_SIZE 4
#define WLAN_IPC_MAX_PAYLOAD 1184
#define WLAN_IPC_MAX_REQUEST 1188 /* header + profile; also the server's read size */
#define WLAN_IPC_REPLY_HEADER_SIZE 8
#define WLAN_IPC_MAX_REPLY 1192
#define WLAN_IPC_EVENT_SIZE 296
#define WLAN_IPC_NAME_SIZE 64 /* client name: at most 63 characters, zero-terminated */

/* Header word of a request: bits 24-31 the marker 0x01, bits 16-23 the command code,
 * bits 0-15 the total length of the request (header included). The server takes only the
 * command code from it. */
static inline uint32_t wlan_ipc_header(uint32_t command, uint32_t length) {
    return (WLAN_IPC_MARKER << 24) | ((command & 0xFFu) << 16) | (length & 0xFFFFu);
}
static inline uint32_t wlan_ipc_header_marker(uint32_t header) { return header >> 24; }
static inline uint32_t wlan_ipc_header_command(uint32_t header) { return (header >> 16) & 0xFFu; }
static inline uint32_t wlan_ipc_header_length(uint32_t header) { return header & 0xFFFFu; }

/* The commands, one row each: X(code, NAME, total request length, total reply length).
 * A reply length of 0 means no reply is sent. "Subscribe Events" is meant for the event
 * socket, where it is never answered; on the command socket it gets an 8-byte reply with
 * result 7. The texts are in WlanMessageStrings. */
#define WLAN_IPC_COMMAND_TABLE(X)         \
    X(0, INITIALIZE_IPC, 68, 8)           \
    X(1, DEINITIALIZE_IPC, 4, 0)          \
    X(2, GLOBAL_WLAN_DISABLE, 8, 8)       \
    X(3, GET_PROFILE, 8, 1192)            \
    X(4, PROFILE, 1188, 8)                \
    X(5, SUBSCRIBE_EVENTS, 72, 8)         \
    X(6, SET_REGULATORY_DOMAIN, 12, 8)    \
    X(7, GET_WLAN_STATISTICS, 4, 368)     \
    X(8, SET_SYSLOG_LEVEL, 12, 8)         \
    X(9, START_SITE_SURVEY, 4, 8)         \
    X(10, STOP_SITE_SURVEY, 4, 8)         \
    X(11, USER_INTERFACE_ACTIVE, 8, 8)    \
    X(12, GET_MAC_ADDRESS, 4, 16)         \
    X(13, GET_VERSION, 4, 16)             \
    X(14, GET_TX_POWER, 4, 12)            \
    X(15, SHOW, 8, 36)                    \
    X(16, CRASH, 4, 0)                    \
    X(17, SHOW_REGULATORY, 8, 36)         \
    X(18, SET_CALL_ACTIVE, 8, 8)          \
    X(19, SET_VAD, 8, 8)                  \
    X(20, SET_RX_UNICAST, 8, 8)           \
    X(21, SET_TX_UNICAST, 8, 8)           \
    X(22, SET_RX_MULTICAST, 8, 8)         \
    X(23, SET_TX_MULTICAST, 8, 8)         \
    X(24, SET_CALL_BANDWIDTH, 60, 8)      \
    X(25, ADD_MULTICAST_FILTER, 12, 8)    \
    X(26, REMOVE_MULTICAST_FILTER, 12, 8) \
    X(27, ADD_TX_CLASSIFIER, 20, 8)       \
    X(28, REMOVE_TX_CLASSIFIER, 8, 8)     \
    X(29, ADD_RX_CLASSIFIER, 28, 8)       \
    X(30, REMOVE_RX_CLASSIFIER, 8, 8)     \
    X(31, WLAN_ACTIVE_TIMER, 12, 8)       \
    X(32, SET_WLAN_POWER_MODE, 8, 8)      \
    X(33, SET_PSM, 8, 8)                  \
    X(34, SET_IPV4_ADDRESS, 8, 8)         \
    X(35, GET_CURRENT_AP, 4, 288)         \
    X(36, ROAMKICK, 8, 8)                 \
    X(37, RECONNECT, 4, 8)                \
    X(38, ILLEGAL_COMMAND, 4, 8)

#define WLAN_IPC_ENUM_ROW(code, name, req, rep) WLAN_CMD_##name = code,
enum wlan_ipc_command { WLAN_IPC_COMMAND_TABLE(WLAN_IPC_ENUM_ROW) WLAN_IPC_NUM_COMMANDS };
#undef WLAN_IPC_ENUM_ROW

/* One row of the command table as data. */
typedef struct wlan_ipc_command_spec_t {
    int32_t code;
    uint16_t request_len; /* total, header included */
    uint16_t reply_len;   /* total, reply header included; 0: no reply */
} wlan_ipc_command_spec_t;

/* The command table, indexed by code (0-38). */
VEXA_API extern const wlan_ipc_command_spec_t wlan_ipc_commands[WLAN_IPC_NUM_COMMANDS];

/* The row of a command code, or null for a code outside 0-38. */
VEXA_API const wlan_ipc_command_spec_t* wlan_ipc_command_spec(int code);

/* Result codes; texts in WlanResultCodeString. */
enum wlan_result {
    WLAN_OK = 0,
    WLAN_ERR_NOT_INITIALIZED = 1,
    WLAN_ERR_NOT_SUBSCRIBED = 2,
    WLAN_ERR_EVENT_SOCKET_CLOSED = 3,
    WLAN_ERR_TOO_MANY_CLIENTS = 4,
    WLAN_ERR_NO_MORE_MULTICAST_FILTERS = 5,
    WLAN_ERR_MULTICAST_FILTER_NOT_FOUND = 6,
    WLAN_ERR_UNSUPPORTED_COMMAND = 7,
    WLAN_ERR_NO_NETWORK_SELECTED = 8,
    WLAN_ERR_NO_RESPONSE = 9,
    WLAN_ERR_INVALID_PROFILE = 10,
    WLAN_ERR_INVALID_CLASSIFIER = 11,
    WLAN_ERR_INVALID_POWER_MODE = 12,
    WLAN_ERR_NOT_ASSOCIATED = 13,
    WLAN_ERR_AP_NOT_FOUND = 14,
    WLAN_ERR_UNSUPPORTED_BAND = 15,
    WLAN_ERR_INVALID_USER_PRIORITY = 16,
    WLAN_ERR_RESERVED = 17, /* never sent: inside the daemon, "no 8-byte reply" */
    WLAN_NUM_RESULTS
};

/* Event types; texts in WlanEventStrings. */
enum wlan_event_type {
    WLAN_EVENT_PROFILE_SELECTED = 0,
    WLAN_EVENT_SIGNAL_STRENGTH = 1,
    WLAN_EVENT_STATE_CHANGED = 2,
    WLAN_EVENT_CALL_ADMISSION = 3,
    WLAN_EVENT_CONNECTION_FAIL = 4,
    WLAN_EVENT_ROAM = 5,
    WLAN_EVENT_DPM_STATE = 6,
    WLAN_NUM_EVENTS
};

/* Subscription mask: bit (1 << type) selects an event type. */
#define WLAN_EVENT_MASK(type) (1u << (type))
#define WLAN_EVENT_MASK_ALL ((1u << WLAN_NUM_EVENTS) - 1u)

/* Connection failure reasons of event 4; texts in ConnectionFailString. */
enum wlan_connection_fail {
    WLAN_FAIL_QOS = 0,
    WLAN_FAIL_SECURITY = 1,
    WLAN_FAIL_REGULATORY = 2,
    WLAN_FAIL_CONNECT = 3,
    WLAN_FAIL_ASSOCIATION = 4,
    WLAN_FAIL_AUTHENTICATION = 5
};

/* Request payloads that are not a record of wlan_records.h. */
typedef struct wlan_ipc_bandwidth_request_t {
    int32_t slot; /* bandwidth slot 0-17 */
    wlan_bandwidth_params_t params;
} wlan_ipc_bandwidth_request_t;

#define WLAN_NUM_BANDWIDTH_SLOTS 18

/* A MAC address in a request or reply: 6 bytes and 2 unused. */
typedef struct wlan_ipc_mac_t {
    uint8_t addr[WLAN_MAC_LEN];
    uint8_t unused[2];
} wlan_ipc_mac_t;

/* A request on the command socket, at most 1188 bytes; only header + payload length is sent. */
typedef struct wlan_ipc_message_t {
    uint32_t header; /* wlan_ipc_header(command, length) */
    union {
        uint8_t bytes[WLAN_IPC_MAX_PAYLOAD];
        char name[WLAN_IPC_NAME_SIZE]; /* 0 "Initialize IPC" */
        int32_t value;                 /* 2, 3, 11, 15, 18-23, 28, 30, 32, 33, 36 */
        int32_t values[2];             /* 6 (2.4 GHz, 5 GHz domain codes), 8 (daemon, driver level) */
        wlan_profile_t profile;        /* 4 "Profile" */
        char country[4];               /* 17: three characters and a zero */
        wlan_ipc_bandwidth_request_t bandwidth; /* 24 */
        wlan_ipc_mac_t mac;                     /* 25, 26 */
        wlan_tx_classifier_t tx_classifier;     /* 27 */
        wlan_rx_classifier_t rx_classifier;     /* 29 */
        wlan_timespec_t active_until;           /* 31: absolute CLOCK_REALTIME */
        uint32_t ipv4;                          /* 34: network byte order */
    } payload;
} wlan_ipc_message_t;

/* The reply to one request: 8 bytes, or the full length of the command's reply. */
typedef struct wlan_ipc_reply_t {
    int32_t command;
    int32_t result; /* enum wlan_result, an errno value, or a driver-adapter result */
    union {
        uint8_t bytes[WLAN_IPC_MAX_PAYLOAD];
        wlan_profile_t profile;  /* 3 */
        wlan_statistics_t stats; /* 7 */
        wlan_ipc_mac_t mac;      /* 12 */
        uint8_t version[8];      /* 13: the driver's version record */
        float txPower;           /* 14 */
        char fileName[28];       /* 15, 17: zero-terminated */
        wlan_ap_info_t ap;       /* 35 */
    } payload;
} wlan_ipc_reply_t;

#define WLAN_IPC_SHOW_NAME_SIZE 28

/* The one message a client writes on the event socket, 72 bytes. */
typedef struct wlan_subscribe_message_t {
    uint32_t header; /* WLAN_IPC_SUBSCRIBE_HEADER */
    uint32_t mask;   /* WLAN_EVENT_MASK(type) bits */
    char name[WLAN_IPC_NAME_SIZE];
} wlan_subscribe_message_t;

#define WLAN_IPC_SUBSCRIBE_HEADER 0x01050048u

/* Fields of each event type, after the type word. */
typedef struct wlan_event_profile_selected_t {
    int32_t profile;
    wlan_auth_status_t status;
} wlan_event_profile_selected_t;

typedef struct wlan_event_signal_t {
    int32_t bars;
    int32_t color; /* WlanBarColorString index */
} wlan_event_signal_t;

typedef struct wlan_event_connection_fail_t {
    int32_t reason; /* enum wlan_connection_fail */
    wlan_ap_info_t ap;
    int32_t profile;
    int32_t excessiveFailures;
} wlan_event_connection_fail_t;

/* One event, always 296 bytes; bytes a type does not use are zero. */
typedef struct wlan_ipc_event_t {
    int32_t type; /* enum wlan_event_type */
    union {
        uint8_t bytes[WLAN_IPC_EVENT_SIZE - 4];
        wlan_event_profile_selected_t profile_selected; /* 0 */
        wlan_event_signal_t signal;                     /* 1 */
        int32_t state;                                  /* 2: CellardStateString index */
        int32_t admission;                              /* 3: low byte is the result, 0 refused */
        wlan_event_connection_fail_t connection_fail;   /* 4 */
        wlan_ap_info_t roam_ap;                         /* 5 */
        int32_t dpm;                                    /* 6 */
    } u;
} wlan_ipc_event_t;

WLAN_CHECK_SIZE(wlan_ipc_mac_t, 8);
WLAN_CHECK_SIZE(wlan_ipc_bandwidth_request_t, 56);
WLAN_CHECK_SIZE(wlan_ipc_message_t, WLAN_IPC_MAX_REQUEST);
WLAN_CHECK_OFFSET(wlan_ipc_message_t, payload, 4);
WLAN_CHECK_SIZE(wlan_ipc_reply_t, WLAN_IPC_MAX_REPLY);
WLAN_CHECK_OFFSET(wlan_ipc_reply_t, result, 4);
WLAN_CHECK_OFFSET(wlan_ipc_reply_t, payload, 8);
WLAN_CHECK_SIZE(wlan_subscribe_message_t, 72);
WLAN_CHECK_OFFSET(wlan_subscribe_message_t, name, 8);
WLAN_CHECK_SIZE(wlan_event_profile_selected_t, 36);
WLAN_CHECK_SIZE(wlan_event_connection_fail_t, 292);
WLAN_CHECK_SIZE(wlan_ipc_event_t, WLAN_IPC_EVENT_SIZE);
WLAN_CHECK_OFFSET(wlan_ipc_event_t, u, 4);
WLAN_CHECK_OFFSET(wlan_ipc_event_t, u.profile_selected.status, 8);
WLAN_CHECK_OFFSET(wlan_ipc_event_t, u.signal.color, 8);
WLAN_CHECK_OFFSET(wlan_ipc_event_t, u.connection_fail.ap, 8);
WLAN_CHECK_OFFSET(wlan_ipc_event_t, u.connection_fail.profile, 288);
WLAN_CHECK_OFFSET(wlan_ipc_event_t, u.connection_fail.excessiveFailures, 292);
WLAN_CHECK_OFFSET(wlan_ipc_event_t, u.roam_ap, 4);
WLAN_STATIC_ASSERT(WLAN_IPC_NUM_COMMANDS == 39, "command codes are 0-38");
WLAN_STATIC_ASSERT(WLAN_NUM_RESULTS == 18, "result codes are 0-17");
WLAN_STATIC_ASSERT(WLAN_NUM_EVENTS == 7, "event types are 0-6");

#ifdef __cplusplus
}
#endif

#endif /* WLAN_IPC_H */
