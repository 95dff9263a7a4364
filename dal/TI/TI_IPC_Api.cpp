#include "TI_IPC_Api.h"

#include "wlan_util.h"

#include "TI_Immortal.h"

#include <poll.h>
#include <pthread.h>
#include <string.h>

#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "TI_IPC_Supplicant.h"

namespace {

std::atomic<int32_t> g_pid{0};

// Registrations of this process; an event is delivered only to the entry whose handle
// and type it carries, so nothing in a received record is ever called or dereferenced.
struct EventRegistry {
    std::mutex lock;
    std::vector<ipc_event_params_t> entries;
};

EventRegistry& registry() { return ti_immortal<EventRegistry>(); }

void registry_add(const ipc_event_params_t& p) {
    EventRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (auto& e : r.entries) {
        if (e.event_handle == p.event_handle && e.event_type == p.event_type) {
            e = p;
            return;
        }
    }
    r.entries.push_back(p);
}

void registry_remove(uint32_t handle, uint32_t type) {
    EventRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    std::erase_if(r.entries, [&](const ipc_event_params_t& e) {
        return e.event_handle == handle && e.event_type == type;
    });
}

bool registry_find(uint32_t handle, uint32_t type, ipc_event_params_t& out) {
    EventRegistry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    for (const auto& e : r.entries) {
        if (e.event_handle == handle && e.event_type == type) {
            out = e;
            return true;
        }
    }
    return false;
}

}  // namespace

int32_t ipc_ProcessId() { return g_pid.load(); }

int IPC_DeviceIoControl(const char* name, uint32_t code, const void* in, uint32_t in_size, void* out,
                        uint32_t out_size, uint32_t* bytes_returned) {
    // The presence of the buffers decides the direction, not their sizes.
    const uint32_t flags = (in != nullptr ? kIoctlFlagInput : 0) | (out != nullptr ? kIoctlFlagOutput : 0);
    TI_Transport& transport = ipc_Transport();
    if (!transport.HasRequestSocket()) {
        std::fputs("**Socket error**\n", stderr);
        return kIpcNoSocket;
    }

    wlan::WipedBuffer setget;
    void* data;
    uint32_t length;
    unsigned long number;
    if (in != nullptr && out != nullptr) {
        const uint32_t size = std::max({in_size, out_size, 8u});
        if (size > kIpcMaxSetGet) {
            std::fprintf(stderr, "Max. size for SET_GET ioctl - %u bytes (sizeIn=%u, sizeOut=%u)\n", 0xFFFFu,
                         in_size, out_size);
            return kIpcTooLarge;
        }
        if (!setget.allocate(size)) {
            std::fputs("IPC_DeviceIoControl: setget_buf is NULL\n", stderr);
            return kIpcTooLarge;
        }
        std::memcpy(setget.data(), in, in_size);
        data = setget.data();
        length = size;
        number = kIoctlSet;
    } else if (out != nullptr) {
        data = out;
        length = out_size;
        number = kIoctlGet;
    } else {
        data = const_cast<void*>(in);
        length = in_size;
        number = kIoctlSet;
    }

    ti_ioctl_request_t block;
    std::memset(&block, 0xFE, sizeof(block));
    block.code = code;
    block.flags = flags;
    block.length = length;
    block.data = 0;
    void* buffer = nullptr;
    if (length > sizeof(block.data))
        buffer = data;  // travels by address
    else if (in != nullptr)
        std::memcpy(&block.data, in, length);
    wlan::copy_field(block.name, sizeof(block.name), name);

    const int rc = transport.Ioctl(number, block, buffer);
    if (rc == 0) {
        uint32_t answered = in_size;
        if (out != nullptr) {
            answered = block.length;
            if (in != nullptr)
                std::memcpy(out, setget.data(), std::min({answered, out_size, length}));
            else if (length <= sizeof(block.data))
                std::memcpy(out, &block.data, std::min({answered, out_size, uint32_t(sizeof(block.data))}));
            // Longer answers the driver wrote straight into the caller's buffer.
        }
        if (bytes_returned != nullptr) *bytes_returned = answered;
    }
    return rc;
}

// ---- request interface ----

ipc_interface_t::ipc_interface_t() { ipc_Init(); }

