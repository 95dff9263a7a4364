// Pre-authentication with scripted EAP methods: candidates one after the other, the PMK of
// each success handed to the link, the frames the target may send, and the timers.
#include "tessarySuppPreauthenticator.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "eap_scripted_method.h"
#include "link_test_observer.h"
#include "vzstk_trace.h"

namespace {

using Bytes = std::vector<byte>;
using PA = tessarySuppPreauthenticator;

const Bytes kA = {0x02, 0, 0, 0, 0, 0x0A}, kB = {0x02, 0, 0, 0, 0, 0x0B};

std::string Hex(const Bytes& b) { return LinkTestObserver::Target(b.data()); }

// The link's side: its candidates in order, and the PMKs handed back.
struct CandidateSource : tessarySuppPreauthenticatorObserver {
    std::deque<Bytes> candidates;
    std::vector<std::pair<std::string, Bytes>> pmks;
    bool NextPreauthCandidate(byte* bssid) override {
        if (candidates.empty()) return false;
        std::copy(candidates.front().begin(), candidates.front().end(), bssid);
        candidates.pop_front();
        return true;
    }
    void PreauthPmkReady(const byte* bssid, const byte* pmk, uint32_t n) override {
        pmks.emplace_back(LinkTestObserver::Target(bssid), Bytes(pmk, pmk + n));
    }
};

// An EAPOL frame (version 2) around an EAP packet.
Bytes Eapol(byte type, const Bytes& body) {
    Bytes f = {2, type, byte(body.size() >> 8), byte(body.size())};
    f.insert(f.end(), body.begin(), body.end());
    return f;
}
Bytes Eap(byte code, byte id, int type = -1, const Bytes& data = {}) {
    Bytes p = {code, id, 0, 0};
    if (type >= 0) p.push_back(byte(type));
    p.insert(p.end(), data.begin(), data.end());
    p[3] = byte(p.size());
    return p;
}

std::vector<std::string> g_errors;
void Sink(unsigned level, int, const char* text, const void*, int) {
    if (level == 1) g_errors.emplace_back(text);
}

struct Fixture {
    LinkTestObserver observer;
    CandidateSource source;
    PA pa{&observer, &source};
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    eaptest::ScriptedFactory factory;

    Fixture() {
        identity->SetUserName("alice");
        identity->SetPassword(tessarySuppIdentity::kPassword, "secret");
        const int32_t types[] = {4};
        identity->SetEapTypes(0, types, 1);
        pa.SetIdentity(identity);
        factory.script[4] = {};
        g_errors.clear();
        VZSTK_SetTraceCallback(&Sink);
        VZSTK_SetTraceLevel(1);
    }
    ~Fixture() {
        identity->Release();
        VZSTK_SetTraceCallback(nullptr);
        VZSTK_SetTraceLevel(0);
    }
    void From(const Bytes& source, const Bytes& frame) {
        pa.ReceiveEapol(source.data(), frame.data(), uint32_t(frame.size()));
    }
    // Time passes, then the link's run.
    void Tick(uint32_t ms) {
        pa.ElapseTimers(ms);
        pa.Run();
    }
    // Identity, one method round and the end (3 success, 4 failure) from the target.
    void Exchange(const Bytes& target, byte end) {
        From(target, Eapol(0, Eap(1, 1, 1)));
        From(target, Eapol(0, Eap(1, 2, 4, {0x10})));
        From(target, Eapol(0, Eap(end, 2)));
    }
    // The frames sent, as "target type" words (type of the EAPOL frame; EAP code for packets).
    std::vector<std::string> Sent() const {
        std::vector<std::string> out;
        for (const auto& s : observer.sent)
            out.push_back(s.target + (s.frame[1] == 1 ? " start" : s.frame[1] == 0 ? " eap" : " other"));
        return out;
    }
};

TEST(tessarySuppPreauthenticator, NoCandidateSendsNothing) {
    Fixture t;
    t.pa.SetEnabled(true);
    t.pa.Run();
    t.Tick(5000);
    EXPECT_EQ(t.pa.GetRunState(), PA::kIdle);
    EXPECT_TRUE(t.observer.sent.empty());
}

TEST(tessarySuppPreauthenticator, CandidatesOneAfterTheOther) {
    struct Case {
        const char* name;
        byte endOfFirst;  // 3 success, 4 failure, 0 no answer (the 15 s run out)
    };
    for (const Case& c : {Case{"success", 3}, Case{"failure", 4}, Case{"no answer", 0}}) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.source.candidates = {kA, kB};
        t.pa.SetEnabled(true);
        t.pa.Run();
        EXPECT_EQ(Hex(Bytes(t.pa.GetTarget(), t.pa.GetTarget() + 6)), Hex(kA));
        EXPECT_EQ(t.pa.GetCandidateTimer(), 15000u);
        t.Tick(20);  // the start delay
        ASSERT_EQ(t.Sent(), std::vector<std::string>{Hex(kA) + " start"});
        t.Tick(1000);
        EXPECT_EQ(t.source.candidates.size(), 1u);  // B waits
        if (c.endOfFirst != 0) {
            t.Exchange(kA, c.endOfFirst);
            EXPECT_EQ(t.Sent().back(), Hex(kA) + " eap");
            t.pa.Run();
        } else {
            t.Tick(13900);  // 80 ms of A's 15 s are left
            EXPECT_EQ(t.source.candidates.size(), 1u);
            t.Tick(100);
        }
        // A is over: B is the target now.
        EXPECT_EQ(Hex(Bytes(t.pa.GetTarget(), t.pa.GetTarget() + 6)), Hex(kB));
        EXPECT_TRUE(t.source.candidates.empty());
        if (c.endOfFirst == 3) {
            ASSERT_EQ(t.source.pmks.size(), 1u);
            EXPECT_EQ(t.source.pmks[0].first, Hex(kA));
            Bytes expected;
            for (int i = 0; i < 32; ++i) expected.push_back(byte(4 + i));  // the scripted session key
            EXPECT_EQ(t.source.pmks[0].second, expected);
        } else {
            EXPECT_TRUE(t.source.pmks.empty());
        }
        for (const auto& s : t.observer.sent) EXPECT_EQ(s.frame[0], 2);  // EAPOL version 2
        // The link leaves the open state: the target ends at the next run.
        t.pa.SetEnabled(false);
        EXPECT_EQ(t.pa.GetCandidateTimer(), 0u);
        t.pa.Run();
        EXPECT_EQ(t.pa.GetRunState(), PA::kIdle);
        EXPECT_EQ(Hex(Bytes(t.pa.GetTarget(), t.pa.GetTarget() + 6)), "000000000000");
    }
}

