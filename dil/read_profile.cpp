#include "read_profile.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>

#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_powerMonitor.h"
#include "cellard_services.h"
#include "fd_server.h"
#include "wlan_bytes.h"
#include "wlan_log.h"
#include "wlan_platform.h"
#include "wlan_strings.h"
#include "wlan_util.h"

namespace {

// ---- Scrambling ------------------------------------------------------------------------
//
// Everything in this section is part of the file format: a file scrambled by one build is
// readable only by a build with the same generator, multipliers and constants.

constexpr uint32_t kProfileMultiplier = 0x01000193u;
constexpr uint32_t kKeyMultiplier = 0x9E3779B1u;
constexpr uint32_t kPasswordSeed = 0x50617373u;    // "Pass"
constexpr uint32_t kPassPhraseSeed = 0x50687261u;  // "Phra"
constexpr uint32_t kWepKeySeed = 0x5745504Bu;      // "WEPK"

// The generator that shuffles the permutation: a 32-bit linear congruential generator,
// state' = 1664525 * state + 1013904223 (mod 2^32), seeded with the state itself; each draw
// is the upper 16 bits of the new state. It is the daemon's own, never the C library's,
// so that the file format does not depend on the library a build links.
class ScrambleGenerator {
  public:
    explicit ScrambleGenerator(uint32_t seed) : state_(seed) {}
    uint32_t draw() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 16;
    }

  private:
    uint32_t state_;
};

// The 256-byte permutation of one field, rebuilt from scratch for every field.
struct Permutation {
    uint8_t s[256];
    Permutation(const uint8_t mac[WLAN_MAC_LEN], uint32_t seed) {
        const uint32_t m = wlan::load_be32(mac + 2);
        for (int i = 0; i < 256; ++i) s[i] = uint8_t(i);
        ScrambleGenerator gen(m ^ seed);
        for (int i = 0; i < 256; ++i) {
            const uint32_t r = gen.draw();
            swap(i, int((r & 0xFF) ^ ((r >> 8) & 0xFF)));
        }
    }
    ~Permutation() { wlan::wipe(s, sizeof(s)); }
    Permutation(const Permutation&) = delete;
    Permutation& operator=(const Permutation&) = delete;
    uint8_t at(size_t i) const { return s[i & 0xFF]; }
    void swap(size_t i, size_t j) {
        const uint8_t t = s[i & 0xFF];
        s[i & 0xFF] = s[j & 0xFF];
        s[j & 0xFF] = t;
    }
};

int read_mac(cellard_ctx_t* ctx, uint8_t mac[WLAN_MAC_LEN]) {
    const auto source = cellard_services(ctx).station_mac;
    return source != nullptr ? source(ctx, mac) : -1;
}

}  // namespace

uint32_t password_seed(int number) { return uint32_t(number) * kProfileMultiplier + kPasswordSeed; }
uint32_t pass_phrase_seed(int number) { return uint32_t(number) * kProfileMultiplier + kPassPhraseSeed; }
uint32_t wep_key_seed(int number, int key) {
    return uint32_t(number) * kProfileMultiplier + uint32_t(key) * kKeyMultiplier + kWepKeySeed;
}

// Indices into the permutation are taken modulo 256, so S[i - 1] for i = 0 is S[255].
// Both directions exchange S[i] with S[plain byte], so the permutation evolves alike.
void scramble_with_mac(const uint8_t mac[WLAN_MAC_LEN], uint8_t* b, size_t n, uint32_t seed) {
    Permutation p(mac, seed);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = b[i];
        b[i] = uint8_t(((c + p.at(i - 1)) & 0xFF) ^ p.at(i));
        p.swap(i, c);
    }
}

void unscramble_with_mac(const uint8_t mac[WLAN_MAC_LEN], uint8_t* b, size_t n, uint32_t seed) {
    Permutation p(mac, seed);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = uint8_t(((b[i] ^ p.at(i)) - p.at(i - 1)) & 0xFF);
        b[i] = c;
        p.swap(i, c);
    }
}

int scramble(cellard_ctx_t* ctx, uint8_t* bytes, size_t n, uint32_t seed) {
    if (n == 0) return 0;
    uint8_t mac[WLAN_MAC_LEN] = {};
    if (read_mac(ctx, mac) != 0) return -1;
    scramble_with_mac(mac, bytes, n, seed);
    return 0;
}