const char* ipc_interface_t::Open(const char* name) {
    if (!ipc_Transport().OpenRequestSocket()) return nullptr;
    if (name == nullptr || *name == '\0') return nullptr;
    name_ = name;
    return name_;
}

void ipc_interface_t::Close() {
    ipc_Transport().CloseRequestSocket();
    name_ = nullptr;
}

int ipc_interface_t::Request(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                             uint32_t* bytes_returned) {
    if (name_ == nullptr) return kIpcNoInterface;
    return IPC_DeviceIoControl(name_, code, in, in_size, out, out_size, bytes_returned);
}

int ipc_interface_t::RegisterEvent(ipc_event_params_t* params) {
    if (name_ == nullptr) return kIpcNoInterface;
    return ipc_RegisterEvent(name_, params);
}

int ipc_interface_t::UnRegisterEvent(ipc_event_params_t* params) {
    if (name_ == nullptr) return kIpcNoInterface;
    return ipc_UnRegisterEvent(name_, params);
}

// ---- event registration ----

int ipc_RegisterEvent(const char* name, ipc_event_params_t* params) {
    if (params == nullptr) return -1;
    if (params->event_type == kIpcEventTypeLocalOnly) return 0;
    params->delivery_type = 0;
    params->process_id = g_pid.load();
    // The user parameter and the callback stay in the process: their words go out as 0.
    ipc_event_record_t wire{params->event_type, params->event_handle, params->process_id, 0, 0, 0};
    ipc_event_record_t answer{};
    uint32_t answered = 0;
    int rc = IPC_DeviceIoControl(name, kIpcCodeRegisterEvent, &wire, sizeof(wire), &answer, sizeof(answer),
                                 &answered);
    if (rc != 0) return rc;
    // Without the handle word the registration cannot be matched to its events.
    if (answered < offsetof(ipc_event_record_t, event_handle) + sizeof(answer.event_handle)) return -1;
    params->event_handle = answer.event_handle;
    registry_add(*params);
    return 0;
}

int ipc_UnRegisterEvent(const char* name, ipc_event_params_t* params) {
    if (params == nullptr) return -1;
    registry_remove(params->event_handle, params->event_type);
    uint32_t handle = params->event_handle;
    return IPC_DeviceIoControl(name, kIpcCodeUnregisterEvent, &handle, sizeof(handle), nullptr, 0, nullptr);
}

// ---- event thread ----

void _ipc_EventHandler(const uint8_t* message, int length) {
    if (message == nullptr || length <= kIpcEventRecordSize - 1) {
        std::fprintf(stderr, "\n---_ipc_EventHandler: ERROR event size - %x\n ", length);
        return;
    }
    ipc_event_record_t rec;
    std::memcpy(&rec, message, sizeof(rec));
    ipc_event_params_t params;
    if (!registry_find(rec.event_handle, rec.event_type, params) || params.event_callback == nullptr) {
        std::fprintf(stderr, "---_ipc_EventHandler: event %u with handle %u not registered\n", rec.event_type,
                     rec.event_handle);
        return;
    }
    // The length word is the driver's claim; never read past what arrived.
    uint32_t data_len = 0;
    const uint8_t* data = message + std::min(length, kIpcEventDataOffset);
    if (length >= kIpcEventDataOffset) {
        std::memcpy(&data_len, message + kIpcEventRecordSize, sizeof(data_len));
        data_len = std::min(data_len, uint32_t(length - kIpcEventDataOffset));
    }
    if (data_len < params.event_min_data) {
        std::fprintf(stderr, "---_ipc_EventHandler: event %u carries %u data bytes, %u needed\n",
                     rec.event_type, data_len, params.event_min_data);
        return;
    }
    ipc_event_message_t event{params, data_len, data};
    params.event_callback(&event, length);
}

