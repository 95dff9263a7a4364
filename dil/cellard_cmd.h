// What each client command does to the daemon. For now: the stored classifier records
// and the power-mode request that start-up makes for the "CLI" client.
#pragma once

#include <stdint.h>

struct cellard_ctx_t;
struct cmd_client_t;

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

// The power mode a client asks for: 12 ("Invalid power mode") outside 0-6, else 0 after
// storing it and recomputing the mode in force, the highest of all clients in use.
// Called with the context mutex held.
int set_client_power_mode(cellard_ctx_t* ctx, cmd_client_t* client, int mode);
