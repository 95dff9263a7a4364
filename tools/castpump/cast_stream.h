// The multicast stream of castpump: the command line, the group's MAC address, the
// numbered datagram and the receiver's accounting and report.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

namespace castpump {

constexpr size_t kDatagramSize = 176;
constexpr int kGapSlots = 9;  // gaps of 1-8 missing datagrams, and 9 or more

enum class Mode { kSend, kReceive };

struct Arguments {
    Mode mode;
    char group[16];          // dotted quad, zero-terminated
    uint32_t group_address;  // network order
    uint16_t port;
};

enum class ParseResult { kParsed, kHelp, kUsageShort, kUsageFull };

ParseResult parse_arguments(int argc, char** argv, Arguments* out);

// The usage line, and with full the example line too.
void print_usage(bool full);

// 01:00:5E and the low 23 bits of the group (network order in, six bytes out).
void derive_group_mac(uint32_t group_address, uint8_t mac[6]);

// The number a datagram carries in bytes 4-7, in host order.
void put_number(uint8_t* datagram, uint32_t n);
uint32_t get_number(const uint8_t* datagram);

struct Receiver {
    int received;
    int dropped;
    int late;
    int processed;
    int gaps[kGapSlots];
    uint32_t last;
    uint32_t before_last;
};

// One datagram numbered n: its characters go to out.
void account(Receiver* r, uint32_t n, FILE* out);

void print_receive_report(const Receiver& r, FILE* out);

}  // namespace castpump