int unscramble(cellard_ctx_t* ctx, uint8_t* bytes, size_t n, uint32_t seed) {
    if (n == 0) return 0;
    uint8_t mac[WLAN_MAC_LEN] = {};
    if (read_mac(ctx, mac) != 0) return -1;
    unscramble_with_mac(mac, bytes, n, seed);
    return 0;
}

namespace {

// ---- The parser ------------------------------------------------------------------------

constexpr uint32_t kProfileGroup = 0x100;
// Deeper nesting than any file the writer produces, far below what would strain the stack.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxSecret = 64;
constexpr size_t kMaxNumberText = 63;

// The pending profiles as they were before the read: every profile element starts from its
// slot's earlier contents, never from what an earlier element of the file left there.
struct Snapshot {
    wlan_profile_t slot[CELLARD_NUM_PROFILES];
    wlan_profile_t work;  // the profile being read
    ~Snapshot() { wlan::wipe(this, sizeof(*this)); }
};

struct Tag;

// One read: the text [pos, end), the profile being read (slot -1: none; its fields are
// then ignored), the current WEP key and channel table inside it.
struct Parser {
    const char* pos;
    const char* end;
    cellard_ctx_t* ctx;
    Snapshot* snap;
    int slot = -1;
    int key = -1;
    uint8_t* channels = nullptr;
    int channel_count = 0;
    int depth = 0;
    bool stopped = false;

