// The daemon against clients that misbehave on purpose: text that would forge log lines.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "cellard_process.h"
#include "temp_root.h"
#include "wlan_ipc.h"

namespace {

using namespace std::chrono_literals;
using vexa_test::Bytes;

struct Root : vexa_test::TempRoot {
    Root() : TempRoot("hostile_clients") {}
};

struct Cellard : vexa_test::CellardProcess {
    explicit Cellard(const Root& root, std::vector<std::string> args = {"-z", "-w"})
        : CellardProcess(root.dir, {.args = std::move(args), .err = root.dir + "/cellard.err"}) {}
};

Bytes request(uint32_t code, size_t length, const void* payload = nullptr, size_t payload_size = 0) {
    Bytes b(length, 0);
    const uint32_t h = wlan_ipc_header(code, uint32_t(length));
    memcpy(b.data(), &h, 4);
    if (payload != nullptr) memcpy(b.data() + 4, payload, std::min(payload_size, length - 4));
    return b;
}

int32_t word_at(const Bytes& b, size_t at) {
    int32_t v = -1;
    if (b.size() >= at + 4) memcpy(&v, b.data() + at, 4);
    return v;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A name with line ends and escapes is logged on the line it belongs to, with every
// control character replaced; no line of the log is the client's.
TEST(HostileClients, NamesCannotForgeLogLines) {
    const std::string forged = "CELLARD: File: cellard_main.cpp Line: 1 FORGED";
    const struct {
        const char* what;
        std::string name;
        std::string logged;
    } cases[] = {
        {"a new line", "x\n" + forged, "x?" + forged},
        {"a carriage return and an escape", "y\r\x1b[2K" + forged, "y??[2K" + forged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Root root;
        Cellard d(root, {"-z", "-w", "-S", "7"});
        ASSERT_TRUE(d.wait_for_sockets(10s)) << d.log();
        const int fd = vexa_test::connect_unix(root.cmd(), 5);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            vexa_test::send_all(fd, request(WLAN_CMD_INITIALIZE_IPC, 68, c.name.data(), c.name.size())));
        EXPECT_EQ(word_at(vexa_test::read_n(fd, 8), 4), 0);
        // A command the table does not know is logged with the client's name.
        ASSERT_TRUE(vexa_test::send_all(fd, request(99, 8)));
        EXPECT_EQ(word_at(vexa_test::read_n(fd, 8), 4), WLAN_ERR_UNSUPPORTED_COMMAND);
        close(fd);
        EXPECT_EQ(d.stop(), 255);
        const std::string log = d.log();
        EXPECT_NE(log.find("Client " + c.logged + " sent unrecognized command 99"), std::string::npos) << log;
        for (const std::string& line : lines_of(log)) EXPECT_NE(line.rfind(forged, 0), 0u) << line;
    }
}

}  // namespace
