#include "rtp_session.h"

#include <arpa/inet.h>
#include <errno.h>
#include <getopt.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "wlan_bytes.h"

namespace voxpump {

namespace {

constexpr long kNsPerSec = 1000000000L;
constexpr uint16_t kFirstPort = 29000;
constexpr int kFirstClassifierId = 6;
constexpr int kHeaderBits = 384;  // RTP, UDP, IP and link headers per datagram

struct ClassName {
    const char* word;
    int priority;
};
constexpr ClassName kClasses[] = {{"voice", 6}, {"video", 5}, {"best", 0}, {"back", 1}};

int kind_of(char c) {
    switch (c) {
        case 'r':
            return kReceived;
        case 's':
            return kSent;
        case '>':
            return kDropped;
        default:
            return kLate;
    }
}

void set_defaults(rtp_session_t* s, int index) {
    memset(s, 0, sizeof(*s));
    s->rate = 50;
    s->length = 160;
    s->port = uint16_t(kFirstPort + index);
    s->user_priority = kVoicePriority;
    s->classifier_id = kFirstClassifierId + index;
    s->socket = -1;
    s->output = stdout;
    s->last_event = 's';
}

// The words of a session string, at most kMaxWords of them.
std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    const char* p = text;
    while (*p != '\0' && words.size() < size_t(kMaxWords)) {
        p += strspn(p, " \t\n\r\v\f");
        const size_t n = strcspn(p, " \t\n\r\v\f");
        if (n == 0) break;
        words.emplace_back(p, n);
        p += n;
    }
    return words;
}

// A number that is the whole word and fits between lo and hi.
bool number_in(const char* word, long lo, long hi, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = strtol(word, &end, 10);
    if (errno != 0 || end == word || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

ParseResult apply_option(rtp_session_t* s, int c, const char* arg) {
    long v = 0;
    struct in_addr a;
    switch (c) {
        case 'i':
            if (inet_aton(arg, &a) == 0) return kParseUsage;
            s->destination = a.s_addr;
            return kParsed;
        case 'p':
            if (!number_in(arg, 0, 65535, &v)) return kParseUsage;
            s->port = uint16_t(v);
            return kParsed;
        case 'r':
            // The send interval is one second divided by the rate.
            if (!number_in(arg, 1, kNsPerSec, &v)) return kParseUsage;
            s->rate = int(v);
            return kParsed;
        case 'c':
            for (const ClassName& k : kClasses)
                if (strcmp(arg, k.word) == 0) s->user_priority = k.priority;
            return kParsed;
        case 'l':
            if (!number_in(arg, 0, long(kBufferSize), &v)) return kParseUsage;
            s->length = uint16_t(v);
            return kParsed;
        case 'f':
            if (s->own_output) fclose(s->output);
            s->output = fopen(arg, "w");
            s->own_output = s->output != nullptr;
            if (s->output == nullptr) {
                s->output = stdout;
                return kParseNoFile;
            }
            return kParsed;
        case 'v':
            s->vad = 1;
            return kParsed;
        case '?':
            return optopt == 'h' ? kParseHelp : kParseUsage;
        default:
            return kParseUsage;
    }
}

void set_interval(rtp_session_t* s) {
    const unsigned long ns = (unsigned long)kNsPerSec / unsigned(s->rate);
    s->interval.tv_sec = time_t(ns / kNsPerSec);
    s->interval.tv_nsec = long(ns % kNsPerSec);
}

// One run ends: its length goes into the totals and the histogram of its kind.
void flush_run(rtp_session_t* s) {
    const int k = kind_of(s->last_event);
    s->totals[k] += s->run;
    s->runs[k][s->run < 10 ? s->run : 10] += 1;
}

void count_run(rtp_session_t* s, char c) {
    if (!s->started && c != 'r') return;
    s->started = 1;
    if (c == s->last_event) {
        ++s->run;
        return;
    }
    flush_run(s);
    s->last_event = c;
    s->run = 1;
}

const char* const kRowNames[kEventKinds] = {"recv", "sent", "drop", "dupl"};

}  // namespace

void print_usage() {
    printf("Usage:\n");
    printf("Provide upto %d quoted strings, 1 for each session as follows:\n", kMaxSessions);
    printf("\t --- session parameters\n");
    printf("\t-i xxx.xxx.xxx.xxx - Destination IP Address\n");
    printf("\t-p xxxxx - Destination port number\n");
    printf("\t-r xxx Rate/Packets per Second\n");
    printf("\t-c Classifier use voice, video, best, or back\n");
    printf("\t-l Length of IP payload\n");
    printf("\t-f Output File to record chartistics\n");
    printf("\t-v VAD mode enabled\n");
}

ParseResult parse_session(rtp_session_t* s, int index, const char* text) {
    set_defaults(s, index);
    std::vector<std::string> words = split_words(text);
    char name[] = "session_parameters";
    std::vector<char*> argv = {name};
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    optind = 0;  // a fresh scan for every string
    int c;
    while ((c = getopt(int(argv.size() - 1), argv.data(), "i:p:r:c:l:f:v")) != -1) {
        const ParseResult r = apply_option(s, c, optarg);
        if (r != kParsed) return r;
    }
    set_interval(s);
    return kParsed;
}

VoiceBandwidth voice_bandwidth(const rtp_session_t* sessions, int count) {
    long long rate = 0, bits = 0;
    for (int i = 0; i < count; ++i) {
        const rtp_session_t& s = sessions[i];
        if (s.user_priority != kVoicePriority) continue;
        rate += s.rate;
        bits += (long long)s.rate * (s.length * 8 + kHeaderBits);
    }
    return {int(rate), int(bits)};
}

void write_header(uint8_t* buf) {
    static const uint8_t kHeader[12] = {0x80, 0x00, 0x00, 0x00, 0x01, 0x02,
                                        0x03, 0x04, 0x00, 0x00, 0x3D, 0xFC};
    memcpy(buf, kHeader, sizeof(kHeader));
}

void record_event(rtp_session_t* s, char c) {
    count_run(s, c);
    fputc(c, s->output);
    struct timespec now;
    fd_server_get_time(&now);
    if (compare_timespec(&s->next_mark, &now) > 0) return;
    s->next_mark.tv_sec += 1;
    fputs(s->marker_count % 2 == 0 ? " +\n" : " |\n", s->output);
    ++s->marker_count;
}

void account_datagram(rtp_session_t* s, const uint8_t* data, size_t length) {
    wlan::ByteReader r(data, length);
    uint16_t seq = 0;
    if (!r.skip(2) || !r.be16(seq)) return;
    // Serial arithmetic: a number up to half the space ahead is newer, the rest older,
    // so the wrap from 65535 to 0 is in order and a straggler from before it is late.
    const uint16_t ahead = uint16_t(seq - s->expected_sequence);
    if (ahead >= 0x8000) {
        record_event(s, '<');
        return;
    }
    for (uint16_t i = 0; i < ahead; ++i) {
        ++s->expected_sequence;
        record_event(s, '>');
    }
    record_event(s, 'r');
    ++s->expected_sequence;
}

void print_report(const rtp_session_t* s) {
    FILE* f = s->output;
    fprintf(f, "\n\ntotal received %d\n", s->totals[kReceived]);
    fprintf(f, "total sent %d\n", s->totals[kSent]);
    fprintf(f, "total drop %d\n", s->totals[kDropped]);
    fprintf(f, "total dupl %d\n", s->totals[kLate]);
    fprintf(f, "runs:");
    for (int n = 1; n < kRunSlots; ++n) fprintf(f, " %7d", n);
    fprintf(f, "+\n");
    for (int k = 0; k < kEventKinds; ++k) {
        fprintf(f, "%s: ", kRowNames[k]);
        for (int n = 1; n < kRunSlots; ++n) fprintf(f, "%7d ", s->runs[k][n]);
        fprintf(f, "\n");
    }
    for (int i = 0; i < 101; ++i) fputc('%', f);
    fputc('\n', f);
    for (int k = 0; k < kEventKinds; ++k) {
        // Shares of the sent datagrams for the sent row, of the received ones for the rest.
        const unsigned total = unsigned(s->totals[k == kSent ? kSent : kReceived]);
        fprintf(f, "%s: ", kRowNames[k]);
        for (int n = 1; n < kRunSlots; ++n) {
            const double share = total == 0 ? 0.0 : 100.0 * n * unsigned(s->runs[k][n]) / total;
            fprintf(f, "%6.1f%% ", share);
        }
        fprintf(f, "\n");
    }
}

}  // namespace voxpump
