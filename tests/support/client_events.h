// What a daemon broadcast to one event client: the records read back from the client's end
// of a socket pair, as the type word and the two words after it.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "wlan_ipc.h"

namespace vexa_test {

struct ClientEvent {
    int32_t type, first, second;
    bool operator==(const ClientEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const ClientEvent& e) {
    return os << "{" << e.type << "," << e.first << "," << e.second << "}";
}

// Every whole event waiting on fd (a non-blocking descriptor).
inline std::vector<ClientEvent> ReadClientEvents(int fd) {
    std::vector<ClientEvent> out;
    wlan_ipc_event_t ev;
    while (read(fd, &ev, sizeof(ev)) == ssize_t(sizeof(ev))) {
        int32_t words[3];
        std::memcpy(words, &ev, sizeof(words));
        out.push_back({words[0], words[1], words[2]});
    }
    return out;
}

}  // namespace vexa_test