    wlan_profile_t& work() { return snap->work; }
    bool reading() const { return slot >= 0; }
};

struct Tag {
    const char* name;
    void (*handle)(Parser& p, const Tag& tag);
    size_t offset;             // of the field in wlan_profile_t
    const char* const* texts;  // enumeration texts
    int count;                 // number of texts
    size_t limit;              // characters of a text, bytes of a secret
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char* find(const Parser& p, const char* from, char c) {
    if (from >= p.end) return nullptr;
    return static_cast<const char*>(memchr(from, c, size_t(p.end - from)));
}

const char* skip_space(const Parser& p, const char* s) {
    while (s < p.end && is_space(*s)) ++s;
    return s;
}

// The name of a tag runs from just after '<' (or "</") to '>', '/' or white space.
size_t name_length(const Parser& p, const char* s) {
    const char* e = s;
    while (e < p.end && *e != '>' && *e != '/' && !is_space(*e)) ++e;
    return size_t(e - s);
}

bool name_is(const Parser& p, const char* s, const char* name) {
    const size_t n = name_length(p, s);
    return n == strlen(name) && memcmp(s, name, n) == 0;
}

bool starts_with(const Parser& p, const char* s, const char* text) {
    const size_t n = strlen(text);
    return size_t(p.end - s) >= n && memcmp(s, text, n) == 0;
}

void unexpected_end(Parser& p) {
    if (!p.stopped) printf("Unexpected end of input\n");
    p.stopped = true;
}

template <typename T>
T& field(Parser& p, const Tag& t) {
    return *reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(&p.work()) + t.offset);
}

// ---- Values ----

// A decimal value as the handset's C library reads "%u": an optional sign and at least
// one digit; a minus sign wraps ("-10" is 4294967286, which a byte keeps as -10); a value
// beyond 32 bits gives 4294967295 whatever its sign.
bool parse_decimal(const char*& s, const char* end, uint32_t& out) {
    const char* q = s;
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+')) negative = *q++ == '-';
    if (q >= end || *q < '0' || *q > '9') return false;
    uint64_t v = 0;
    bool overflow = false;
    for (; q < end && *q >= '0' && *q <= '9'; ++q) {
        v = v * 10 + uint64_t(*q - '0');
        if (v > UINT32_MAX) {
            overflow = true;
            v = UINT32_MAX;
        }
    }
    out = overflow ? UINT32_MAX : negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
    s = q;
    return true;
}

bool decimal_value(const Parser& p, uint32_t& out) {
    const char* s = skip_space(p, p.pos);
    return parse_decimal(s, p.end, out);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

void on_children(Parser& p, const Tag&);

void on_enum(Parser& p, const Tag& t) {
    if (!p.reading()) return;
    for (int i = 0; i < t.count; ++i)
        if (starts_with(p, p.pos, t.texts[i])) {
            field<int32_t>(p, t) = i;
            return;
        }
}

const char* const kNoYes[] = {"No", "Yes"};

void on_flag_u8(Parser& p, const Tag& t) {
    if (!p.reading()) return;
    for (int i = 0; i < 2; ++i)
        if (starts_with(p, p.pos, kNoYes[i])) field<uint8_t>(p, t) = uint8_t(i);
}

void on_flag_i32(Parser& p, const Tag& t) {
    if (!p.reading()) return;
    for (int i = 0; i < 2; ++i)
        if (starts_with(p, p.pos, kNoYes[i])) field<int32_t>(p, t) = i;
}

void on_u32(Parser& p, const Tag& t) {
    uint32_t v;
    if (p.reading() && decimal_value(p, v)) field<uint32_t>(p, t) = v;
}

void on_i8(Parser& p, const Tag& t) {
    uint32_t v;
    if (p.reading() && decimal_value(p, v)) field<int8_t>(p, t) = int8_t(uint8_t(v & 0xFF));
}

void on_float(Parser& p, const Tag& t) {
    if (!p.reading()) return;
    char text[kMaxNumberText + 1];
    size_t n = 0;
    for (const char* s = p.pos; s < p.end && *s != '<' && n < kMaxNumberText; ++s) text[n++] = *s;
    text[n] = '\0';
    char* after = nullptr;
    const float v = strtof(text, &after);
    if (after != text) field<float>(p, t) = v;
}

// Text up to the limit, ending at white space, '<' or the end; the five named entities and
// "&#<decimal>;" are decoded, everything else is taken as it stands. The rest of the field
// is cleared.
void on_text(Parser& p, const Tag& t) {
    if (!p.reading()) return;
    static const struct {
        const char* entity;
        char c;
    } kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    char* out = &field<char>(p, t);
    size_t n = 0;
    const char* s = p.pos;
    while (n < t.limit && s < p.end && *s != '<' && !is_space(*s)) {
        char c = *s++;
        if (c == '&') {
            bool named = false;
            for (const auto& e : kEntities)
                if (starts_with(p, s - 1, e.entity)) {
                    c = e.c;
                    s += strlen(e.entity) - 1;
                    named = true;
                    break;
                }
            if (!named && s + 1 < p.end && *s == '#' && s[1] >= '0' && s[1] <= '9') {
                uint32_t v = 0;
                for (++s; s < p.end && *s >= '0' && *s <= '9'; ++s)
                    v = (v * 10 + uint32_t(*s - '0')) & 0xFFFF;
                if (s < p.end && *s == ';') ++s;
                c = char(uint8_t(v));
            }
        }
        out[n++] = c;
    }
    memset(out + n, 0, t.limit + 1 - n);
}

// Hexadecimal pairs, at most limit bytes; decoding stops at a pair whose first character is
// not a hexadecimal digit. A lone last digit pairs with the character after it, which
// counts as 0 when it is no digit. The bytes replace the start of the field once
// unscrambled and the rest of the field is cleared, so a text secret stays terminated.
void read_secret(Parser& p, const Tag& t, uint8_t* dest, size_t field_size, size_t limit, uint32_t seed) {
    assert_ctx_mutex_held(p.ctx);  // the parser runs inside parse_wlan_configuration
    uint8_t bytes[kMaxSecret];
    size_t n = 0;
    for (const char* s = p.pos; n < limit && n < kMaxSecret && s < p.end && hex_digit(*s) >= 0; s += 2) {
        const int lo = s + 1 < p.end ? hex_digit(s[1]) : 0;
        bytes[n++] = uint8_t(hex_digit(*s) << 4 | (lo < 0 ? 0 : lo));
        if (s + 1 >= p.end) break;
    }
    if (n == 0) return;
    if (unscramble(p.ctx, bytes, n, seed) != 0) {
        // Unscrambling under a wrong key would store garbage as the secret.
        WLAN_LOG(LOG_ERR, "Station MAC address unavailable: %s of profile %d left as it was", t.name, p.slot);
    } else {
        memcpy(dest, bytes, n);
        memset(dest + n, 0, field_size - n);
    }
    wlan::wipe(bytes, sizeof(bytes));
}

void on_password(Parser& p, const Tag& t) {
    if (p.reading()) read_secret(p, t, &field<uint8_t>(p, t), t.limit + 1, t.limit, password_seed(p.slot));
}

void on_pass_phrase(Parser& p, const Tag& t) {
    if (p.reading()) read_secret(p, t, &field<uint8_t>(p, t), t.limit + 1, t.limit, pass_phrase_seed(p.slot));
}

void on_wep_key_material(Parser& p, const Tag& t) {
    if (!p.reading() || p.key < 0) return;
    wlan_wep_key_t& k = p.work().WEPKey[p.key];
    const size_t limit = k.WEPKeyLength < WLAN_WEP_KEY_MATERIAL ? k.WEPKeyLength : WLAN_WEP_KEY_MATERIAL;
    read_secret(p, t, reinterpret_cast<uint8_t*>(k.WEPKeyMaterial), WLAN_WEP_KEY_MATERIAL, limit,
                wep_key_seed(p.slot, p.key));
}

// A value outside 0-3 names no key: it is not kept.
void on_wep_tx_index(Parser& p, const Tag&) {
    uint32_t v;
    if (p.reading() && decimal_value(p, v) && v < WLAN_NUM_WEP_KEYS) p.work().wepKeyIndex = int32_t(v);
}

// Selects the key record the following elements fill; the record's own index stays.
void on_wep_key_index(Parser& p, const Tag&) {
    uint32_t v;
    p.key = (p.reading() && decimal_value(p, v) && v < WLAN_NUM_WEP_KEYS) ? int(v) : -1;
}

void on_wep_key_length(Parser& p, const Tag&) {
    uint32_t v;
    if (p.reading() && p.key >= 0 && decimal_value(p, v)) p.work().WEPKey[p.key].WEPKeyLength = v;
}

void on_wep_key(Parser& p, const Tag& t) {
    p.key = -1;
    on_children(p, t);
    p.key = -1;
}

void on_number(Parser& p, const Tag&) {
    uint32_t v;
    p.key = -1;
    p.channels = nullptr;
    if (decimal_value(p, v) && v < CELLARD_NUM_PROFILES) {
        p.slot = int(v);
        p.work() = p.snap->slot[v];
        p.work().number = int32_t(v);
    } else {
        p.slot = -1;
    }
}

// The writer lists every channel of the table, so the container is the whole table: a
// channel switched off in the profile stays off, and an empty container reads back empty.
void reg_domain(Parser& p, const Tag& t, uint8_t* table, int n) {
    if (p.reading()) memset(table, 0, size_t(n));
    p.channels = p.reading() ? table : nullptr;
    p.channel_count = n;
    on_children(p, t);
    p.channels = nullptr;
}

void on_reg_domain24(Parser& p, const Tag& t) {
    reg_domain(p, t, p.work().reg_domain24, WLAN_NUM_CHANNELS_24);
}

void on_reg_domain5(Parser& p, const Tag& t) { reg_domain(p, t, p.work().reg_domain5, WLAN_NUM_CHANNELS_5); }

// "<channel>/<power>": the channel becomes allowed without radar detection at that power.
// Entries the file does not name are not set.
void on_channel(Parser& p, const Tag&) {
    if (!p.reading() || p.channels == nullptr) return;
    const char* s = skip_space(p, p.pos);
    uint32_t c, power;
    if (!parse_decimal(s, p.end, c) || s >= p.end || *s != '/') return;
    s = skip_space(p, s + 1);
    if (!parse_decimal(s, p.end, power)) return;
    if (c >= 1 && c <= uint32_t(p.channel_count))
        p.channels[c - 1] = uint8_t(WLAN_CHAN_ALLOWED | WLAN_CHAN_NO_RADAR | (power & 0x3F));
}

void finish_profile(Parser& p) {
    cellard_ctx_t* ctx = p.ctx;
    assert_ctx_mutex_held(ctx);  // the parser runs inside parse_wlan_configuration
    const int i = p.slot;
    ctx->pending_profile[i] = p.work();
    ctx->profile_changed[i] = 1;
    ctx->profile_configured[i] = 1;
    WLAN_DEBUG(kProfileGroup, LOG_INFO, "Read profile %d from the configuration file", i);
    ctx->wakeup_reason = WAKEUP_REEVALUATE;
    if (ctx->scan_server != nullptr) wakeup_server(ctx->scan_server);
}

// Each profile element starts with no slot, key or channel table of its own.
void on_profile(Parser& p, const Tag& t) {
    p.slot = -1;
    p.key = -1;
    p.channels = nullptr;
    on_children(p, t);
    if (p.slot >= 0) finish_profile(p);
    p.slot = -1;
    p.key = -1;
    p.channels = nullptr;
}

#define PROFILE_FIELD(f) offsetof(wlan_profile_t, f)
#define ENUM_TABLE(table) table, table##_COUNT

const Tag kTags[] = {
    {"wlancfg", &on_children, 0, nullptr, 0, 0},
    {"profile", &on_profile, 0, nullptr, 0, 0},
    {"number", &on_number, 0, nullptr, 0, 0},
    {"enabled", &on_flag_u8, PROFILE_FIELD(enabled), nullptr, 0, 0},
    {"ssid", &on_text, PROFILE_FIELD(ssid), nullptr, 0, WLAN_SSID_MAX},
    {"band", &on_enum, PROFILE_FIELD(band), ENUM_TABLE(WlanBandString), 0},
    {"antennaSelectA", &on_enum, PROFILE_FIELD(antennaSelectA), ENUM_TABLE(WlanAntennaString), 0},
    {"antennaSelectG", &on_enum, PROFILE_FIELD(antennaSelectG), ENUM_TABLE(WlanAntennaString), 0},
    {"scanMode", &on_enum, PROFILE_FIELD(scanMode), ENUM_TABLE(ScanBehaviorString), 0},
    {"ccaThresholdA", &on_i8, PROFILE_FIELD(ccaThresholdA), nullptr, 0, 0},
    {"ccaThresholdG", &on_i8, PROFILE_FIELD(ccaThresholdG), nullptr, 0, 0},
    {"uMinimumPHYRate", &on_u32, PROFILE_FIELD(uMinimumPHYRate), nullptr, 0, 0},
    {"uSurplusBandwidthAllowance", &on_float, PROFILE_FIELD(uSurplusBandwidthAllowance), nullptr, 0, 0},
    {"exportCredentials", &on_flag_i32, PROFILE_FIELD(exportCredentials), nullptr, 0, 0},
    {"security_mode", &on_enum, PROFILE_FIELD(security_mode), ENUM_TABLE(WlanSecurityModeString), 0},
    {"UserName", &on_text, PROFILE_FIELD(UserName), nullptr, 0, WLAN_USERNAME_SIZE - 1},
    {"Password", &on_password, PROFILE_FIELD(Password), nullptr, 0, WLAN_PASSWORD_SIZE - 1},
    {"passPhrase", &on_pass_phrase, PROFILE_FIELD(passPhrase), nullptr, 0, WLAN_PASSPHRASE_SIZE - 1},
    {"staticKeyStyle", &on_enum, PROFILE_FIELD(staticKeyStyle), ENUM_TABLE(StaticKeyStyleString), 0},
    {"wepKeyIndex", &on_wep_tx_index, 0, nullptr, 0, 0},
    {"WEPKey", &on_wep_key, 0, nullptr, 0, 0},
    {"WEPKeyIndex", &on_wep_key_index, 0, nullptr, 0, 0},
    {"WEPKeyLength", &on_wep_key_length, 0, nullptr, 0, 0},
    {"WEPKeyMaterial", &on_wep_key_material, 0, nullptr, 0, 0},
    {"reg_domain24", &on_reg_domain24, 0, nullptr, 0, 0},
    {"reg_domain5", &on_reg_domain5, 0, nullptr, 0, 0},
    {"channel", &on_channel, 0, nullptr, 0, 0},
    {"certType", &on_enum, PROFILE_FIELD(certType), ENUM_TABLE(WlanCertificateTypeString), 0},
    {"tsrs", &on_enum, PROFILE_FIELD(tsrs), ENUM_TABLE(TsrsEnableString), 0},
    {"voicePsp", &on_enum, PROFILE_FIELD(voicePsp), ENUM_TABLE(WlanVoicePSPString), 0},
    {"userCertFile", &on_text, PROFILE_FIELD(userCertFile), nullptr, 0, WLAN_FILENAME_SIZE - 1},
    {"privateKeys", &on_text, PROFILE_FIELD(privateKeys), nullptr, 0, WLAN_FILENAME_SIZE - 1},
    // Not known to older readers, which skip it like any unknown element.
    {"checkPeapServerCert", &on_flag_u8, PROFILE_FIELD(checkPeapServerCert), nullptr, 0, 0},
};

#undef PROFILE_FIELD
#undef ENUM_TABLE

const Tag* lookup(const Parser& p, const char* name) {
    for (const Tag& t : kTags)
        if (name_is(p, name, t.name)) return &t;
    return nullptr;
}

// Skips the element whose start tag begins at p.pos, with everything inside it. At level 0
// that is one element; deeper, the siblings that follow are skipped too, up to the end tag
// of the element that holds them, which is left for the caller.
void skip_element(Parser& p, int level) {
    if (level > kMaxDepth) return unexpected_end(p);
    for (;;) {
        const char* gt = find(p, p.pos, '>');
        if (gt == nullptr) return unexpected_end(p);
        p.pos = gt + 1;
        if (gt[-1] != '/') {  // "<x/>" has neither children nor an end tag
            const char* lt = find(p, p.pos, '<');
            if (lt == nullptr) return unexpected_end(p);
            p.pos = lt;
            if (lt + 1 >= p.end || lt[1] != '/') {
                skip_element(p, level + 1);
                if (p.stopped) return;
            }
            // p.pos is at this element's end tag.
            gt = find(p, p.pos, '>');
            if (gt == nullptr) return unexpected_end(p);
            p.pos = gt + 1;
        }
        if (level == 0) return;
        const char* lt = find(p, p.pos, '<');
        if (lt == nullptr) return unexpected_end(p);
        p.pos = lt;
        if (lt + 1 < p.end && lt[1] == '/') return;
    }
}

// Parses the children of an element from p.pos up to the parent's end tag, where it stops.
void parse_children(Parser& p) {
    if (++p.depth > kMaxDepth) unexpected_end(p);
    while (!p.stopped) {
        const char* lt = find(p, p.pos, '<');
        if (lt == nullptr) {
            p.pos = p.end;
            break;
        }
        p.pos = lt;
        if (lt + 1 < p.end && lt[1] == '/') break;
        const Tag* tag = lookup(p, lt + 1);
        if (tag == nullptr) {
            skip_element(p, 0);
            continue;
        }
        const char* gt = find(p, lt, '>');
        if (gt == nullptr) {
            unexpected_end(p);
            break;
        }
        if (gt[-1] == '/') {  // "<x/>": no value, no end tag
            p.pos = gt + 1;
            continue;
        }
        p.pos = skip_space(p, gt + 1);
        tag->handle(p, *tag);
        if (p.stopped) break;
        lt = find(p, p.pos, '<');
        if (lt == nullptr) {
            unexpected_end(p);
            break;
        }
        p.pos = lt;
        if (lt + 1 >= p.end || lt[1] != '/') {
            // Taken as the next sibling.
            printf("End tag </%s> not found as expected\n", tag->name);
            continue;
        }
        if (!name_is(p, lt + 2, tag->name)) {
            unexpected_end(p);
            break;
        }
        gt = find(p, lt, '>');
        if (gt == nullptr) {
            unexpected_end(p);
            break;
        }
        p.pos = gt + 1;
    }
    --p.depth;
}

void on_children(Parser& p, const Tag&) { parse_children(p); }

// Closes a FILE at the end of its scope.
struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

}  // namespace

void parse_wlan_configuration(cellard_ctx_t* ctx, const char* text, size_t size) {
    auto snap = std::make_unique<Snapshot>();
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) snap->slot[i] = ctx->pending_profile[i];
    const void* nul = memchr(text, '\0', size);
    Parser p{text, nul != nullptr ? static_cast<const char*>(nul) : text + size, ctx, snap.get()};
    parse_children(p);
    fflush(stdout);
}

int read_wlan_configuration(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    const char* path = config_file_path(ctx);
    bool not_regular = false;
    std::unique_ptr<FILE, FileCloser> file(wlan_fopen_regular(path, &not_regular));
    if (not_regular) WLAN_LOG(LOG_ERR, "Profile file %s is not a regular file, not read", path);
    if (!file) return -1;
    struct stat st;
    if (fstat(fileno(file.get()), &st) != 0) return -1;
    // The file holds secrets, if scrambled: its copy is wiped before it is freed.
    wlan::WipedBuffer buf;
    if (!buf.allocate(size_t(st.st_size) + 1)) return -1;
    const size_t got = fread(buf.data(), 1, size_t(st.st_size), file.get());
    buf.chars()[got] = '\0';
    parse_wlan_configuration(ctx, buf.chars(), got);
    return 0;
}
