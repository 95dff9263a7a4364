// Host platform layer: where the built-in files live and how logging starts.
//
// Every built-in absolute path of the system ("/tmp/wlan_ipc_cmd", "/etc/wlancfg",
// "/voice/...", "/var/run/echo_server", ...) goes through wlan_path(), which puts the
// value of WLAN_ROOT in front of it when that variable is set. Paths given on a command
// line are used as given. Tests and the demo run whole systems side by side this way.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

// The built-in path with WLAN_ROOT in front (unset or empty: the path unchanged).
std::string wlan_path(const char* builtin);

// The same as a C string that stays valid for the life of the process; for the fixed
// paths that C APIs keep pointers to. Thread-safe.
extern "C" const char* wlan_path_c(const char* builtin);

// openlog() with LOG_PERROR added (and the console fallback LOG_CONS dropped) when
// WLAN_LOG_STDERR=1, so that a machine without a syslog daemon still shows the log.
extern "C" void wlan_openlog(const char* ident, int option, int facility);

// True when WLAN_LOG_STDERR=1.
extern "C" int wlan_log_stderr(void);

// What wlan_open_regular() returns for a path that names no regular file (a FIFO, a device,
// a directory, a socket): such a file is never read, and the caller logs that it skipped it.
inline constexpr int kWlanNotRegular = -2;

// Opens a file that a store keeps (PAC file, certificates, keys, profile, country table, key
// password) for reading without ever waiting in open(): the open is non-blocking, so a FIFO
// or a device put at the path cannot hold up the thread, and only a regular file is kept, its
// descriptor then in blocking mode again. `flags` adds to O_RDONLY | O_CLOEXEC (O_NOFOLLOW,
// say); `st`, when given, receives the file's status. The descriptor; -1 with errno when the
// path cannot be opened; kWlanNotRegular when it is no regular file.
int wlan_open_regular(const char* path, int flags = 0, struct stat* st = nullptr);

// The same as a stream for reading in binary; null when the file cannot be had, with
// *not_regular (when given) telling a path that is no regular file from one that cannot be
// opened.
FILE* wlan_fopen_regular(const char* path, bool* not_regular = nullptr);
