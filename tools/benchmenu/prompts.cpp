#include "prompts.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace benchmenu {

namespace {

bool g_ended = false;

void flush_prompt() {
    if (fflush(stdout) != 0) printf("Unable to flush stdout\n");
}

// One line of standard input into buf (kLineMax characters kept, the rest of a longer line
// dropped), trimmed of white space at both ends. False at the end of input or on an error.
bool read_line(char (&buf)[kLineMax + 1], char (*raw)[kLineMax + 1] = nullptr) {
    size_t n = 0;
    int c;
    while ((c = getchar()) != EOF && c != '\n')
        if (n < kLineMax) buf[n++] = char(c);
    buf[n] = '\0';
    if (c == EOF && n == 0) {
        g_ended = true;
        printf("Unable to read string\n");
        return false;
    }
    if (raw != nullptr) memcpy(*raw, buf, sizeof(buf));
    size_t start = 0;
    while (start < n && isspace(static_cast<unsigned char>(buf[start]))) ++start;
    while (n > start && isspace(static_cast<unsigned char>(buf[n - 1]))) --n;
    memmove(buf, buf + start, n - start);
    buf[n - start] = '\0';
    return true;
}

// Terminal echo off for the life of the object, when standard input is a terminal.
class EchoOff {
  public:
    EchoOff() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        struct termios quiet = saved_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (!active_) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        printf("\n");  // the line end the terminal did not echo
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    struct termios saved_ = {};
    bool active_ = false;
};

void store(const char* answer, char* field, size_t capacity) {
    if (capacity == 0) return;
    const size_t n = strnlen(answer, capacity - 1);
    memcpy(field, answer, n);
    memset(field + n, 0, capacity - n);
}

}  // namespace

bool input_ended() { return g_ended; }

int prompt_int(const char* prompt, int def) {
    printf("%s [%d]: ", prompt, def);
    flush_prompt();
    char line[kLineMax + 1];
    if (!read_line(line) || line[0] == '\0') return def;
    return atoi(line);
}

int prompt_list(const char* prompt, const char* const* texts, int count, int def) {
    for (int i = 0; i < count; ++i) printf("%2.2d) %s\n", i, texts[i]);
    return prompt_int(prompt, def);
}

unsigned prompt_hex(const char* prompt, unsigned def) {
    printf("%s [0x%2.2x]: ", prompt, def);
    flush_prompt();
    char line[kLineMax + 1];
    if (!read_line(line) || line[0] == '\0') return def;
    unsigned v;
    if (sscanf(line, "%x", &v) != 1) {
        printf("Unable to parse the hex string\n");
        return def;
    }
    return v;
}

float prompt_float(const char* prompt, float def) {
    printf("%s [%f]: ", prompt, double(def));
    flush_prompt();
    char line[kLineMax + 1];
    if (!read_line(line) || line[0] == '\0') return def;
    float v;
    if (sscanf(line, "%f", &v) != 1) {
        printf("Unable to parse the float string\n");
        return def;
    }
    return v;
}

uint32_t prompt_ip(const char* prompt, uint32_t def) {
    struct in_addr a;
    a.s_addr = def;
    printf("%s: [%s]: ", prompt, inet_ntoa(a));
    flush_prompt();
    char line[kLineMax + 1];
    if (!read_line(line) || line[0] == '\0') return def;
    if (inet_aton(line, &a) == 0) {
        printf("Unable to convert ip addr: %s\n", line);
        return def;
    }
    return a.s_addr;
}

void prompt_string(const char* prompt, const char* shown, char* field, size_t capacity) {
    printf("%s [%s]: ", prompt, shown);
    flush_prompt();
    char line[kLineMax + 1];
    if (read_line(line) && line[0] != '\0') store(line, field, capacity);
}

void prompt_secret(const char* prompt, char* field, size_t capacity) {
    printf("%s [%s]: ", prompt, "<hidden>");
    flush_prompt();
    char line[kLineMax + 1];
    bool got;
    {
        EchoOff quiet;
        got = read_line(line);
    }
    if (got && line[0] != '\0') store(line, field, capacity);
    explicit_bzero(line, sizeof(line));
}

void prompt_mac(const char* prompt, uint8_t mac[6]) {
    printf("%s: [%2.2X:%2.2X:%2.2X:%2.2X:%2.2X:%2.2X]: ", prompt, mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
    flush_prompt();
    char line[kLineMax + 1], raw[kLineMax + 1];
    if (!read_line(line, &raw) || line[0] == '\0') return;
    unsigned v[6] = {};
    const int scanned = sscanf(raw, "%2X:%2X:%2X:%2X:%2X:%2X", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    printf("processing input %s", line);
    for (unsigned x : v) printf("%2.2x ", x);
    printf("\n");
    for (int i = 0; i < scanned && i < 6; ++i)
        if (v[i] <= 0xFF) mac[i] = uint8_t(v[i]);
}

}  // namespace benchmenu
