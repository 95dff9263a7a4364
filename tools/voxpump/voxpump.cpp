// voxpump: imitates the media streams of a voice call. Each quoted session string gives
// one UDP stream to a peer; the program tells cellard that a call with RTP in and out is
// active, installs a transmit and a receive classifier per session, asks for the voice
// bandwidth and, once the call is admitted, sends RTP-shaped datagrams at a fixed rate
// while counting what arrives on the same port. SIGINT prints the reports and undoes
// everything cellard was told. One thread: everything runs in one fd_server loop.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fd_server.h"
#include "rtp_session.h"
#include "wlan_applib.h"

namespace {

using namespace voxpump;

constexpr int kUdp = 17;

rtp_session_t g_sessions[kMaxSessions];
int g_session_count = 0;
fd_server_t* g_server = nullptr;
int g_admissions = 0;
fd_timer_t g_event_retry;
// Shared by all sessions: callbacks never overlap.
uint8_t g_send_buffer[kBufferSize];
uint8_t g_receive_buffer[kBufferSize];

rtp_session_t* session_of(fd_timer_t* timer) { return reinterpret_cast<rtp_session_t*>(timer); }

[[noreturn]] void cleanup_and_exit() {
    fd_server_kill_all_timers(g_server);
    for (int i = 0; i < g_session_count; ++i) {
        rtp_session_t& s = g_sessions[i];
        if (s.socket >= 0) shutdown(s.socket, SHUT_RDWR);
        print_report(&s);
        if (s.own_output) {
            fclose(s.output);
            s.own_output = false;
        }
        wlanAPI_remove_rx_classifier(s.classifier_id);
        wlanAPI_remove_tx_classifier(s.classifier_id);
    }
    wlanAPI_update_call_bandwidth(0, 0);
    wlanAPI_update_call_status_rtpOut(0);
    wlanAPI_update_call_status_rtpIn(0);
    wlanAPI_update_call_status_callActive(0);
    wlanAPI_update_call_status_vad(0);
    fflush(stdout);
    exit(0);
}

void on_sigint(fd_server_t*, siginfo_t*, void*) { cleanup_and_exit(); }

int send_packet(fd_server_t*, fd_timer_t* timer) {
    rtp_session_t* s = session_of(timer);
    record_event(s, 's');
    g_send_buffer[2] = uint8_t(s->send_sequence >> 8);
    g_send_buffer[3] = uint8_t(s->send_sequence);
    if (send(s->socket, g_send_buffer, s->length, MSG_NOSIGNAL) < 0) {
        // Sequence and expiry stay: the loop runs the timer again on its next pass.
        const int e = errno;
        fprintf(s->output, "cannot send:(%d) %s\n", e, strerror(e));
        return 1;
    }
    ++s->send_sequence;
    advance_timespec(&s->timer.expiry, &s->interval);
    return 1;
}

int receive_packet(fd_server_t*, int fd, void* user) {
    rtp_session_t* s = static_cast<rtp_session_t*>(user);
    const ssize_t n = recv(fd, g_receive_buffer, sizeof(g_receive_buffer), 0);
    if (n > 0) account_datagram(s, g_receive_buffer, size_t(n));
    return 0;
}

// The session's socket, bound to its port and connected to the peer; -1 after a failure
// printed to the session's output.
int open_socket(rtp_session_t* s, sockaddr_in* local) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int e = errno;
        fprintf(s->output, "Cannot Open socket:(%d) %s\n", e, strerror(e));
        return -1;
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(s->port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        const int e = errno;
        fprintf(s->output, "cannot bind socket:(%d) %s\n", e, strerror(e));
        close(fd);
        return -1;
    }
    a.sin_addr.s_addr = s->destination;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        const int e = errno;
        fprintf(s->output, "cannot connect:(%d) %s\n", e, strerror(e));
        close(fd);
        return -1;
    }
    socklen_t len = sizeof(*local);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(local), &len) != 0) memset(local, 0, sizeof(*local));
    return fd;
}