namespace {

// How long the event thread waits before it tries again to reach an event channel that
// ended (the simulated radio restarting).
constexpr int kReconnectMs = 1000;
constexpr int kRegistrationPollMs = 20;

// The configuration socket the event thread serves, fixed when the thread is created: a
// configuration socket opened later is not served.
int g_thread_config_fd = -1;

struct ChannelHook {
    std::mutex lock;
    ipc_channel_hook_t hook = nullptr;
    void* user = nullptr;
};

ChannelHook& channel_hook() { return ti_immortal<ChannelHook>(); }

// The event thread hands a message over only with this lock held and deliveries open, so
// that ipc_StopEvents, once it holds the lock, knows that no callback runs.
struct Deliveries {
    std::mutex lock;
    std::condition_variable never;  // the stopped thread's wait: nothing signals it
    bool stopped = false;
};

Deliveries& deliveries() { return ti_immortal<Deliveries>(); }

// Takes the lock for one hand-over. Once deliveries ended the thread waits here for good,
// holding nothing: it does not end either, since a thread that ends while the process exits
// leaves its per-thread OpenSSL state behind OpenSSL's own clean-up, never freed.
void open_delivery(std::unique_lock<std::mutex>& guard) {
    guard = std::unique_lock<std::mutex>(deliveries().lock);
    while (deliveries().stopped) deliveries().never.wait(guard);
}

void tell_channel(int up) {
    ipc_channel_hook_t hook;
    void* user;
    {
        std::lock_guard<std::mutex> guard(channel_hook().lock);
        hook = channel_hook().hook;
        user = channel_hook().user;
    }
    if (hook != nullptr) hook(up, user);
}

// Runs on the transport it was started with: the one its creator opened the events on.
void* ipc_event_thread(void* arg) {
    TI_Transport& transport = *static_cast<TI_Transport*>(arg);
    std::vector<uint8_t> buffer(kIpcEventBufferSize);
    const int config_fd = g_thread_config_fd;
    bool lost = false;  // the channel ended and has not been opened again
    for (;;) {
        int event_fd = transport.EventDescriptor();
        if (event_fd < 0) {
            event_fd = transport.OpenEventSocket();
            if (event_fd >= 0 && lost) {
                lost = false;
                std::unique_lock<std::mutex> delivery;
                open_delivery(delivery);
                tell_channel(1);
            }
        }
        // The configuration datagrams wait in their socket until a callback takes them;
        // until then the thread looks again every kRegistrationPollMs.
        const bool take_config = config_fd >= 0 && config_ipc_registered();
        pollfd fds[2] = {{event_fd, POLLIN, 0}, {take_config ? config_fd : -1, POLLIN, 0}};
        const int timeout = config_fd >= 0 && !take_config ? kRegistrationPollMs
                            : event_fd < 0                 ? kReconnectMs
                                                           : -1;
        int r = ::poll(fds, 2, timeout);
        if (r <= 0) continue;
        std::unique_lock<std::mutex> delivery;
        open_delivery(delivery);
        if (event_fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            ssize_t n = transport.ReceiveEvent(buffer.data(), buffer.size());
            if (n == kEventClosed) {
                lost = true;
                tell_channel(0);
                continue;
            }
            if (n == kEventDropped) continue;
            if (n <= 0)
                std::perror("_ipc_EventThread");
            else
                _ipc_EventHandler(buffer.data(), static_cast<int>(n));
        } else if (take_config && (fds[1].revents & POLLIN) != 0) {
            config_ipc_receive(config_fd, buffer.data(), buffer.size());
        } else {
            std::fprintf(stderr, " ---_ipc_EventThread() cu not a socket: %x \n", config_fd);
        }
    }
    return nullptr;
}

}  // namespace

int rtnl_open() {
    g_pid.store(static_cast<int32_t>(::getpid()));
    return ipc_Transport().OpenEventSocket();
}

int ipc_CreateInterface() {
    TI_Transport& transport = ipc_Transport();
    if (rtnl_open() < 0) {
        std::printf("\nCan't initialize rtnetlink socket\n");
        return -1;
    }
    g_thread_config_fd = config_ipc_server_fd();
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, ipc_event_thread, &transport);
    if (rc != 0) {
        std::printf("---ipc_CreateInterface() - ERROR code from pthread_create() is %d\n", rc);
        return 0;
    }
    pthread_detach(thread);
    return 0;
}

int ipc_Init() {
    static std::mutex lock;
    static int created = 0;
    std::lock_guard<std::mutex> guard(lock);
    if (created++ > 0) return 0;
    return ipc_CreateInterface();
}

void ipc_StopEvents() {
    std::lock_guard<std::mutex> guard(deliveries().lock);
    deliveries().stopped = true;
}

void ipc_SetChannelHook(ipc_channel_hook_t hook, void* user) {
    std::lock_guard<std::mutex> guard(channel_hook().lock);
    channel_hook().hook = hook;
    channel_hook().user = user;
}
