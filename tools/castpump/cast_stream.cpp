#include "cast_stream.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <string.h>

namespace castpump {

namespace {

// The gap of d - 1 missing datagrams, in counter d - 1 (0-based: d - 2), 9 and more in the last.
void count_gap(Receiver* r, int32_t d) {
    const int32_t slot = d - 2 < kGapSlots - 1 ? d - 2 : kGapSlots - 1;
    ++r->gaps[slot];
}

float percent_of(int a, int b) { return b == 0 ? 0.0f : float(a) / float(b) * 100.0f; }

const char kRule[] = "---------------------------------------------------------------\n";

}  // namespace

void print_usage(bool full) {
    printf(" Please use use format castpump [-s or -r] [mc IP] [port #]\n");
    if (full) printf(" Example: castpump -r 224.0.0.4 2312\n");
}

ParseResult parse_arguments(int argc, char** argv, Arguments* out) {
    if (argc == 2 && strcmp(argv[1], "-h") == 0) return ParseResult::kHelp;
    if (argc != 4 || argv[1][0] != '-') return ParseResult::kUsageFull;
    const char* m = argv[1];
    if (m[1] == 's' || m[1] == 'S')
        out->mode = Mode::kSend;
    else if (m[1] == 'r' || m[1] == 'R')
        out->mode = Mode::kReceive;
    else
        return ParseResult::kUsageShort;
    if (m[2] != '\0') return ParseResult::kUsageShort;
    // The group must fit its 16-byte buffer and be a dotted quad.
    const size_t n = strlen(argv[2]);
    struct in_addr a;
    if (n >= sizeof(out->group) || inet_pton(AF_INET, argv[2], &a) != 1) return ParseResult::kUsageFull;
    memcpy(out->group, argv[2], n + 1);
    out->group_address = a.s_addr;
    out->port = uint16_t(atoi(argv[3]));
    return ParseResult::kParsed;
}

void derive_group_mac(uint32_t group_address, uint8_t mac[6]) {
    const uint8_t* g = reinterpret_cast<const uint8_t*>(&group_address);
    mac[0] = 0x01;
    mac[1] = 0x00;
    mac[2] = 0x5E;
    mac[3] = g[1] & 0x7F;
    mac[4] = g[2];
    mac[5] = g[3];
}

void put_number(uint8_t* datagram, uint32_t n) { memcpy(datagram + 4, &n, sizeof(n)); }

uint32_t get_number(const uint8_t* datagram) {
    uint32_t n;
    memcpy(&n, datagram + 4, sizeof(n));
    return n;
}

void account(Receiver* r, uint32_t n, FILE* out) {
    if (r->processed == 0) r->last = n - 1;
    const int32_t d = int32_t(n - r->last);
    r->before_last = r->last;
    // A repeated number leaves the last one as it was; any other becomes the last.
    if (d != 0) r->last = n;
    if (d > 1) {
        for (int32_t i = 1; i < d; ++i) fputc('D', out);
        r->dropped += d - 1;
        count_gap(r, d);
    } else if (d == 1) {
        fputc('r', out);
        ++r->received;
    } else {
        fputc('L', out);
        ++r->late;
    }
    if (++r->processed % 50 == 0) fputc('\n', out);
}

void print_receive_report(const Receiver& r, FILE* out) {
    const int sent = r.received + r.dropped;
    fprintf(out, "Total packets sent = %d\n", sent);
    fprintf(out, "Total packets received = %d\n", r.received);
    fprintf(out, "Total packets dropped = %d\n", r.dropped);
    fprintf(out, "Total # of late or repeats = %d\n", r.late);
    fprintf(out, "Percentage received = %.2f %% \n", double(percent_of(r.received, sent)));
    fprintf(out, "Percentage dropped= %.2f %% \n", double(percent_of(r.dropped, sent)));
    fputs(kRule, out);
    fputs("runs: \t 1 \t 2 \t 3 \t 4 \t 5 \t 6 \t 7 \t 8 \t 9+ \n", out);
    fputs("occur:", out);
    for (int k = 0; k < kGapSlots; ++k) fprintf(out, " \t %d", r.gaps[k]);
    fputs(" \n", out);
    fputs("total:", out);
    for (int k = 0; k < kGapSlots; ++k) fprintf(out, " \t %d", (k + 1) * r.gaps[k]);
    fputs("+ \n", out);
    fputs(kRule, out);
    fputs("% :", out);
    for (int k = 0; k < kGapSlots; ++k)
        fprintf(out, " \t %.2f", double(percent_of((k + 1) * r.gaps[k], r.dropped)));
    fputs(" \n", out);
}

}  // namespace castpump
