// Wire format between the driver adapter and the simulated radio `tiwlan-sim`.
//
// When TIWLAN_SIM names a directory, the adapter's transport does not issue ioctls on
// tiwlan0 nor read the netlink socket; it talks to the simulated radio over AF_UNIX
// SOCK_SEQPACKET sockets in that directory (one message per request, reply or event).
// Every word is in host byte order (little-endian on every build we ship), fixed width,
// and the records have the same size and offsets on x86_64 and 32-bit ARM.
//
// Requests carry their data bytes, never addresses: a request message is
// request_hdr_t followed by in_len input bytes; the reply is reply_hdr_t
// followed by out_len output bytes (never more than the request's out_len).
// in_len and out_len are what the request block gives the driver:
//   set (flags 2):      in_len = the data length, out_len = 0;
//   get (flags 1):      in_len = 0, out_len = the caller's buffer size;
//   set-get (flags 3):  in_len = out_len = the combined buffer (the larger of the two
//                       sizes, at least 8 bytes; the input first, zero-filled after it);
//   no data (flags 0):  both 0.
// A reply's out_len is the length the driver answers (the length it writes back into
// the request block). An answer that does not fit the request's out_len (a list larger
// than the caller's buffer) is replied as result kResultTooLong with out_len 4 and one
// u32, the length the whole answer needs; the adapter then asks again with a larger
// buffer. A BSS list asked for with the largest buffer (kMaxRequestData) that still does
// not fit is answered with as much of it as that buffer holds, its count unchanged.
//
// The event connection sends one event_hello_t after connecting and then receives
// one message per driver event, byte for byte the netlink event message: the 24-byte
// registration record as it was registered (event_record_t), the 4-byte data length,
// then the data. The simulator routes an event to every event connection whose pid
// registered that event type (the record's pid word).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tisim {

// Socket names inside $TIWLAN_SIM.
inline constexpr const char kEnvVar[] = "TIWLAN_SIM";
inline constexpr const char kDriverSock[] = "driver.sock";
inline constexpr const char kEventsSock[] = "events.sock";
inline constexpr const char kControlSock[] = "control.sock";

inline constexpr uint32_t kRequestMagic = 0x54495731;  // "TIW1"
inline constexpr uint32_t kEventMagic = 0x54495745;    // "TIWE"

// Request flags, the same bits as the driver request block.
inline constexpr uint32_t kFlagOutput = 0x1;  // the request expects output data
inline constexpr uint32_t kFlagInput = 0x2;   // the request carries input data

// Event registration and removal travel as ordinary requests.
inline constexpr uint32_t kCodeRegisterEvent = 0x22382C;    // in: 24-byte record, out: 24-byte record
inline constexpr uint32_t kCodeUnregisterEvent = 0x223830;  // in: 4-byte event handle

// Reply result of an answer that needs more room than the request offered (-E2BIG).
inline constexpr int32_t kResultTooLong = -7;

// Largest data of one request (the set-get limit of the driver request path) and the
// largest event message the adapter reads.
inline constexpr uint32_t kMaxRequestData = 0xFFFE;
inline constexpr uint32_t kMaxEventMessage = 4096;

struct request_hdr_t {
    uint32_t magic;  // kRequestMagic
    uint32_t code;   // driver command code
    uint32_t flags;  // kFlagInput | kFlagOutput
    uint32_t in_len;
    uint32_t out_len;
    int32_t pid;  // requesting process
};
static_assert(sizeof(request_hdr_t) == 24);
static_assert(offsetof(request_hdr_t, code) == 4);
static_assert(offsetof(request_hdr_t, flags) == 8);
static_assert(offsetof(request_hdr_t, in_len) == 12);
static_assert(offsetof(request_hdr_t, out_len) == 16);
static_assert(offsetof(request_hdr_t, pid) == 20);

struct reply_hdr_t {
    int32_t result;    // 0 on success, else the driver's refusal (negative errno style)
    uint32_t out_len;  // bytes of output that follow
};
static_assert(sizeof(reply_hdr_t) == 8);
static_assert(offsetof(reply_hdr_t, out_len) == 4);

struct event_hello_t {
    uint32_t magic;  // kEventMagic
    int32_t pid;     // events registered with this pid come to this connection
};
static_assert(sizeof(event_hello_t) == 8);
static_assert(offsetof(event_hello_t, pid) == 4);

// The event registration record as it crosses to the driver and back. The last two
// words are opaque to the driver; the adapter never trusts them on the way back.
struct event_record_t {
    uint32_t event_type;     // the driver's event number
    uint32_t event_handle;   // assigned by the driver at registration
    int32_t pid;             // registering process
    uint32_t delivery_type;  // always 0
    uint32_t user_param;     // opaque word
    uint32_t callback;       // opaque word
};
static_assert(sizeof(event_record_t) == 24);
static_assert(offsetof(event_record_t, event_handle) == 4);
static_assert(offsetof(event_record_t, pid) == 8);
static_assert(offsetof(event_record_t, delivery_type) == 12);
static_assert(offsetof(event_record_t, user_param) == 16);
static_assert(offsetof(event_record_t, callback) == 20);

// Head of one event message; event data of data_len bytes follows.
struct event_msg_hdr_t {
    event_record_t record;
    uint32_t data_len;
};
static_assert(sizeof(event_msg_hdr_t) == 28);
static_assert(offsetof(event_msg_hdr_t, data_len) == 24);

}  // namespace tisim
