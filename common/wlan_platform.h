// Host platform layer: where the built-in files live and how logging starts.
//
// Every built-in absolute path of the system ("/tmp/wlan_ipc_cmd", "/etc/wlancfg",
// "/voice/...", "/var/run/echo_server", ...) goes through wlan_path(), which puts the
// value of WLAN_ROOT in front of it when that variable is set. Paths given on a command
// line are used as given. Tests and the demo run whole systems side by side this way.
#pragma once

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
