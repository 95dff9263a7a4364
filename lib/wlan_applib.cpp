// The client calls of the connection manager's protocol: one instance per process with a
// command channel, an event channel, the callbacks and the event thread.
#include "wlan_applib.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "fd_ipc.h"
#include "lib_sitesurvey.h"
#include "wlan_ipc.h"
#include "wlan_log.h"
#include "wlan_platform.h"
#include "wlan_strings.h"

namespace {

constexpr int kRetryPauseMs = 1000;  // the event thread's pause after a failed read

// Stops one event thread: its end of a pipe becomes readable, or the thread itself set the
// flag (wlanAPI_deinit called from one of its callbacks).
struct event_thread_ctl {
    int pipe_fd[2] = {-1, -1};
    std::atomic<bool> stop{false};
    ~event_thread_ctl() {
        for (int fd : pipe_fd)
            if (fd >= 0) close(fd);
    }
};

// The client instance of the process.
struct client_instance {
    char name[WLAN_IPC_NAME_SIZE] = {};
    std::atomic<uint32_t> module_mask{0};
    std::atomic<int> response_timeout_ms{WLAN_API_RESPONSE_TIMEOUT_MS};

    // Serialises requests; the command channel is used only with it held.
    pthread_mutex_t request_mutex = PTHREAD_MUTEX_INITIALIZER;
    fd_ipc_t cmd = FD_IPC_INITIALIZER;

    // Guards the event channel, the callbacks and the mask; never held while waiting for
    // an event or while a callback runs.
    std::mutex event_lock;
    fd_ipc_t event = FD_IPC_INITIALIZER;
    wlan_event_callbacks_t callbacks = {};
    uint32_t event_mask = 0;

