// The seam under the driver request path: the common front (TI_IPC_Api) fills the
// 32-byte request block and keeps the copying rules; a transport carries the block to the
// driver and brings its driver events back. Two transports exist: the real one (private
// ioctl on a datagram socket naming the interface, events from netlink) and the simulated
// radio's (AF_UNIX sockets in $TIWLAN_SIM). Nothing above the seam knows which one runs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// The driver request block. The front fills it with 0xFE, then the fields below.
struct ti_ioctl_request_t {
    char name[16];    // interface name, not terminated when it has 16 characters or more
    uint32_t code;    // driver command code
    uint32_t flags;   // kIoctlFlagInput | kIoctlFlagOutput
    uint32_t length;  // data length; the driver writes the answered length back here
    uint32_t data;    // the data itself (at most 4 bytes), else the buffer's address, else 0
};
static_assert(sizeof(ti_ioctl_request_t) == 32);
static_assert(offsetof(ti_ioctl_request_t, code) == 16);
static_assert(offsetof(ti_ioctl_request_t, flags) == 20);
static_assert(offsetof(ti_ioctl_request_t, length) == 24);
static_assert(offsetof(ti_ioctl_request_t, data) == 28);

inline constexpr uint32_t kIoctlFlagOutput = 0x1;
inline constexpr uint32_t kIoctlFlagInput = 0x2;
inline constexpr unsigned long kIoctlSet = 0x89F0;  // SIOCDEVPRIVATE: set, set-get, no data
inline constexpr unsigned long kIoctlGet = 0x89F1;  // SIOCDEVPRIVATE + 1: get only

// Largest event message read from the driver.
inline constexpr size_t kIpcEventBufferSize = 4096;

// Results of TI_Transport::ReceiveEvent besides a message length.
inline constexpr ssize_t kEventDropped = -2;  // read and thrown away (not from the driver)
inline constexpr ssize_t kEventClosed = -3;   // the event channel ended

class TI_Transport {
  public:
    virtual ~TI_Transport() = default;

    // Opens the process's request socket, replacing an earlier one; false on failure.
    virtual bool OpenRequestSocket() = 0;
    virtual void CloseRequestSocket() = 0;
    virtual bool HasRequestSocket() = 0;

    // One driver request. `buffer` is the data buffer that the block's length describes
    // when the data does not travel inside the block (length above 4), else null: the
    // driver reads input from it and writes longer answers into it. The driver's answer
    // comes back in the block: the answered length, and answers of at most 4 bytes in
    // the data word. Result: 0, or the driver's refusal (-1 with errno for a system error).
    virtual int Ioctl(unsigned long number, ti_ioctl_request_t& block, void* buffer) = 0;

    // Opens the driver-event channel; the descriptor to wait on, or -1.
    virtual int OpenEventSocket() = 0;
    // The current event descriptor, -1 when none is open.
    virtual int EventDescriptor() = 0;
    // Reads one event message (at most `capacity` bytes, the rest of a longer one is
    // discarded) without blocking. The message length, kEventDropped for a message that
    // did not come from the driver, kEventClosed when the channel ended (the descriptor is
    // then closed), or -1 with errno.
    virtual ssize_t ReceiveEvent(uint8_t* buffer, size_t capacity) = 0;
};

// The transport of this process: the one installed by ipc_SetTransport, else the
// simulated radio's when TIWLAN_SIM names a directory, else the real driver's. Chosen
// once, at first use. The simulated radio's directory is taken only from the process's
// own user and only when group and others cannot write to it: another's directory, or a
// shared one, would let an inherited environment hand the driver's traffic (keys
// included) to someone else's sockets. Any other TIWLAN_SIM gives a transport that
// refuses every request (EACCES), whatever program opens it.
TI_Transport& ipc_Transport();

// Why this process's transport refuses every request, or null when it serves; makes the
// choice when none is made yet. Valid until ipc_SetTransport. The daemons stop with it.
const char* ipc_TransportRefusal();

// Why a TIWLAN_SIM directory must not be used (the line the daemons log), or "" when it
// may be.
std::string TI_SimDirectoryRefusal(const char* directory);

// Installs a transport before first use (tests put a recording transport under the
// adapter this way). The caller keeps ownership; it must outlive every request. A null
// transport makes the next use choose again.
void ipc_SetTransport(TI_Transport* transport);

// One deadline for every later request of the process (milliseconds on the monotonic
// clock; 0: none): a request waits for its reply no longer than the deadline allows, and
// one made after it fails at once (ETIMEDOUT). Set when the process is ending, so that a
// driver that no longer answers cannot hold up its clean-up.
void ipc_SetRequestDeadline(int64_t deadline_ms);
int64_t ipc_RequestDeadline();

// The same from a signal handler (async-signal-safe): the deadline becomes `budget_ms`
// from the moment a request next looks, and a request already waiting for its reply looks
// within a tenth of a second. Nothing when a deadline is set already.
void ipc_LimitRequestsSoon(int budget_ms);

// The deadline in force, after taking in a budget asked for by ipc_LimitRequestsSoon.
int64_t ipc_CurrentRequestDeadline(int64_t now_ms);

std::unique_ptr<TI_Transport> TI_CreateLinuxTransport();
std::unique_ptr<TI_Transport> TI_CreateSimTransport(const char* directory);
