#include "wlan_platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "temp_root.h"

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

// Only a regular file is opened for reading; anything else at the path is told apart from a
// path that cannot be opened, and a FIFO nothing writes to is never waited on.
TEST(WlanOpenRegular, OnlyRegularFilesOpen) {
    vexa_test::TempRoot root("open_regular", {"dir"});
    const std::string file = root / "/file", link = root / "/link", sock = root / "/sock";
    vexa_test::spit(file, "text");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, sock.c_str(), sizeof(a.sun_path) - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    struct Case {
        const char* what;
        std::string path;
        int flags;
        int result;  // 1: a descriptor
        int error;   // errno when -1
    };
    const Case cases[] = {
        {"a regular file", file, 0, 1, 0},
        {"a link to one", link, 0, 1, 0},
        {"a link, not followed", link, O_NOFOLLOW, -1, ELOOP},
        {"a missing file", root / "/missing", 0, -1, ENOENT},
        {"a directory", root / "/dir", 0, kWlanNotRegular, 0},
        {"a device", "/dev/null", 0, kWlanNotRegular, 0},
        {"a socket", sock, 0, -1, ENXIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct stat st {};
        errno = 0;
        const int fd = wlan_open_regular(c.path.c_str(), c.flags, &st);
        const int error = errno;
        if (c.result == 1) {
            ASSERT_GE(fd, 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_size, 4);
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again";
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
        } else {
            EXPECT_EQ(fd, c.result);
            if (c.result == -1) {
                EXPECT_EQ(error, c.error);
            }
        }
        bool not_regular = c.result != kWlanNotRegular;  // the opposite of what it must become
        FILE* f = wlan_fopen_regular(c.path.c_str(), &not_regular);
        EXPECT_EQ(f != nullptr, c.result == 1 || c.error == ELOOP) << "the stream form follows links";
        EXPECT_EQ(not_regular, c.result == kWlanNotRegular);
        if (f != nullptr) std::fclose(f);
    }
    close(listener);

    const std::string fifo = root / "/fifo";
    int fd = 0;
    bool not_regular = false;
    EXPECT_TRUE(vexa_test::returns_despite_fifo(fifo, [&] {
        fd = wlan_open_regular(fifo.c_str());
        FILE* f = wlan_fopen_regular(fifo.c_str(), &not_regular);
        EXPECT_EQ(f, nullptr);
    }));
    EXPECT_EQ(fd, kWlanNotRegular);
    EXPECT_TRUE(not_regular);
}

}  // namespace
