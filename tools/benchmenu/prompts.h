// benchmenu's input routines: each prints its prompt with the default, reads one line of
// standard input (at most 127 characters kept), trims it and falls back to the default
// for an empty line, an unreadable answer or the end of input.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace benchmenu {

constexpr size_t kLineMax = 127;

// True once standard input has ended (or failed).
bool input_ended();

int prompt_int(const char* prompt, int def);
// Lists the texts ("%2.2d) %s") before asking as prompt_int.
int prompt_list(const char* prompt, const char* const* texts, int count, int def);
unsigned prompt_hex(const char* prompt, unsigned def);
float prompt_float(const char* prompt, float def);
// An IPv4 address in network order.
uint32_t prompt_ip(const char* prompt, uint32_t def);
// Replaces field (capacity bytes with its terminator) by the answer, cut to fit; an empty
// answer leaves it unchanged. shown is the default the prompt shows.
void prompt_string(const char* prompt, const char* shown, char* field, size_t capacity);
// As prompt_string for a password, pass phrase or key: the prompt shows "<hidden>", the
// terminal does not echo the answer, and the line read is wiped afterwards.
void prompt_secret(const char* prompt, char* field, size_t capacity);
// Each of the six values "%2X:...:%2X" scanned from the answer replaces its byte.
void prompt_mac(const char* prompt, uint8_t mac[6]);

}  // namespace benchmenu