    // Guards the event thread's start and stop.
    std::mutex thread_lock;
    std::shared_ptr<event_thread_ctl> thread_ctl;
    pthread_t thread = {};
};

constinit client_instance g;

bool debug_on() { return (__module_mask__ & g.module_mask.load()) != 0; }

void copy_name(char (&dst)[WLAN_IPC_NAME_SIZE], const char* src) {
    memset(dst, 0, sizeof(dst));
    if (src != nullptr) strncpy(dst, src, sizeof(dst) - 1);
}

struct request_guard {
    request_guard() { pthread_mutex_lock(&g.request_mutex); }
    ~request_guard() { pthread_mutex_unlock(&g.request_mutex); }
    request_guard(const request_guard&) = delete;
    request_guard& operator=(const request_guard&) = delete;
};

// Requests and replies may carry a profile with its credentials: wiped when done with.
struct wiped_exchange {
    wlan_ipc_message_t msg;
    wlan_ipc_reply_t reply;
    wiped_exchange() {
        memset(&msg, 0, sizeof(msg));
        memset(&reply, 0, sizeof(reply));
    }
    ~wiped_exchange() {
        explicit_bzero(&msg, sizeof(msg));
        explicit_bzero(&reply, sizeof(reply));
    }
};

// The connection ended, or nothing came in time: the reply to this request will never be
// read, and the caller hears "No IPC command Response".
bool reply_lost(int rc) { return rc == ECONNRESET || rc == ETIMEDOUT; }

long elapsed_ms(const struct timespec& start) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

// Reads one whole reply: the 8-byte header, then the payload the replying command has.
int read_reply(fd_ipc_t* ch, wlan_ipc_reply_t* reply, int* got) {
    const int timeout = g.response_timeout_ms.load();
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int n = 0;
    int rc = fd_ipc_read_exact(ch, reply, WLAN_IPC_REPLY_HEADER_SIZE, timeout, -1, &n);
    *got = n;
    if (rc != 0) return rc;
    const wlan_ipc_command_spec_t* spec = wlan_ipc_command_spec(reply->command);
    size_t total = spec != nullptr && spec->reply_len > WLAN_IPC_REPLY_HEADER_SIZE
                       ? spec->reply_len
                       : WLAN_IPC_REPLY_HEADER_SIZE;
    if (total == WLAN_IPC_REPLY_HEADER_SIZE) return 0;
    long left = timeout - elapsed_ms(start);
    rc = fd_ipc_read_exact(ch, reinterpret_cast<uint8_t*>(reply) + WLAN_IPC_REPLY_HEADER_SIZE,
                           total - WLAN_IPC_REPLY_HEADER_SIZE, left > 0 ? int(left) : 0, -1, &n);
    *got += n;
    return rc;
}

// A command the daemon answers by stopping: its end of the connection is the answer, and
// the result that of connecting again.
int await_shutdown(fd_ipc_t* ch, wlan_ipc_reply_t* reply) {
    int got = 0;
    int rc = fd_ipc_read_exact(ch, reply, WLAN_IPC_REPLY_HEADER_SIZE, g.response_timeout_ms.load(), -1, &got);
    if (rc == 0) return reply->result;
    if (rc == ETIMEDOUT) return WLAN_ERR_NO_RESPONSE;
    return fd_ipc_connect(ch);
}

// One request and its reply on a command channel, with the request mutex held. reconnect:
// a write that fails repairs the channel (and introduces the client again) first; the
// Initialize exchange inside such a repair uses the channel as it is.
int exchange_locked(fd_ipc_t* ch, wlan_ipc_message_t* msg, wlan_ipc_reply_t* reply, bool reconnect) {
    const int code = int(wlan_ipc_header_command(msg->header));
    const size_t length = wlan_ipc_header_length(msg->header);
    int rc = reconnect ? fd_ipc_write(ch, msg, length, nullptr) : fd_ipc_write_once(ch, msg, length, nullptr);
    if (rc != 0) {
        WLAN_LOG(LOG_ERR, "unable to send message to cellard: %d", rc);
        return rc;
    }
    if (debug_on()) WLAN_LOG(LOG_DEBUG, "Sent %s(%d) command to cellard", ES_WlanMessageStrings(code), code);
    reply->result = WLAN_ERR_NO_RESPONSE;
    const wlan_ipc_command_spec_t* spec = wlan_ipc_command_spec(code);
    if (spec != nullptr && spec->reply_len == 0) return await_shutdown(ch, reply);
    int got = 0;
    rc = read_reply(ch, reply, &got);
    if (rc != 0) {
        WLAN_LOG(LOG_ERR, "Received error while trying to get response from cellard: %d", rc);
        return reply_lost(rc) ? WLAN_ERR_NO_RESPONSE : rc;
    }
    if (reply->command != code)
        WLAN_LOG(LOG_ERR, "Response does not contain expected msgType, got %d, response is %d bytes long",
                 reply->command, got);
    const int result = reply->result;
    if (result >= 0 && result < WLAN_NUM_RESULTS && debug_on())
        WLAN_LOG(LOG_DEBUG, "Received response %d - %s of length: %d", result,
                 ES_WlanResultCodeString(result), got);
    if (result != 0)
        WLAN_LOG(LOG_ERR, "command: %s(%d) response length:%d completed with error: %d\n",
                 ES_WlanMessageStrings(code), code, got, result);
    return result;
}

// Builds the request of a command (its total length from the command table) with the
// given payload, exchanges it and copies out_len bytes of the reply payload into out (in
// every case: meaningful only when the result is 0).
int send_command(int code, const void* payload, size_t payload_len, void* out = nullptr, size_t out_len = 0,
                 wlan_ipc_reply_t* whole_reply = nullptr) {
    const wlan_ipc_command_spec_t* spec = wlan_ipc_command_spec(code);
    if (spec == nullptr || payload_len != size_t(spec->request_len - WLAN_IPC_HEADER_SIZE)) return EINVAL;
    wiped_exchange x;
    x.msg.header = wlan_ipc_header(uint32_t(code), spec->request_len);
    if (payload_len != 0) memcpy(x.msg.payload.bytes, payload, payload_len);
    int rc;
    {
        request_guard lock;
        rc = exchange_locked(&g.cmd, &x.msg, &x.reply, true);
    }
    if (out != nullptr) memcpy(out, x.reply.payload.bytes, out_len);
    if (whole_reply != nullptr) *whole_reply = x.reply;
    return rc;
}

int send_int(int code, int32_t value) { return send_command(code, &value, sizeof(value)); }

// on_connect of the command channel: "Initialize IPC" with the client's name, before any
// other request goes out on a new connection. Runs with the request mutex held.
int send_initialize(fd_ipc_t* ch) {
    wiped_exchange x;
    x.msg.header =
        wlan_ipc_header(WLAN_CMD_INITIALIZE_IPC, wlan_ipc_commands[WLAN_CMD_INITIALIZE_IPC].request_len);
    memcpy(x.msg.payload.name, g.name, sizeof(x.msg.payload.name) - 1);
    int rc = exchange_locked(ch, &x.msg, &x.reply, false);
    // A connection the daemon did not take (no client slot) is dropped, so that the next
    // request introduces the client again instead of talking on it.
    if (rc != 0) fd_ipc_close(ch);
    return rc;
}

// on_connect of the event channel: the subscription, nothing when the mask is 0. Runs
// with the event lock held.
int send_subscription(fd_ipc_t* ch) {
    if (g.event_mask == 0) return 0;
    wlan_subscribe_message_t sub;
    memset(&sub, 0, sizeof(sub));
    sub.header = WLAN_IPC_SUBSCRIBE_HEADER;
    sub.mask = g.event_mask;
    memcpy(sub.name, g.name, sizeof(sub.name) - 1);
    return fd_ipc_write_once(ch, &sub, sizeof(sub), nullptr);
}

uint32_t mask_of(const wlan_event_callbacks_t& cb) {
    const void* slots[WLAN_NUM_EVENTS] = {
        reinterpret_cast<const void*>(cb.profile_selected), reinterpret_cast<const void*>(cb.signal_strength),
        reinterpret_cast<const void*>(cb.state_changed),    reinterpret_cast<const void*>(cb.call_admission),
        reinterpret_cast<const void*>(cb.connection_fail),  reinterpret_cast<const void*>(cb.roam),
        reinterpret_cast<const void*>(cb.dpm_request),
    };
    uint32_t mask = 0;
    for (int type = 0; type < WLAN_NUM_EVENTS; ++type)
        if (slots[type] != nullptr) mask |= WLAN_EVENT_MASK(type);
    return mask;
}

// ---- events ---------------------------------------------------------------------------

// Each type's callback with its arguments taken from the record.
using dispatch_fn = void (*)(const wlan_event_callbacks_t&, wlan_ipc_event_t&);
constexpr dispatch_fn kDispatch[WLAN_NUM_EVENTS] = {
    [](const wlan_event_callbacks_t& cb, wlan_ipc_event_t& ev) {
        if (cb.profile_selected)
            cb.profile_selected(ev.u.profile_selected.profile, &ev.u.profile_selected.status);
    },
    [](const wlan_event_callbacks_t& cb, wlan_ipc_event_t& ev) {
        if (cb.signal_strength) cb.signal_strength(ev.u.signal.bars, ev.u.signal.color);
    },
    [](const wlan_event_callbacks_t& cb, wlan_ipc_event_t& ev) {
        if (cb.state_changed) cb.state_changed(ev.u.state);
    },
    [](const wlan_event_callbacks_t& cb, wlan_ipc_event_t& ev) {
        if (cb.call_admission) cb.call_admission(uint8_t(ev.u.admission & 0xFF));
    },
    [](const wlan_event_callbacks_t& cb, wlan_ipc_event_t& ev) {
        const wlan_event_connection_fail_t& f = ev.u.connection_fail;
        if (cb.connection_fail)
            cb.connection_fail(&ev.u.connection_fail.ap, f.reason, f.profile, f.excessiveFailures);
    },
    [](const wlan_event_callbacks_t& cb, wlan_ipc_event_t& ev) {
        if (cb.roam) cb.roam(&ev.u.roam_ap);
    },
    [](const wlan_event_callbacks_t& cb, wlan_ipc_event_t& ev) {
        if (cb.dpm_request) cb.dpm_request(ev.u.dpm);
    },
};

// Waits until fd or cancel_fd (-1: none) is readable; ECANCELED for cancel_fd.
int wait_for_event(int fd, int cancel_fd) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    for (;;) {
        int n = poll(p, cancel_fd >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (cancel_fd >= 0 && p[1].revents != 0) return ECANCELED;
        return 0;
    }
}

// Reads one whole event. A connection that ended is repaired (the channel subscribes
// again) and read once more, as a server restart asks; the wait for the first byte is
// made without the event lock, so that a subscription can be changed meanwhile.
int read_event(int cancel_fd, wlan_ipc_event_t* ev, int* event_fd) {
    bool repaired = false;
    for (;;) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(g.event_lock);
            *event_fd = g.event.fd;
            if (g.event.state == FD_IPC_UNINITIALISED) return WLAN_ERR_NOT_SUBSCRIBED;
            if (g.event.state != FD_IPC_CONNECTED) {
                int rc = fd_ipc_connect(&g.event);
                *event_fd = g.event.fd;
                if (rc != 0) return rc;
                if (g.event.state != FD_IPC_CONNECTED) return ENOTCONN;
            }
            fd = g.event.fd;
        }
        if (debug_on()) WLAN_LOG(LOG_DEBUG, "wlanAPI_DispatchEvents blocking on read of %d", fd);
        if (int rc = wait_for_event(fd, cancel_fd); rc != 0) return rc;
        std::lock_guard<std::mutex> lock(g.event_lock);
        if (g.event.state != FD_IPC_CONNECTED || g.event.fd != fd) continue;  // changed while we waited
        int got = 0;
        int rc = fd_ipc_read_exact(&g.event, ev, sizeof(*ev), g.response_timeout_ms.load(), cancel_fd, &got);
        *event_fd = g.event.fd;
        if (rc == ECONNRESET && got == 0 && !repaired) {
            repaired = true;
            continue;
        }
        return rc;
    }
}

