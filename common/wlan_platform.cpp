#include "wlan_platform.h"

#include <syslog.h>

#include "wlan_log.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

std::string wlan_path(const char* builtin) {
    const char* root = std::getenv("WLAN_ROOT");
    std::string out;
    if (root != nullptr && *root != '\0' && builtin != nullptr && builtin[0] == '/') {
        out = root;
        while (!out.empty() && out.back() == '/') out.pop_back();
    }
    if (builtin != nullptr) out += builtin;
    return out;
}

extern "C" const char* wlan_path_c(const char* builtin) {
    // Interned by the resolved path: a root set later (a test process that runs one system
    // after another) gets its own string, and a string handed out before stays valid.
    static std::mutex lock;
    static std::set<std::string> interned;  // node-based: c_str() stays put
    std::lock_guard<std::mutex> guard(lock);
    return interned.insert(wlan_path(builtin)).first->c_str();
}

// The debug mask of the process, here with the rest of the logging so that every library
// that writes debug lines (libvexa, the connection manager's driver abstraction) finds it
// without the program above. libvexa carries a copy of this unit too; the program's copy
// interposes it, so one mask serves the whole process. Weak, because that second
// definition is intended: the dynamic linker picks the program's either way, and checkers
// of the one-definition rule then leave it alone.
extern "C" {
__attribute__((weak, visibility("default"))) uint32_t __module_mask__ = 0xFFFFFFFF;
}

extern "C" int wlan_log_stderr(void) {
    const char* v = std::getenv("WLAN_LOG_STDERR");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

extern "C" void wlan_openlog(const char* ident, int option, int facility) {
    // Lines on standard error make the console fallback redundant, and writing to a
    // console costs milliseconds a line where no syslog daemon runs.
    if (wlan_log_stderr()) option = (option | LOG_PERROR) & ~LOG_CONS;
    openlog(ident, option, facility);
}
