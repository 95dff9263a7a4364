// The record in force on the driver's scales, read back from the simulated radio's request
// log: BSS type, authentication, encryption, the WEP slots in order, then the SSID; the
// pass phrase reaches the link before any of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "CTI_WLAN_AdapterAPI.h"
#include "keysmith_associate.h"
#include "keysmith_service_env.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

struct PrivateAdapter {
    CTI_WLAN_AdapterAPI* a = CTI_WLAN_AdapterAPI::GetAdapter("tiwlan0", true);
    ~PrivateAdapter() { a->ReleaseAdapter(true); }
};

std::unique_ptr<SuppNetworkRecord> Record(int32_t bss, int32_t auth, int32_t key, int32_t enc,
                                          const std::string& ssid, std::vector<int> wep_slots = {}) {
    auto r = std::make_unique<SuppNetworkRecord>();
    r->bss_type = bss;
    r->authentication_mode = auth;
    r->key_type = key;
    r->encryption = enc;
    r->pass_phrase.Set("correct horse");
    r->ssid.Assign(reinterpret_cast<const byte*>(ssid.data()), uint32_t(ssid.size()));
    if (!wep_slots.empty()) {
        WEP_KEY_SLOT slots[kWepSlots] = {};
        for (int s : wep_slots) {
            slots[s].present = 1;
            slots[s].key.Length = 44;
            slots[s].key.WEPKeyIndex = uint32_t(s);
            slots[s].key.WEPKeyLength = 40;
        }
        r->wep.Assign(reinterpret_cast<const byte*>(slots), sizeof(slots));
    }
    return r;
}

// The association requests of this process since the log was cleared: code and word.
std::vector<std::pair<uint32_t, uint32_t>> Requests(tisim::SimControl& sim) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const tisim::SimLogEntry& e : sim.log()) {
        if (e.pid != getpid() || e.source != "driver") continue;
        if (e.code == 0x222034 || e.code == 0x222040 || e.code == 0x223410 || e.code == 0x222014 ||
            e.code == 0x223404) {
            uint32_t word = 0;
            if (e.in.size() >= 8 && e.code == 0x223404)
                std::memcpy(&word, e.in.data() + 4, 4);  // key index
            else if (e.in.size() >= 4)
                std::memcpy(&word, e.in.data(), 4);
            out.emplace_back(e.code, word);
        }
    }
    return out;
}

TEST(Associate, RecordValuesOnTheDriverScales) {
    tisim::SimControl& sim = keysmith_test::Air().sim->control();
    PrivateAdapter p;
    struct Case {
        const char* what;
        std::unique_ptr<SuppNetworkRecord> record;
        uint32_t bss, auth, enc;
        bool passphrase;
        std::vector<uint32_t> wep;
    };
    Case cases[] = {
        {"WPA2 with a pre-shared key", Record(2, 4, 1, 3, "vexa-voice"), 1, 7, 6, true, {}},
        {"WPA with a pre-shared key", Record(2, 3, 1, 2, "vexa-voice"), 1, 4, 4, true, {}},
        {"WPA2 in IBSS", Record(1, 4, 1, 3, "adhoc"), 0, 5, 6, true, {}},
        {"WPA2 enterprise", Record(2, 4, 2, 3, "vexa-corp"), 1, 6, 6, false, {}},
        {"WPA enterprise, TKIP", Record(2, 3, 2, 2, "vexa-corp"), 1, 3, 4, false, {}},
        {"open with TKIP", Record(2, 1, 1, 2, "open"), 1, 0, 0, false, {}},
        {"open with AES", Record(2, 1, 1, 3, "open"), 1, 0, 0, false, {}},
        {"open, no encryption", Record(2, 1, 1, 0, "open"), 1, 0, 1, false, {}},
        {"no key type", Record(2, 4, 0, 3, "odd"), 1, 6, 6, false, {}},
        {"shared WEP, slots in order", Record(2, 2, 1, 1, "wep", {2, 0}), 1, 1, 0, false, {0, 2}},
        {"automatic", Record(2, -1, 1, 0, "auto"), 1, 2, 1, false, {}},
        {"invalid authentication", Record(0, 0, 1, 1, "zero"), 1, 0, 0, false, {}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim.clear_log();
        bool told = false;
        size_t before = 99;
        const int rc = Associate(p.a, *c.record, [&](const char* pass, const uint8_t* ssid, uint32_t n) {
            told = true;
            before = Requests(sim).size();
            EXPECT_STREQ(pass, "correct horse");
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(ssid), n),
                      std::string(reinterpret_cast<const char*>(c.record->ssid.GetData()),
                                  c.record->ssid.GetSize()));
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(told, c.passphrase);
        if (told) {
            EXPECT_EQ(before, 0u) << "the pass phrase goes first";
        }
        std::vector<std::pair<uint32_t, uint32_t>> expected{
            {0x222034, c.bss}, {0x222040, c.auth}, {0x223410, c.enc}};
        for (uint32_t slot : c.wep) expected.emplace_back(0x223404, slot);
        expected.emplace_back(0x222014, uint32_t(c.record->ssid.GetSize()));
        EXPECT_EQ(Requests(sim), expected);
    }
}

TEST(Associate, DisassociationJoinsAnSsidNoNetworkHas) {
    tisim::SimControl& sim = keysmith_test::Air().sim->control();
    PrivateAdapter p;
    sim.clear_log();
    EXPECT_EQ(Disassociate(p.a), 0);
    std::vector<tisim::SimLogEntry> sent;
    for (const tisim::SimLogEntry& e : sim.log(0, 0x222014))
        if (e.pid == getpid()) sent.push_back(e);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].in.size(), 36u);
    EXPECT_EQ(Bytes(sent[0].in.begin(), sent[0].in.begin() + 4), Le32(32));
    EXPECT_EQ(Bytes(sent[0].in.begin() + 4, sent[0].in.end()),
              Bytes(kDisassociationSsid, kDisassociationSsid + 32));
    for (uint8_t b : kDisassociationSsid) EXPECT_TRUE(b != 0 && (b < 0x20 || b >= 0x7F)) << int(b);
    EXPECT_EQ(Disassociate(nullptr), -1);
}

}  // namespace
