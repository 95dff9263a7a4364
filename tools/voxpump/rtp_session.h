// One media session of voxpump: its settings from the quoted session string, its send
// schedule and the accounting of what it sends and receives (totals, run histograms, the
// trace of one character per event) and the report printed at the end.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "fd_server.h"

namespace voxpump {

constexpr int kMaxSessions = 4;
constexpr int kMaxWords = 10;
constexpr size_t kBufferSize = 32012;  // the largest datagram a session may send
constexpr int kVoicePriority = 6;
constexpr int kRunSlots = 11;  // slot n counts runs of n events, slot 10 runs of 10 or more

// Kinds of event, in the order of the totals and histograms.
enum EventKind { kReceived, kSent, kDropped, kLate, kEventKinds };

struct rtp_session_t {
    fd_timer_t timer;  // first, so that the timer callback finds its session
    int rate;
    struct timespec interval;
    uint16_t length;
    uint32_t destination;  // network order
    uint16_t port;
    int vad;
    int user_priority;
    int classifier_id;
    int socket;
    FILE* output;
    bool own_output;  // output is a file opened by -f
    int marker_count;
    char last_event;
    int run;
    int started;
    struct timespec next_mark;
    uint16_t send_sequence;
    uint16_t expected_sequence;
    int totals[kEventKinds];
    int runs[kEventKinds][kRunSlots];
};

enum ParseResult { kParsed, kParseUsage, kParseHelp, kParseNoFile };

// Fills *s from one session string (index = the session's number). kParseNoFile leaves
// the system's error in errno; the other failures ask for the usage text.
ParseResult parse_session(rtp_session_t* s, int index, const char* text);

// The usage text on standard output.
void print_usage();

// Sum over the voice sessions: datagrams per second (R) and bits per second (B); the
// mean datagram size asked for is B / (R * 8).
struct VoiceBandwidth {
    int rate;
    int bits;
    int size() const { return rate > 0 ? bits / (rate * 8) : 0; }
};
VoiceBandwidth voice_bandwidth(const rtp_session_t* sessions, int count);

// The fixed RTP header of every datagram, sequence number 0 (12 bytes at buf).
void write_header(uint8_t* buf);

// One event: counted (once the session started), written to the trace, and the
// one-second mark when it is due.
void record_event(rtp_session_t* s, char c);

// The receive accounting of one datagram: its sequence number against the one expected.
// Datagrams too short to carry a sequence number are ignored.
void account_datagram(rtp_session_t* s, const uint8_t* data, size_t length);

void print_report(const rtp_session_t* s);

}  // namespace voxpump
