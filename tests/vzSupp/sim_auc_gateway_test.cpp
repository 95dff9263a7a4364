// The test gateway answers in the vector-source protocol, with vectors a host holding the
// same secret reproduces through SimulateAlgorithm.
#include "sim_auc_gateway.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "eap_test_util.h"
#include "radEapSimAka.h"
#include "temp_root.h"

namespace {

using eaptest::Bytes;
using eaptest::FromHex;

// One request from a socket of our own; the answer, or empty after wait_ms.
std::string Ask(const std::string& gateway, const std::string& self, const std::string& request,
                int wait_ms) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un me{}, to{};
    me.sun_family = to.sun_family = AF_UNIX;
    std::strncpy(me.sun_path, self.c_str(), sizeof me.sun_path - 1);
    std::strncpy(to.sun_path, gateway.c_str(), sizeof to.sun_path - 1);
    ::unlink(self.c_str());
    std::string answer;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) == 0 &&
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0) {
        pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) == 1) {
            char buffer[1500];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) answer.assign(buffer, size_t(n));
        }
    }
    ::close(fd);
    ::unlink(self.c_str());
    return answer;
}

std::vector<std::string> Words(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

struct GatewayTest : ::testing::Test {
    vexa_test::TempRoot root{"sim_gateway", {}};
    simtest::SimAucGateway gateway{root.dir + "/hlr.sock", "gateway secret", root.dir + "/hlr.log"};
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(gateway.Start(&err)) << err;
    }
    std::string Ask(const std::string& request, int wait_ms = 2000) {
        return ::Ask(gateway.socket_path(), root.dir + "/me.sock", request, wait_ms);
    }
};

TEST_F(GatewayTest, TripletsAreReproducedByTheHost) {
    const auto words = Words(Ask("SIM-REQ-AUTH 232010000000000 3"));
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[0], "SIM-RESP-AUTH");
    EXPECT_EQ(words[1], "232010000000000");
    Bytes rands;
    std::vector<Bytes> kc, sres;
    for (int i = 2; i < 5; ++i) {
        const std::string& w = words[i];
        ASSERT_EQ(w.size(), 16u + 1 + 8 + 1 + 32) << w;
        kc.push_back(FromHex(w.substr(0, 16)));
        sres.push_back(FromHex(w.substr(17, 8)));
        const Bytes rand = FromHex(w.substr(26, 32));
        rands.insert(rands.end(), rand.begin(), rand.end());
    }
    radEapSimCrypto host;
    host.SetRands(rands.data(), 3);
    host.SimulateAlgorithm("gateway secret");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Bytes(host.GetSres() + 4 * i, host.GetSres() + 4 * i + 4), sres[i]);
        EXPECT_EQ(Bytes(host.GetKc() + 8 * i, host.GetKc() + 8 * i + 8), kc[i]);
    }
    // Every RAND is fresh, within a request and across requests.
    const auto again = Words(Ask("SIM-REQ-AUTH 232010000000000 2"));
    ASSERT_EQ(again.size(), 4u);
    std::vector<std::string> seen;
    for (int i = 2; i < 5; ++i) seen.push_back(words[i].substr(26));
    for (int i = 2; i < 4; ++i) seen.push_back(again[i].substr(26));
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST_F(GatewayTest, AkaVectorIsReproducedByTheHost) {
    const auto words = Words(Ask("AKA-REQ-AUTH 0232010000000000"));
    ASSERT_EQ(words.size(), 7u);
    EXPECT_EQ(words[0], "AKA-RESP-AUTH");
    const Bytes rand = FromHex(words[2]), autn = FromHex(words[3]);
    ASSERT_EQ(rand.size(), 16u);
    ASSERT_EQ(autn.size(), 16u);
    radEapAkaCrypto usim;
    usim.SetRandAutn(rand.data(), autn.data());
    usim.SimulateAlgorithm("gateway secret");
    EXPECT_EQ(FromHex(words[4]), Bytes(usim.GetIK(), usim.GetIK() + 16));
    EXPECT_EQ(FromHex(words[5]), Bytes(usim.GetCK(), usim.GetCK() + 16));
    EXPECT_EQ(FromHex(words[6]), Bytes(usim.GetRes(), usim.GetRes() + 8));
}

TEST_F(GatewayTest, RequestsAreLoggedAndOthersGetNoAnswer) {
    const std::string auts =
        "AKA-AUTS 0232010000000000 00112233445566778899aabbccdd 000102030405060708090a0b0c0d0e0f";
    EXPECT_EQ(gateway.Answer(auts), "");
    // The gateway reads one datagram after the other: once the second is answered, the
    // first was read.
    (void)Ask(auts, 0);
    ASSERT_FALSE(Ask("AKA-REQ-AUTH 0232010000000000").empty());
    EXPECT_EQ(gateway.Requests(), (std::vector<std::string>{auts, "AKA-REQ-AUTH 0232010000000000"}));
}

}  // namespace
