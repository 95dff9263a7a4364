// The client and classifier records the context record holds: command and event
// clients with their request readers, and the stored Tx and Rx classifiers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "fd_server.h"
#include "wlan_ipc.h"

constexpr int CELLARD_NUM_CMD_CLIENTS = 20;
constexpr int CELLARD_NUM_EVENT_CLIENTS = 20;
constexpr int CELLARD_CLIENT_NAME_SIZE = 64;  // at most 63 characters, always terminated

// --- Framing ---------------------------------------------------------------------------

// A stream keeps no message boundaries, so each connection frames its own requests: the
// 4-byte header first, then exactly the rest of the total length in bits 0-15 of the
// header. A length that cannot be a request (below 4 or above 1188) is still taken off
// the stream, so that the next request starts where the peer put it; such a request is
// answered as one the daemon cannot take.
struct ipc_frame_reader_t {
    union {
        uint8_t buf[WLAN_IPC_MAX_REQUEST];  // the request so far; zero past `have`
        wlan_ipc_message_t msg;
    };
    uint32_t have;    // bytes of the current request in buf
    uint32_t length;  // total length once the header is in, else 0
    uint32_t skip;    // bytes of an oversized request still to throw away
};

constexpr int CELLARD_NUM_CLASSIFIERS = 18;  // classifier IDs 0-17

// Flags of a stored Rx classifier: which values are present (non-zero).
constexpr uint8_t RX_CLASSIFIER_VALID = 0x01;
constexpr uint8_t RX_CLASSIFIER_THEIR_ADDRESS = 0x02;
constexpr uint8_t RX_CLASSIFIER_OUR_ADDRESS = 0x04;
constexpr uint8_t RX_CLASSIFIER_THEIR_PORT = 0x08;
constexpr uint8_t RX_CLASSIFIER_OUR_PORT = 0x10;
constexpr uint8_t RX_CLASSIFIER_PROTOCOL = 0x40;

// One of rx_classifier[18], index = classifier ID.
struct rx_classifier_entry_t {
    uint32_t their_address;  // network byte order
    uint32_t our_address;    // network byte order
    uint16_t their_port;
    uint16_t our_port;
    uint8_t protocol;
    uint8_t flags;  // RX_CLASSIFIER_*
    uint8_t pad[2];
    int32_t user_priority;  // 802.1D user priority 0-7
};

// Bit 0 of a stored Tx classifier's flags: the driver accepted the entry.
constexpr uint32_t TX_CLASSIFIER_VALID = 0x01;

// One of tx_classifier[18], index = classifier ID.
struct tx_classifier_entry_t {
    uint32_t address;  // destination, network byte order
    uint16_t port;     // destination
    uint8_t protocol;  // 17 UDP, 6 TCP
    uint8_t pad;
    int32_t user_priority;
    uint32_t flags;  // TX_CLASSIFIER_VALID
};

constexpr int CELLARD_NUM_POWER_MODES = 7;  // PowerModeString 0 "Auto" ... 6 "Active"
constexpr int CELLARD_POWER_MODE_AUTO = 0;
constexpr int CELLARD_POWER_MODE_ACTIVE = 6;

// --- Client records ----------------------------------------------------------------------

// One command-client slot. The two built-in clients ("CLI", "Call State Behavior") have
// no descriptor and are never freed.
struct cmd_client_t {
    int in_use;
    int fd;  // -1 for the built-in clients and after closing
    char name[CELLARD_CLIENT_NAME_SIZE];
    int power_mode;           // PowerModeString index this client asks for; 0 when free
    fd_timer_t active_timer;  // "WLAN Active timer", on the command loop
    ipc_frame_reader_t rx;    // the request being read
    fd_timer_t hello_timer;   // closes a connection that has not sent command 0 in time
    int introduced;           // command 0 came
};

// How long a new command connection may take to introduce itself (command 0).
constexpr int CELLARD_HELLO_SECONDS = 5;

// One event-client slot.
struct event_client_t {
    int in_use;
    int event_fd;   // -1 after closing
    uint32_t mask;  // bit (1 << event type) for every type wanted; 0 until subscribed
    char name[CELLARD_CLIENT_NAME_SIZE];
    ipc_frame_reader_t rx;  // the subscription being read
};
