#include "wlan_platform.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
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

int wlan_open_regular(const char* path, int flags, struct stat* st) {
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags);
    if (fd < 0) return -1;
    struct stat own;
    struct stat* status = st != nullptr ? st : &own;
    if (fstat(fd, status) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(status->st_mode)) {
        close(fd);
        return kWlanNotRegular;
    }
    // Regular files never block on read; the flag goes only so that nothing downstream
    // sees EAGAIN where it expects the plain behaviour.
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

FILE* wlan_fopen_regular(const char* path, bool* not_regular) {
    const int fd = wlan_open_regular(path);
    if (not_regular != nullptr) *not_regular = fd == kWlanNotRegular;
    if (fd < 0) return nullptr;
    FILE* f = fdopen(fd, "rb");
    if (f == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return f;
}