TEST(tessarySuppPreauthenticator, SixteenBytePmkOfAMethodThatTakesEveryPacket) {
    Fixture t;
    t.factory.script[4].nonRequests = true;
    t.source.candidates = {kA};
    t.pa.SetEnabled(true);
    t.pa.Run();
    t.Tick(20);
    // Such a method sees the Success itself and ends the exchange on its own; the
    // authenticator's report of the end is what hands over the key.
    t.From(kA, Eapol(0, Eap(1, 1, 1)));
    t.From(kA, Eapol(0, Eap(1, 2, 4, {0x10})));
    t.pa.Authenticated();
    ASSERT_EQ(t.source.pmks.size(), 1u);
    EXPECT_EQ(t.source.pmks[0].second.size(), 16u);
    EXPECT_EQ(t.observer.starts, std::vector<std::string>{Hex(kA)});
}

TEST(tessarySuppPreauthenticator, FramesTheTargetMayNotSend) {
    struct Case {
        const char* name;
        Bytes source;
        Bytes frame;
        const char* error;
    };
    const Case cases[] = {
        {"another BSSID", kB, Eapol(0, Eap(1, 1, 1)), "Discarding EAPOL packet: unexpected BSSID\n"},
        {"an EAPOL-Key frame", kA, Eapol(3, Bytes(95, 0)),
         "Discarding EAPOL packet: unexpected packet type 3\n"},
        {"three bytes", kA, {2, 0, 0}, "Discarding EAPOL packet: too small to contain EAPOL header\n"},
        {"a body longer than the frame",
         kA,
         {2, 0, 0, 9, 1, 1},
         "Discarding EAPOL packet: length requires longer message\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture t;
        t.source.candidates = {kA};
        t.pa.SetEnabled(true);
        t.pa.Run();
        t.Tick(20);
        const size_t sent = t.observer.sent.size();
        t.From(c.source, c.frame);
        EXPECT_EQ(g_errors, std::vector<std::string>{c.error});
        EXPECT_EQ(t.observer.sent.size(), sent);
        EXPECT_TRUE(t.observer.starts.empty());
    }
}

TEST(tessarySuppPreauthenticator, TimersAndEndingTheTarget) {
    Fixture t;
    t.source.candidates = {kA, kB};
    uint32_t next = 60000;
    t.pa.GetNextTimeout(&next);
    EXPECT_EQ(next, 60000u);
    t.pa.SetEnabled(true);
    t.pa.Run();
    t.pa.ElapseTimers(20);
    next = 60000;
    t.pa.GetNextTimeout(&next);
    EXPECT_LE(next, 14980u);
    t.pa.CreditBack(5);
    EXPECT_EQ(t.pa.GetCandidateTimer(), 14985u);
    // Flushing gives up A; B is taken only at the next run.
    t.pa.EndCurrentTarget();
    EXPECT_EQ(t.pa.GetRunState(), PA::kIdle);
    EXPECT_EQ(t.source.candidates.size(), 1u);
    t.pa.Run();
    EXPECT_EQ(Hex(Bytes(t.pa.GetTarget(), t.pa.GetTarget() + 6)), Hex(kB));
}

}  // namespace
