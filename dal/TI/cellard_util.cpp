/*
 * Converts between the forms used by callers and those used on the air or in text: a stored
 * classifier to TCLAS element bytes, a frequency to a channel number, an IPv4 address to and from
 * a dotted quad. The routines keep no state between calls except the per-thread text buffer behind
 * ipv4_address_string. Failures come back as 0 or false, and the frequency conversions also log
 * them.
 */
#include "cellard_util.h"

#include <cstdio>
#include <cstring>

#include "wlan_log.h"

namespace {

constexpr uint32_t kBase24Khz = 2407000;
constexpr uint32_t kChannel14Khz = 2484000;
constexpr uint32_t kBase5Khz = 5000000;
constexpr uint32_t kChannelSpacingKhz = 5000;
constexpr uint32_t kLast5Khz = kBase5Khz + 255 * kChannelSpacingKhz;

// Shifting makes the result independent of the host's byte order: 8080 (0x1F90) is stored as 1F
// 90.
void put_be16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

// The length byte counts what follows it, so the ID and length bytes are left out: 21 - 2 = 19.
constexpr uint8_t kTclasBodyLength = kTclasElementSize - 2;
constexpr uint8_t kTclasIpVersion4 = 4;

}  // namespace

int WriteTCLASToBuffer(uint8_t* buffer, size_t room, const rx_classifier_entry_t* classifier) {
    // All checks come before the first write, so a refused call leaves the buffer as it was.
    if (buffer == nullptr || classifier == nullptr || room < kTclasElementSize) return 0;
    const rx_classifier_entry_t& c = *classifier;
    uint8_t* b = buffer;
    b[0] = kTclasElementId;
    b[1] = kTclasBodyLength;
    b[2] = static_cast<uint8_t>(c.user_priority & 0xFF);
    b[3] = kTclasClassifierIpv4;
    b[4] = c.flags;
    b[5] = kTclasIpVersion4;
    std::memcpy(b + 6, &c.their_address, 4);  // both already in network order
    std::memcpy(b + 10, &c.our_address, 4);
    // Unlike the addresses, the ports are held as plain host numbers and have to be put into
    // network order here.
    put_be16(b + 14, c.their_port);
    put_be16(b + 16, c.our_port);
    b[18] = 0;  // DSCP
    b[19] = c.protocol;
    b[20] = 0;  // reserved

    WLAN_DEBUG(0x80, LOG_DEBUG, "Writing TCLAS buffer as follows:");
    WLAN_DEBUG(0x80, LOG_DEBUG, "  Classifier Mask:%x", c.flags);
    WLAN_DEBUG(0x80, LOG_DEBUG, "  Version        :%d", kTclasIpVersion4);
    // Both address lines use the same per-thread text buffer, so each address needs its own log
    // call.
    WLAN_DEBUG(0x80, LOG_DEBUG, "  Source Address :%s", ipv4_address_string(c.their_address));
    WLAN_DEBUG(0x80, LOG_DEBUG, "  Dest Address   :%s", ipv4_address_string(c.our_address));
    WLAN_DEBUG(0x80, LOG_DEBUG, "  Source Port    :%d", c.their_port);
    WLAN_DEBUG(0x80, LOG_DEBUG, "  Dest Port      :%d", c.our_port);
    WLAN_DEBUG(0x80, LOG_DEBUG, "  Protocol       :%d", c.protocol);
    return static_cast<int>(kTclasElementSize);
}

int WriteTCLASToBuffer(uint8_t* buffer, const rx_classifier_entry_t* classifier) {
    return WriteTCLASToBuffer(buffer, kTclasElementSize, classifier);
}

uint8_t Freq2Chan24(uint32_t khz) {
    // Channel 14 lies off the 5 MHz grid: the formula below would put it at 2477000 kHz, so it is
    // matched on its own and the loop ends at 13.
    if (khz == kChannel14Khz) return 14;
    for (uint8_t ch = 1; ch <= 13; ++ch)
        if (khz == kBase24Khz + kChannelSpacingKhz * ch) return ch;
    WLAN_LOG(LOG_ERR, "Unable to convert freq %d to channel\n", static_cast<int>(khz));
    return 0;
}

uint8_t Freq2Chan5(uint32_t khz) {
    // Outside this range the division would wrap into a channel number of the other end
    // of the band (6285000 kHz would read as channel 1).
    if (khz < kBase5Khz || khz > kLast5Khz) {
        WLAN_LOG(LOG_ERR, "Unable to convert freq %d to channel\n", static_cast<int>(khz));
        return 0;
    }
    // The division rounds down, so unlike the 2.4 GHz lookup this accepts values between two
    // centres: 5180000 and 5184999 both give 36.
    return static_cast<uint8_t>((khz - kBase5Khz) / kChannelSpacingKhz);
}

uint8_t Freq2Chan(uint32_t khz) { return khz > kBase5Khz - 1 ? Freq2Chan5(khz) : Freq2Chan24(khz); }

char* ipv4_address_format(uint32_t address, char (&out)[kIpv4TextSize]) {
    unsigned char b[4];
    std::memcpy(b, &address, sizeof b);  // network order: the first octet comes first in memory
    std::snprintf(out, sizeof out, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(b[0]),
                  static_cast<unsigned long>(b[1]), static_cast<unsigned long>(b[2]),
                  static_cast<unsigned long>(b[3]));
    return out;
}

const char* ipv4_address_string(uint32_t address) {
    thread_local char text[kIpv4TextSize];
    return ipv4_address_format(address, text);
}

bool ipv4_address_parse(const char* text, uint32_t* address) {
    if (text == nullptr || address == nullptr) return false;
    unsigned char b[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // The separator is consumed before every number but the first, so "1.2.3" fails here when
        // the fourth number finds the terminator instead of a dot.
        if (i > 0 && *p++ != '.') return false;
        if (*p < '0' || *p > '9') return false;
        if (*p == '0' && p[1] >= '0' && p[1] <= '9') return false;  // "010": octal to some readers
        unsigned v = 0;
        int digits = 0;
        // Reading stops after four digits, which keeps v at 9999 or less however long the run is;
        // the fourth digit alone is enough for the next line to reject it.
        for (; *p >= '0' && *p <= '9' && digits < 4; ++p, ++digits) v = v * 10 + unsigned(*p - '0');
        if (digits > 3 || v > 255) return false;
        b[i] = static_cast<unsigned char>(v);
    }
    if (*p != '\0') return false;
    // The result is stored only once the whole text has passed, which is what keeps *address
    // unchanged on failure.
    std::memcpy(address, b, sizeof b);
    return true;
}
