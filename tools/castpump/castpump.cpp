// castpump: imitates a multicast media stream (push-to-talk, paging). As sender it sends
// one numbered 176-byte datagram to the group every 20 ms; as receiver it joins the group
// and classifies every datagram by its number. Either way it tells cellard about the
// multicast call, its bandwidth and the group's address filter, and undoes it at SIGINT.
// One thread; the SIGINT handler sets a flag the loops test and writes a byte the loops'
// waits watch: a stop that comes between the test and the wait must still end the wait.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "cast_stream.h"
#include "wlan_applib.h"

namespace {

using namespace castpump;

// A 176-byte payload plus 28 bytes of IP and UDP headers, 50 datagrams per second.
constexpr int kCallMsduSize = 204;
constexpr int kCallRate = kCallMsduSize * 8 * 50;
constexpr int kTtl = 30;
constexpr long kSendPauseUs = 20000;

volatile sig_atomic_t stop_requested = 0;
int stop_pipe[2] = {-1, -1};  // [0] in every wait, [1] written by the handler

void on_sigint(int) {
    const int saved = errno;
    stop_requested = 1;
    const ssize_t n = write(stop_pipe[1], "", 1);  // a full pipe already holds a wake-up
    (void)n;
    errno = saved;
}

[[noreturn]] void fail(const char* what) {
    perror(what);
    exit(1);
}

void install_sigint() {
    if (pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) fail("pipe2() failed");
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = &on_sigint;  // no SA_RESTART: the waits end at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

void print_mac(const char* before, const uint8_t* m, const char* after) {
    printf("%s%2.2x:%2.2x:%2.2x:%2.2x:%2.2x:%2.2x%s", before, m[0], m[1], m[2], m[3], m[4], m[5], after);
}

void common_setup(const Arguments& a, const uint8_t* mac) {
    install_sigint();
    print_mac("Multicast address ", mac, "\n");
    wlanAPI_init("castpump");
    if (a.mode == Mode::kReceive)
        wlanAPI_update_call_status_rx_multicast(1);
    else
        wlanAPI_update_call_status_tx_multicast(1);
    wlanAPI_update_call_bandwidth(kCallMsduSize, kCallRate);
    wlanAPI_add_multicast_address_filter(mac);
    print_mac("- ", mac, "- sent to filter \n");
    fflush(stdout);
}

void undo_setup(const uint8_t* mac) {
    wlanAPI_update_call_status_rx_multicast(0);
    wlanAPI_update_call_status_tx_multicast(0);
    wlanAPI_update_call_status_rtpOut(0);
    wlanAPI_update_call_status_rtpIn(0);
    wlanAPI_update_call_status_callActive(0);
    wlanAPI_remove_multicast_address_filter(mac);
    wlanAPI_update_call_bandwidth(0, 0);
}

int run_sender(const Arguments& a, const uint8_t* mac) {
    common_setup(a, mac);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) fail("Socket Problem");
    const unsigned char ttl = kTtl;
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl)) != 0)
        fail("TTL initialization failed");
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = a.group_address;
    to.sin_port = htons(a.port);
    uint8_t datagram[kDatagramSize] = {};
    uint32_t count = 0;
    while (!stop_requested) {
        struct timeval pause = {0, kSendPauseUs};
        fd_set stop;
        FD_ZERO(&stop);
        FD_SET(stop_pipe[0], &stop);
        select(stop_pipe[0] + 1, &stop, nullptr, nullptr, &pause);
        if (stop_requested) break;
        put_number(datagram, ++count);
        fputc('s', stdout);
        if (count % 50 == 0) fputc('\n', stdout);
        if (sendto(fd, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0)
            fputc('X', stdout);
    }
    fputc('\n', stdout);
    undo_setup(mac);
    close(fd);
    return 0;
}

// True once the socket is readable; false when the wait was interrupted or a stop came.
bool wait_readable(int fd) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    FD_SET(stop_pipe[0], &set);
    return select(std::max(fd, stop_pipe[0]) + 1, &set, nullptr, nullptr, nullptr) > 0 && FD_ISSET(fd, &set);
}

int run_receiver(const Arguments& a, const uint8_t* mac) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) fail("socket() failed");
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0)
        fail("setsockopt(SO_REUSEADDR) failed");
    common_setup(a, mac);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(a.port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) fail("bind() failed");
    ip_mreq group = {};
    group.imr_multiaddr.s_addr = a.group_address;
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof(group)) != 0)
        fail("setsockopt(IP_ADD_MEMBERSHIP) failed");

    Receiver r = {};
    uint8_t datagram[kDatagramSize];
    while (!stop_requested) {
        // An interrupted wait goes round again and counts nothing.
        if (!wait_readable(fd)) continue;
        const ssize_t n = recv(fd, datagram, sizeof(datagram), 0);
        // Too short to carry a number: nothing to count.
        if (n < 8) continue;
        account(&r, get_number(datagram), stdout);
    }
    printf("\n-------------------------------------------------\n");
    if (setsockopt(fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &group, sizeof(group)) != 0)
        fail("setsockopt(IP_DROP_MEMBERSHIP) failed");
    print_receive_report(r, stdout);
    undo_setup(mac);
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments a = {};
    switch (parse_arguments(argc, argv, &a)) {
        case ParseResult::kParsed:
            break;
        case ParseResult::kHelp:
            print_usage(true);
            return 0;
        case ParseResult::kUsageShort:
            print_usage(false);
            return 2;
        case ParseResult::kUsageFull:
            print_usage(true);
            return 2;
    }
    // One character per datagram, shown as it happens.
    setvbuf(stdout, nullptr, _IONBF, 0);
    uint8_t mac[6];
    derive_group_mac(a.group_address, mac);
    return a.mode == Mode::kSend ? run_sender(a, mac) : run_receiver(a, mac);
}
