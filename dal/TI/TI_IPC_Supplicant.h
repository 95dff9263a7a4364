// The supplicant configuration channel. In supplicant mode the adapter forwards the
// sixteen operations that carry the network's identity and security settings to the
// supplicant daemon as one AF_UNIX datagram each, from /var/run/echo_client to
// /var/run/echo_server: a 4-byte command code in host byte order, then the operation's
// input bytes. The receiving side (the server socket, its callback and the delivery on
// the event thread) is offered here to the supplicant daemon.
//
// The datagrams carry credentials and keys, so the server socket is mode 0600, the
// server accepts datagrams only from its own effective uid (SCM_CREDENTIALS), and the
// sender sends only to a server socket that belongs to its own effective uid.
//
// The sender never waits for the supplicant daemon: a daemon that does not read (stopped,
// or blocked) fills its socket's queue, and one that is gone takes nothing. The channel keeps
// what the daemon is to have and delivers it when it reads again, from a thread of its own:
// the start message, then the latest value of each setting of the profile being set up, in
// the order sent, then the SSID that commits it. A new daemon on the server socket (one that
// took the path over) is found by that thread too, and gets the start message and the
// settings it lacks.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace wlan {
class WipedBuffer;
}

inline constexpr uint32_t kConfigCodeStart = 0x223458;
inline constexpr uint32_t kConfigCodeStop = 0x22345C;  // known to the receiver, never sent here
inline constexpr uint32_t kConfigCodeSsid = 0x222014;  // commits the profile
inline constexpr uint32_t kConfigCodeWepKey = 0x223404;
inline constexpr const char kConfigClientPath[] = "/var/run/echo_client";
inline constexpr const char kConfigServerPath[] = "/var/run/echo_server";
inline constexpr size_t kConfigMaxMessage = 4096;  // the receiver reads at most this much
// While datagrams wait the delivery thread tries again this often; otherwise it looks this
// often whether another daemon took the server socket.
inline constexpr int kConfigRetryMs = 50;
inline constexpr int kConfigWatchMs = 500;

// What the channel can tell its owner.
struct TI_SupplicantChannelState {
    uint32_t undelivered;  // datagrams (the start message too) the daemon has not received
    uint32_t lost;         // commits lost so far: the daemon that had taken one was replaced
};

// The sending channel of one adapter in supplicant mode.
class TI_IPC_Supplicant {
  public:
    // Opens the channel and sends the start message (code 0x223458, the interface name
    // and its NUL). Nothing happens for a null name.
    explicit TI_IPC_Supplicant(const char* interface_name);
    // Stops the delivery thread and removes the client socket path; the socket stays open.
    virtual ~TI_IPC_Supplicant();
    TI_IPC_Supplicant(const TI_IPC_Supplicant&) = delete;
    TI_IPC_Supplicant& operator=(const TI_IPC_Supplicant&) = delete;

    // Sends code + data as one datagram, after the start message when that has not been
    // delivered yet. Never waits. 0 when it went out or waits behind a daemon that has not
    // read its queue yet; -1 for code 0, a message that cannot be built, or when no daemon
    // takes it (the server socket missing, not ours, or not bound): the datagram is kept all
    // the same and delivered when a daemon is there.
    int Send(uint32_t code, const void* data, uint32_t length);
    // The adapter left the network: the profile committed last is no longer asked for, so a
    // commit still waiting is not delivered, and nothing of it is sent to a new daemon.
    void Withdraw();

    // The result of the first attempt to send the start message (0 or -1).
    int StartResult() const { return start_result_; }
    // True while the start message still has to be delivered.
    bool StartPending();
    TI_SupplicantChannelState State();
    // One round of the delivery thread: looks for a new daemon, then delivers what waits.
    void Deliver();

  private:
    struct Entry;
    struct Peer {
        bool connected = false;
        dev_t dev = 0;
        ino_t ino = 0;
        timespec ctime{};
    };
    enum class Outcome { Delivered, Busy, Absent };

    // Called with lock_ held.
    void NewProfileLocked();
    void FindPeerLocked();
    Outcome DeliverLocked();
    void Keep(uint32_t code, std::unique_ptr<wlan::WipedBuffer> msg, uint32_t slot);
    void Run();

    std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int start_result_ = 0;
    std::vector<uint8_t> start_message_;
    bool start_pending_ = false;  // the start message goes out before anything else
    // The profile being set up, then its commit once it came; the first delivered_ entries
    // reached the current daemon.
    std::vector<std::unique_ptr<Entry>> profile_;
    size_t delivered_ = 0;
    bool committed_ = false;
    uint32_t lost_ = 0;
    Peer peer_;
    bool ever_connected_ = false;
    bool reported_busy_ = false;
    std::thread thread_;
};

// Sets the server address, removes the client path, opens the client socket and binds
// it to the client path (a failed bind leaves it unbound; datagrams still go out).
void config_ipc_init();
// Sends one datagram to the server without waiting; the sendto result, or -1 when the
// server socket is missing or not owned by this process's effective uid, or its queue is full.
int ipc_send_tosuppl(const void* data, size_t length);

// ---- receiving side ----

// A configuration-message callback: the datagram's bytes and length (0 for an empty one).
typedef int (*config_ipc_callback_t)(const uint8_t* message, int length);

// The parameter record of ipc_RegisterConfigMessages: the callback is its second word.
struct config_ipc_params_t {
    uint32_t reserved0;
    config_ipc_callback_t callback;
    uint32_t reserved2;
};

// Removes /var/run/echo_server, opens the server socket and binds it there (mode 0600,
// credentials passed with every datagram); 0, or -1. Must run before ipc_Init: the
// event thread fixes the descriptors it watches when it starts.
int config_ipc_server_init();
// Remembers the callback of the record and the size; 0, or -1 for a null record.
int ipc_RegisterConfigMessages(const config_ipc_params_t* params, uint32_t size);
// The server socket, -1 while none is open.
int config_ipc_server_fd();
// Whether a callback was registered. Until then the event thread leaves the server's
// datagrams queued, so that what a sender sent at once after the bind is not lost.
bool config_ipc_registered();
// Reads one datagram from the server socket and hands it to the registered callback when
// it comes from this process's effective uid. 1 delivered, 0 dropped, -1 receive error.
// The buffer is wiped afterwards.
int config_ipc_receive(int fd, uint8_t* buffer, size_t capacity);
