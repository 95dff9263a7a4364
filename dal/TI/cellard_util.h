// Small routines that the connection manager and its driver adapter share: the 802.11e
// TCLAS element of a stored Rx classifier, frequency to channel conversions and the text
// form of IPv4 addresses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cellard_ctx.h"

// --- TCLAS ----------------------------------------------------------------------------

// IEEE 802.11e TCLAS element, classifier type 1 (IPv4 with TCP/UDP parameters).
constexpr uint8_t kTclasElementId = 14;
constexpr uint8_t kTclasClassifierIpv4 = 1;
constexpr size_t kTclasElementSize = 21;  // element ID, length 19 and its body

// Writes the TCLAS element of a stored Rx classifier: the traffic the phone receives, from
// the far end's address and port (source) to its own (destination); the classifier mask is
// the entry's flags byte. Returns 21; the buffer must have room for 21 bytes.
int WriteTCLASToBuffer(uint8_t* buffer, const rx_classifier_entry_t* classifier);

// The same into a buffer with room bytes left: writes nothing and returns 0 when the
// element does not fit (or an argument is null), so a caller filling a fixed-size request
// stops at the last whole element.
int WriteTCLASToBuffer(uint8_t* buffer, size_t room, const rx_classifier_entry_t* classifier);

// --- Frequencies ----------------------------------------------------------------------

// The 2.4 GHz channel whose centre frequency is exactly khz: channels 1-13 at
// 2407000 + 5000 x channel kHz, channel 14 at 2484000 kHz. Any other value is logged at
// level 3 and gives 0.
uint8_t Freq2Chan24(uint32_t khz);

// The 5 GHz channel (khz - 5000000) / 5000. A frequency below 5000000 kHz or above the
// last 8-bit channel (255, 6275000 kHz) has no channel: logged at level 3, 0.
uint8_t Freq2Chan5(uint32_t khz);

// Freq2Chan5 above 4999999 kHz, Freq2Chan24 below.
uint8_t Freq2Chan(uint32_t khz);

// --- IPv4 texts -----------------------------------------------------------------------

// "255.255.255.255" and its NUL.
constexpr size_t kIpv4TextSize = 16;

// The address (network byte order) as a dotted quad in a buffer of the calling thread that
// its next call overwrites; for log lines. A line that shows two addresses needs
// ipv4_address_format for one of them.
const char* ipv4_address_string(uint32_t address);

// The same into the caller's buffer; returns out.
char* ipv4_address_format(uint32_t address, char (&out)[kIpv4TextSize]);

// Reads a dotted quad: exactly four decimal numbers 0-255 separated by '.', no blanks, no
// sign, no leading zeros, nothing after. On success stores the address in network byte
// order and returns true; otherwise *address is unchanged.
bool ipv4_address_parse(const char* text, uint32_t* address);