void start_session(rtp_session_t* s) {
    memset(g_send_buffer, 0, sizeof(g_send_buffer));
    write_header(g_send_buffer);
    sockaddr_in local = {};
    s->socket = open_socket(s, &local);
    if (s->socket < 0) return;
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&local.sin_addr.s_addr);
    printf("Our IP address is %d.%d.%d.%d and port #%d\n", ip[0], ip[1], ip[2], ip[3], ntohs(local.sin_port));
    fflush(stdout);
    wlanAPI_update_call_status_callActive(1);
    wlanAPI_update_call_status_rtpIn(1);
    wlanAPI_update_call_status_rtpOut(1);
    wlanAPI_update_call_status_vad(s->vad);
    wlanAPI_add_tx_classifier(s->destination, s->port, s->user_priority, s->classifier_id);
    wlanAPI_add_rx_classifier(local.sin_addr.s_addr, s->destination, s->port, s->port, kUdp, s->user_priority,
                              s->classifier_id);
    fd_server_add_fd(g_server, s->socket, &receive_packet, s);
    fd_server_init_timer(&s->timer);
    s->timer.callback = &send_packet;
    if (!s->vad) fd_server_add_timer(g_server, &s->timer);
    fd_server_get_time(&s->next_mark);
}

void start_all_sessions() {
    for (int i = 0; i < g_session_count; ++i) start_session(&g_sessions[i]);
}

void on_call_admission(uint8_t admitted) {
    if (admitted == 0) {
        printf("Admission control failure\n");
        g_admissions = 0;
        cleanup_and_exit();
    }
    if (++g_admissions == 1) start_all_sessions();
}

int event_channel_cb(fd_server_t* server, int fd, void*);

void watch_event_channel(int fd) {
    if (fd >= 0) {
        fd_server_add_fd(g_server, fd, &event_channel_cb, nullptr);
        return;
    }
    fd_server_get_time(&g_event_retry.expiry);
    fd_server_add_timer(g_server, &g_event_retry);
}

int event_channel_cb(fd_server_t* server, int fd, void*) {
    int now_fd = fd;
    wlanAPI_DispatchEvents(&now_fd);
    if (now_fd == fd) return 0;
    // The library reconnected or lost the channel and owns the descriptor: only our slot
    // for the old one goes.
    fd_server_release_fd(server, fd);
    watch_event_channel(now_fd);
    return 0;
}

int event_retry_cb(fd_server_t*, fd_timer_t* timer) {
    int fd = -1;
    wlanAPI_DispatchEvents(&fd);
    if (fd < 0) {
        timer->expiry.tv_sec += 1;
        return 1;
    }
    fd_server_add_fd(g_server, fd, &event_channel_cb, nullptr);
    return 0;
}

void parse_sessions(int argc, char** argv) {
    for (int i = 1; i < argc && g_session_count < kMaxSessions; ++i) {
        rtp_session_t* s = &g_sessions[g_session_count];
        switch (parse_session(s, g_session_count, argv[i])) {
            case kParsed:
                ++g_session_count;
                break;
            case kParseHelp:
                print_usage();
                exit(0);
            case kParseNoFile:
                perror("voxpump: cannot open the output file");
                exit(1);
            case kParseUsage:
                print_usage();
                exit(2);
        }
    }
}

void request_bandwidth() {
    for (int i = 0; i < g_session_count; ++i) {
        const rtp_session_t& s = g_sessions[i];
        printf("starting session:%d, size:%d rate:%d up %d\n", i, s.length, s.rate, s.user_priority);
    }
    const VoiceBandwidth bw = voice_bandwidth(g_sessions, g_session_count);
    if (bw.rate > 0) {
        printf("requesting rtp_packet_size %d rtp_mean_rate %d\n", bw.size(), bw.bits);
        fflush(stdout);
        wlanAPI_update_call_bandwidth(bw.size(), bw.bits);
        return;
    }
    printf("No voice bandwidth requested\n");
    fflush(stdout);
    on_call_admission(1);
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    parse_sessions(argc, argv);
    if (fd_server_init(&g_server, 1 + kMaxSessions, nullptr) != 0) {
        fprintf(stderr, "voxpump: cannot set up the event loop\n");
        return 1;
    }
    fd_server_set_name(g_server, "voxpump");
    fd_server_set_signal_handler(g_server, &on_sigint, SIGINT);
    fd_server_init_timer(&g_event_retry);
    g_event_retry.callback = &event_retry_cb;

    wlanAPI_init("voxpump");
    wlan_event_callbacks_t callbacks = {};
    callbacks.call_admission = &on_call_admission;
    int event_fd = -1;
    wlanAPI_SubscribeEvents(&callbacks, &event_fd);
    watch_event_channel(event_fd);

    request_bandwidth();
    fd_server(g_server);
    return 0;
}