int dispatch_events(int cancel_fd, int* event_fd) {
    wlan_ipc_event_t ev;
    memset(&ev, 0, sizeof(ev));
    int fd = -1;
    int rc = read_event(cancel_fd, &ev, &fd);
    if (event_fd != nullptr) *event_fd = fd;
    if (rc == ECANCELED) return rc;
    if (rc != 0) {
        WLAN_LOG(LOG_ERR, "Received error %d", rc);
        return rc;
    }
    if (debug_on()) WLAN_LOG(LOG_INFO, "Dispatching event %s", ES_WlanEventStrings(ev.type));
    if (ev.type < 0 || ev.type >= WLAN_NUM_EVENTS) return 0;
    wlan_event_callbacks_t cb;
    {
        std::lock_guard<std::mutex> lock(g.event_lock);
        cb = g.callbacks;
    }
    kDispatch[ev.type](cb, ev);
    return 0;
}

// Waits up to ms for the stop pipe; true when the thread is to end.
bool pause_or_stop(const event_thread_ctl& ctl, int ms) {
    struct pollfd p = {ctl.pipe_fd[0], POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return n > 0 || ctl.stop.load();
}

void* event_thread_main(void* arg) {
    std::shared_ptr<event_thread_ctl> ctl;
    {
        std::unique_ptr<std::shared_ptr<event_thread_ctl>> handed(
            static_cast<std::shared_ptr<event_thread_ctl>*>(arg));
        ctl = *handed;
    }
    while (!ctl->stop.load()) {
        int fd = -1;
        int rc = dispatch_events(ctl->pipe_fd[0], &fd);
        if (rc == ECANCELED || ctl->stop.load()) break;
        if (rc != 0 && pause_or_stop(*ctl, kRetryPauseMs)) break;
    }
    return nullptr;
}

void stop_event_thread() {
    std::shared_ptr<event_thread_ctl> ctl;
    pthread_t thread;
    {
        std::lock_guard<std::mutex> lock(g.thread_lock);
        ctl = std::move(g.thread_ctl);
        thread = g.thread;
    }
    if (!ctl) return;
    ctl->stop = true;
    if (pthread_equal(thread, pthread_self())) {
        // Called from one of the thread's own callbacks: it ends when the callback returns.
        pthread_detach(thread);
        return;
    }
    const char byte = 1;
    while (write(ctl->pipe_fd[1], &byte, 1) < 0 && errno == EINTR) {
    }
    pthread_join(thread, nullptr);
}

void close_channel(fd_ipc_t* ch) {
    if (ch->fd >= 0 && fd_ipc_close(ch) != 0) {
        int err = errno;
        WLAN_LOG(LOG_ERR, "Received errno %d -- %s", err, strerror(err));
    }
    fd_ipc_deinit(ch);
}

// ---- text files of "Show" ------------------------------------------------------------

// The daemon names its text files as the platform's tmpnam() does: "file" and six letters
// or digits, in the temporary directory ("/tmp", under WLAN_ROOT when the daemon runs
// there). Only such a name is opened, and only as a regular file, never through a link:
// the name comes from another process and must not steer us to any other file.
bool is_show_file_name(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string dir = path.substr(0, slash);
    const std::string base = path.substr(slash + 1);
    if (dir != "/tmp" && dir != wlan_path("/tmp")) return false;
    if (base.size() != 10 || base.compare(0, 4, "file") != 0) return false;
    for (size_t i = 4; i < base.size(); ++i) {
        const char c = base[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

int open_show_file(const std::string& path, struct stat* st) {
    if (!is_show_file_name(path)) return -1;
    const int fd = wlan_open_regular(path.c_str(), O_NOFOLLOW, st);
    return fd >= 0 ? fd : -1;
}

// Prints the daemon's file to standard output and removes it.
int print_show_file(const char (&field)[WLAN_IPC_SHOW_NAME_SIZE]) {
    const std::string path(field, strnlen(field, sizeof(field)));
    struct stat st;
    int fd = open_show_file(path, &st);
    if (fd < 0) {
        printf("Unable to open file %s\n", path.c_str());
        return -2;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) fwrite(buf, 1, size_t(n), stdout);
    fflush(stdout);
    close(fd);
    // Remove the file we printed, not whatever may have been put in its place since.
    struct stat now;
    if (lstat(path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        unlink(path.c_str());
    return 0;
}

int show_command(int code, const void* payload, size_t len) {
    wlan_ipc_reply_t reply;
    memset(&reply, 0, sizeof(reply));
    int rc = send_command(code, payload, len, nullptr, 0, &reply);
    if (rc != 0) return rc;
    return print_show_file(reply.payload.fileName);
}

}  // namespace

// ---- set-up and events ------------------------------------------------------------------

extern "C" int wlanAPI_init(const char* name) {
    request_guard lock;
    copy_name(g.name, name);
    fd_ipc_init(&g.cmd, wlan_path_c(WLAN_IPC_CMD_PATH), &send_initialize, g.module_mask.load(), g.name);
    return fd_ipc_connect(&g.cmd);
}

extern "C" int wlanAPI_deinit(void) {
    stop_event_thread();
    {
        request_guard lock;
        close_channel(&g.cmd);
    }
    std::lock_guard<std::mutex> lock(g.event_lock);
    close_channel(&g.event);
    return 0;
}

extern "C" void wlanAPI_SetModuleMask(uint32_t mask) { g.module_mask.store(mask); }

extern "C" int wlanAPI_SetResponseTimeout(int milliseconds) {
    return g.response_timeout_ms.exchange(milliseconds < 1 ? 1 : milliseconds);
}

extern "C" int wlanAPI_SubscribeEvents(const wlan_event_callbacks_t* callbacks, int* eventFd) {
    std::lock_guard<std::mutex> lock(g.event_lock);
    if (callbacks != nullptr)
        g.callbacks = *callbacks;
    else
        memset(&g.callbacks, 0, sizeof(g.callbacks));
    g.event_mask = mask_of(g.callbacks);
    fd_ipc_init(&g.event, wlan_path_c(WLAN_IPC_EVENT_PATH), &send_subscription, g.module_mask.load(), g.name);
    int rc = fd_ipc_connect(&g.event);
    if (eventFd != nullptr) *eventFd = g.event.fd;
    return rc;
}

extern "C" int wlanAPI_StartEventThread(void) {
    std::lock_guard<std::mutex> lock(g.thread_lock);
    {
        std::lock_guard<std::mutex> ev(g.event_lock);
        if (g.event.state != FD_IPC_CONNECTED) return WLAN_ERR_EVENT_SOCKET_CLOSED;
    }
    if (g.thread_ctl) return 0;
    auto ctl = std::make_shared<event_thread_ctl>();
    if (pipe2(ctl->pipe_fd, O_CLOEXEC) != 0) return errno;
    auto handed = std::make_unique<std::shared_ptr<event_thread_ctl>>(ctl);
    int rc = pthread_create(&g.thread, nullptr, &event_thread_main, handed.get());
    if (rc != 0) return rc;
    handed.release();  // the thread owns it now
    g.thread_ctl = std::move(ctl);
    return 0;
}

extern "C" int wlanAPI_DispatchEvents(int* eventFd) { return dispatch_events(-1, eventFd); }

// ---- commands -----------------------------------------------------------------------------

extern "C" int wlanAPI_global_wlan_disable(int value) {
    return send_int(WLAN_CMD_GLOBAL_WLAN_DISABLE, value);
}

extern "C" int wlanAPI_get_profile(wlan_profile_t* out, int number) {
    if (out == nullptr) return EINVAL;
    if (debug_on()) WLAN_LOG(LOG_NOTICE, "getting profile %d", number);
    int32_t n = number;
    return send_command(WLAN_CMD_GET_PROFILE, &n, sizeof(n), out, sizeof(*out));
}

extern "C" int wlanAPI_update_profile(const wlan_profile_t* profile) {
    if (profile == nullptr) return EINVAL;
    if (debug_on())
        WLAN_LOG(LOG_NOTICE, "sending profile %d for SSID %.*s", profile->number, WLAN_SSID_MAX,
                 profile->ssid);
    return send_command(WLAN_CMD_PROFILE, profile, sizeof(*profile));
}

extern "C" int wlanAPI_set_regulatory_domain(int domain24, int domain5) {
    const int32_t codes[2] = {domain24, domain5};
    return send_command(WLAN_CMD_SET_REGULATORY_DOMAIN, codes, sizeof(codes));
}

extern "C" int wlanAPI_get_wlan_statistics(wlan_statistics_t* out) {
    if (out == nullptr) return EINVAL;
    return send_command(WLAN_CMD_GET_WLAN_STATISTICS, nullptr, 0, out, sizeof(*out));
}

extern "C" int wlanAPI_set_syslog_level(int level, int driverLevel) {
    const int32_t levels[2] = {level, driverLevel};
    return send_command(WLAN_CMD_SET_SYSLOG_LEVEL, levels, sizeof(levels));
}

extern "C" int wlanAPI_SS_Start(void) {
    // Readers attach (and so clear) the table before the survey that fills it starts.
    if (SS_GetSiteSurvey() == nullptr) WLAN_LOG(LOG_ERR, "unable to attach the site-survey table");
    return send_command(WLAN_CMD_START_SITE_SURVEY, nullptr, 0);
}

extern "C" int wlanAPI_SS_Stop(void) { return send_command(WLAN_CMD_STOP_SITE_SURVEY, nullptr, 0); }

extern "C" int wlanAPI_set_user_interface(int active) {
    return send_int(WLAN_CMD_USER_INTERFACE_ACTIVE, active);
}

extern "C" int wlanAPI_get_macAddr(uint8_t mac[WLAN_MAC_LEN]) {
    if (mac == nullptr) return EINVAL;
    return send_command(WLAN_CMD_GET_MAC_ADDRESS, nullptr, 0, mac, WLAN_MAC_LEN);
}

extern "C" int wlanAPI_get_version(uint8_t version[8]) {
    if (version == nullptr) return EINVAL;
    return send_command(WLAN_CMD_GET_VERSION, nullptr, 0, version, 8);
}

extern "C" int wlanAPI_get_tx_power(float* out) {
    if (out == nullptr) return EINVAL;
    return send_command(WLAN_CMD_GET_TX_POWER, nullptr, 0, out, sizeof(*out));
}

extern "C" int wlanAPI_Show(int sections) {
    const int32_t s = sections;
    return show_command(WLAN_CMD_SHOW, &s, sizeof(s));
}

extern "C" int wlanAPI_ShowRegulatory(const char country[3]) {
    char payload[4] = {};
    if (country != nullptr) memcpy(payload, country, strnlen(country, 3));
    return show_command(WLAN_CMD_SHOW_REGULATORY, payload, sizeof(payload));
}

extern "C" int wlanAPI_Crash(void) { return send_command(WLAN_CMD_CRASH, nullptr, 0); }

extern "C" int wlanAPI_update_call_status_callActive(int status) {
    return send_int(WLAN_CMD_SET_CALL_ACTIVE, status);
}
extern "C" int wlanAPI_update_call_status_vad(int status) { return send_int(WLAN_CMD_SET_VAD, status); }
extern "C" int wlanAPI_update_call_status_rtpIn(int status) {
    return send_int(WLAN_CMD_SET_RX_UNICAST, status);
}
extern "C" int wlanAPI_update_call_status_rtpOut(int status) {
    return send_int(WLAN_CMD_SET_TX_UNICAST, status);
}
extern "C" int wlanAPI_update_call_status_rx_multicast(int status) {
    return send_int(WLAN_CMD_SET_RX_MULTICAST, status);
}
extern "C" int wlanAPI_update_call_status_tx_multicast(int status) {
    return send_int(WLAN_CMD_SET_TX_MULTICAST, status);
}

extern "C" int wlanAPI_set_bandwidth_params(int slot, const wlan_bandwidth_params_t* params) {
    if (params == nullptr) return EINVAL;
    wlan_ipc_bandwidth_request_t req;
    memset(&req, 0, sizeof(req));
    req.slot = slot;
    req.params = *params;
    return send_command(WLAN_CMD_SET_CALL_BANDWIDTH, &req, sizeof(req));
}

extern "C" int wlanAPI_update_call_bandwidth(int msduSize, int dataRate) {
    constexpr int kVoiceSlot = 16;
    wlan_bandwidth_params_t p;
    memset(&p, 0, sizeof(p));
    p.userPriority = WLAN_USER_PRIORITY_VOICE;
    p.trafficType = WLAN_TRAFFIC_FIXED;
    p.direction = WLAN_DIR_BIDIR;
    p.nominalMsduFixed = 1;
    p.aggregation = 1;
    p.nominalMsduSize = uint16_t(msduSize);
    p.maxMsduSize = uint16_t(msduSize);
    p.minServiceInterval = 20000;
    p.maxServiceInterval = 20000;
    p.inactivityInterval = 10000000;
    p.minDataRate = uint32_t(dataRate);
    p.meanDataRate = uint32_t(dataRate);
    p.peakDataRate = uint32_t(dataRate);
    return wlanAPI_set_bandwidth_params(kVoiceSlot, &p);
}

namespace {
int send_mac(int code, const uint8_t* mac) {
    if (mac == nullptr) return EINVAL;
    wlan_ipc_mac_t m;
    memset(&m, 0, sizeof(m));
    memcpy(m.addr, mac, WLAN_MAC_LEN);
    return send_command(code, &m, sizeof(m));
}
}  // namespace

extern "C" int wlanAPI_add_multicast_address_filter(const uint8_t mac[WLAN_MAC_LEN]) {
    return send_mac(WLAN_CMD_ADD_MULTICAST_FILTER, mac);
}

extern "C" int wlanAPI_remove_multicast_address_filter(const uint8_t mac[WLAN_MAC_LEN]) {
    return send_mac(WLAN_CMD_REMOVE_MULTICAST_FILTER, mac);
}

extern "C" int wlanAPI2_add_tx_classifier(uint32_t ipAddress, uint16_t port, uint8_t protocol,
                                          int userPriority, int classifierId) {
    wlan_tx_classifier_t c;
    memset(&c, 0, sizeof(c));
    c.ipAddress = ipAddress;
    c.port = port;
    c.protocol = protocol;
    c.userPriority = userPriority;
    c.classifierId = classifierId;
    return send_command(WLAN_CMD_ADD_TX_CLASSIFIER, &c, sizeof(c));
}

extern "C" int wlanAPI_add_tx_classifier(uint32_t ipAddress, uint16_t port, int userPriority,
                                         int classifierId) {
    constexpr uint8_t kTcp = 6, kUdp = 17;
    constexpr int kTcpUserPriority = 4;
    return wlanAPI2_add_tx_classifier(ipAddress, port, userPriority == kTcpUserPriority ? kTcp : kUdp,
                                      userPriority, classifierId);
}

extern "C" int wlanAPI_remove_tx_classifier(int classifierId) {
    return send_int(WLAN_CMD_REMOVE_TX_CLASSIFIER, classifierId);
}

extern "C" int wlanAPI_add_rx_classifier(uint32_t ourAddress, uint32_t theirAddress, uint16_t ourPort,
                                         uint16_t theirPort, uint8_t protocol, int userPriority,
                                         int classifierId) {
    wlan_rx_classifier_t c;
    memset(&c, 0, sizeof(c));
    c.OurIPAddress = ourAddress;
    c.TheirIPAddress = theirAddress;
    c.OurRxPort = ourPort;
    c.TheirTxPort = theirPort;
    c.protocol = protocol;
    c.userPriority = userPriority;
    c.classifierId = classifierId;
    return send_command(WLAN_CMD_ADD_RX_CLASSIFIER, &c, sizeof(c));
}

extern "C" int wlanAPI_remove_rx_classifier(int classifierId) {
    return send_int(WLAN_CMD_REMOVE_RX_CLASSIFIER, classifierId);
}

extern "C" int wlanAPI_make_wlan_active_nsec(const struct timespec* until) {
    if (until == nullptr) return EINVAL;
    wlan_timespec_t t;
    t.tv_sec = int32_t(until->tv_sec);
    t.tv_nsec = int32_t(until->tv_nsec);
    return send_command(WLAN_CMD_WLAN_ACTIVE_TIMER, &t, sizeof(t));
}

extern "C" int wlanAPI_set_wlan_power_mode(int mode) { return send_int(WLAN_CMD_SET_WLAN_POWER_MODE, mode); }

extern "C" int wlanAPI_make_wlan_active(void) {
    constexpr int kActive = 6;
    return wlanAPI_set_wlan_power_mode(kActive);
}

extern "C" int wlanAPI_make_wlan_not_active(void) {
    constexpr int kAuto = 0;
    return wlanAPI_set_wlan_power_mode(kAuto);
}

extern "C" int wlanAPI_set_psm(int mode) { return send_int(WLAN_CMD_SET_PSM, mode); }

extern "C" int wlanAPI_set_ipv4address(uint32_t address) {
    return send_command(WLAN_CMD_SET_IPV4_ADDRESS, &address, sizeof(address));
}

extern "C" int wlanAPI_get_currentAP(wlan_ap_info_t* out) {
    if (out == nullptr) return EINVAL;
    return send_command(WLAN_CMD_GET_CURRENT_AP, nullptr, 0, out, sizeof(*out));
}

extern "C" int wlanAPI_roamkick(int value) { return send_int(WLAN_CMD_ROAMKICK, value); }

extern "C" int wlanAPI_Reconnect(void) { return send_command(WLAN_CMD_RECONNECT, nullptr, 0); }
