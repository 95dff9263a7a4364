#include "wlan_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct PathCase {
    const char* root;  // nullptr: unset
    const char* builtin;
    const char* want;
};

TEST(WlanPath, PrefixesRootOnlyWhenSet) {
    const PathCase cases[] = {
        {nullptr, "/etc/wlancfg", "/etc/wlancfg"},
        {"", "/etc/wlancfg", "/etc/wlancfg"},
        {"/tmp/r1", "/etc/wlancfg", "/tmp/r1/etc/wlancfg"},
        {"/tmp/r1/", "/tmp/wlan_ipc_cmd", "/tmp/r1/tmp/wlan_ipc_cmd"},
        {"/tmp/r1", "relative/file", "relative/file"},
    };
    for (const auto& c : cases) {
        if (c.root)
            setenv("WLAN_ROOT", c.root, 1);
        else
            unsetenv("WLAN_ROOT");
        EXPECT_EQ(wlan_path(c.builtin), c.want) << (c.root ? c.root : "(unset)") << " " << c.builtin;
    }
    unsetenv("WLAN_ROOT");
}

TEST(WlanPath, InternedPathIsStable) {
    setenv("WLAN_ROOT", "/x", 1);
    const char* a = wlan_path_c("/var/run/echo_server");
    const char* b = wlan_path_c("/var/run/echo_server");
    EXPECT_EQ(a, b);
    EXPECT_STREQ(a, "/x/var/run/echo_server");
    // Another root later: its own path, and the string handed out before stays as it was.
    setenv("WLAN_ROOT", "/y", 1);
    EXPECT_STREQ(wlan_path_c("/var/run/echo_server"), "/y/var/run/echo_server");
    EXPECT_STREQ(a, "/x/var/run/echo_server");
    unsetenv("WLAN_ROOT");
}

}  // namespace
