// The association state machine, one row of its table at a time: the driver is the
// simulated radio behind the service's own adapter instance (its `fail` command refuses
// a request), the link is a double that records what it is told and can fail its port
// down. Each row starts from a state, a driver state and the pending flags, and checks the
// state reached, the port, the retry flags, the link's calls and the SSIDs sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CTI_WLAN_AdapterAPI.h"
#include "keysmith_associate.h"
#include "keysmith_service_env.h"
#include "keysmith_supplicant.h"
#include "keysmith_link_double.h"
#include "vzstk.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The station address copied into the thread state before a pass; the set-up test expects the link
// to receive these same six bytes.
constexpr uint8_t kStation[6] = {0x02, 0x00, 0x00, 0x00, 0x44, 0x01};
// Must stay equal to the address JoinOpen waits for, 02:00:00:00:44:0a, because the rows compare
// it with what the radio reports after a join.
constexpr uint8_t kOpenAp[6] = {0x02, 0x00, 0x00, 0x00, 0x44, 0x0a};
constexpr const char kLeave[] = "(leave)";
// Request codes of the simulated driver: a row arms either one to be refused, and the first also
// picks the SSID requests out of the log.
constexpr uint32_t kCodeSetSsid = 0x222014, kCodeCurrentAddress = 0x223838;

// Both variants carry the same SSID, so a row's expected SSID list does not depend on psk; what
// changes is whether the link must see SetPassphrase. The caller owns the record.
std::unique_ptr<SuppNetworkRecord> OpenRecord(bool psk) {
    auto r = std::make_unique<SuppNetworkRecord>();
    r->bss_type = 2;
    r->authentication_mode = psk ? 4 : 1;
    r->key_type = psk ? 1 : 0;
    r->encryption = psk ? 3 : 0;
    if (psk) r->pass_phrase.Set("vexa voice pass");
    const char ssid[] = "vexa-open";
    // The terminating zero is not part of an SSID: sizeof is 10 here, so 9 bytes are assigned.
    r->ssid.Assign(reinterpret_cast<const byte*>(ssid), sizeof(ssid) - 1);
    return r;
}

// The SSIDs this process sent since the log was cleared; the disassociation SSID as kLeave.
std::vector<std::string> SentSsids(tisim::SimControl& sim) {
    std::vector<std::string> out;
    // The log holds refused requests too, which is why a row with a refused leave or association
    // still expects that SSID in its list.
    for (const tisim::SimLogEntry& e : sim.log(0, kCodeSetSsid)) {
        // A request is a 4-byte length followed by 32 SSID bytes, so anything under 36 bytes is
        // skipped before the reads below. The pid check keeps out other processes that use the
        // same radio.
        if (e.pid != getpid() || e.in.size() < 36) continue;
        uint32_t length;
        std::memcpy(&length, e.in.data(), 4);
        // The leave is recognised by its full length as well as its bytes. Other SSIDs are cut to
        // their stated length, at most 32, so a larger length cannot read past the 36 bytes
        // checked above: a length of 9 yields "vexa-open".
        if (length == 32 && std::memcmp(e.in.data() + 4, kDisassociationSsid, 32) == 0)
            out.emplace_back(kLeave);
        else
            out.emplace_back(reinterpret_cast<const char*>(e.in.data() + 4), std::min<uint32_t>(length, 32));
    }
    return out;
}

// Calls the machine directly, with no supplicant thread running, so the tests may write the
// thread's state and the hand-over without taking a lock. The adapter and the link double are real
// objects inside that state, and each test gets a new fixture with both set up again.
class StateMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        keysmith_test::Air();
        // Refusals are kept by the simulator, which outlives a single test, so leftovers are
        // dropped before the adapter is opened.
        Sim().call({{"cmd", "clear_failures"}});
        s.adapter = CTI_WLAN_AdapterAPI::GetAdapter("tiwlan0", true);
        link = new LinkDouble;
        // The state gets the double as a dcfRefCount pointer, the form in which link handles are
        // passed, while the fixture keeps the typed pointer for its checks.
        s.link = static_cast<dcfRefCount*>(link);
    }
    void TearDown() override {
        Sim().call({{"cmd", "clear_failures"}});
        // The state's pointer is cleared before the fixture gives up its own reference, so it
        // never points at a released double.
        s.link = nullptr;
        link->Release();
        s.adapter.load()->ReleaseAdapter(true);
    }
    static tisim::SimControl& Sim() { return keysmith_test::Air().sim->control(); }

    // Makes the radio associate with the open network, as a driver state of 2 means.
    void JoinOpen() {
        // Associates past the state machine, so the request lands in the log and callers that
        // check SSIDs must clear the log afterwards. A failed ASSERT leaves only this helper; the
        // calling test carries on.
        ASSERT_EQ(Associate(s.adapter.load(), *OpenRecord(false), nullptr), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const nlohmann::json st = Sim().state();
            // The link entry is not an object while the radio is unassociated, so that is tested
            // before the address is read. Success is checked ahead of the deadline, so a join seen
            // on the last poll still counts.
            if (st["link"].is_object() && st["link"]["bssid"] == "02:00:00:00:44:0a") return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << st.dump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // The hand-over carries the driver state and the event flags, the thread state holds the
    // machine's own position; StMach reads and changes both.
    SuppHandOver h;
    SuppThreadState s;
    LinkDouble* link = nullptr;
};

TEST_F(StateMachine, FollowsItsTableRowByRow) {
    struct Case {
        const char* what;
        int32_t state;
        // As the rows use it: 0 makes the machine unbind, 1 is bound without an association, 2 is
        // associated. The machine takes this value from the hand-over, not from the radio.
        int driver;
        bool record, psk, new_record, reassociated, roaming;
        // Needed where the pass reads the association back from the radio, as the set-up and the
        // roaming comparison do; the driver state alone would not supply a BSSID.
        bool joined;      // the radio is associated with the open network
        bool same_bssid;  // the thread already holds the BSSID the driver reports
        // Request the driver refuses during the pass; 0 arms none.
        uint32_t fail_code;
        // How many of the following PortDown calls the link double fails.
        int port_down_failures;
        int32_t next;
        // retry is checked against g_bEventDisassociated and unbound_replayed against
        // g_bEventUnbound. port_up is the flag after the pass, so it stays true when a port down
        // fails in the associated state.
        bool port_up, retry, unbound_replayed;
        std::vector<std::string> calls;
        std::vector<std::string> ssids;
    };
    using V = std::vector<std::string>;
    // One pass may cross several states. From STATE_UNBOUND with driver state 1 it reads the
    // station address, sends the leave, puts the port down, then gives the pass phrase and
    // associates, ending in STATE_WAIT_ASSOCIATED. The failure rows cut this chain at successive
    // steps: a refused address leaves both lists empty, a refused leave shows only the leave, and
    // a failed port down shows the leave and PortDown but no join.
    const Case cases[] = {
        {"none unbinds; unbound with driver state 0 retries", STATE_NONE, 0, true, true, false, false, false,
         false, false, 0, 0, STATE_UNBOUND, false, true, false, V{"PortDown"}, V{}},
        {"state 2 acts as none", 2, 0, true, true, false, false, false, false, false, 0, 0, STATE_UNBOUND,
         false, true, false, V{"PortDown"}, V{}},
        {"state 6 acts as none", 6, 0, true, true, false, false, false, false, false, 0, 0, STATE_UNBOUND,
         false, true, false, V{"PortDown"}, V{}},
        {"a failing port down in none replays the unbound event", STATE_NONE, 0, true, true, false, false,
         false, false, false, 0, 1, STATE_NONE, false, false, true, V{"PortDown"}, V{}},
        {"bound: address read, the driver leaves, then associates after the pass phrase", STATE_UNBOUND, 1,
         true, true, false, false, false, false, false, 0, 0, STATE_WAIT_ASSOCIATED, false, false, false,
         V{"PortDown", "SetPassphrase"}, V{kLeave, "vexa-open"}},
        {"open network: no pass phrase", STATE_UNBOUND, 1, true, false, false, false, false, false, false, 0,
         0, STATE_WAIT_ASSOCIATED, false, false, false, V{"PortDown"}, V{kLeave, "vexa-open"}},
        {"a refused station address is retried", STATE_UNBOUND, 1, true, true, false, false, false, false,
         false, kCodeCurrentAddress, 0, STATE_UNBOUND, false, true, false, V{}, V{}},
        {"a refused disassociation is retried", STATE_UNBOUND, 1, true, true, false, false, false, false,
         false, kCodeSetSsid, 0, STATE_UNBOUND, false, true, false, V{}, V{kLeave}},
        {"a failing port down after leaving is retried", STATE_UNBOUND, 1, true, true, false, false, false,
         false, false, 0, 1, STATE_UNBOUND, false, true, false, V{"PortDown"}, V{kLeave}},
        {"without a record the machine waits in disassociating", STATE_UNBOUND, 1, false, true, false, false,
         false, false, false, 0, 0, STATE_DISASSOCIATING, false, false, false, V{"PortDown"}, V{kLeave}},
        {"disassociating while the driver reports an association stays", STATE_DISASSOCIATING, 2, true, true,
         false, false, false, false, false, 0, 0, STATE_DISASSOCIATING, false, false, false, V{}, V{}},
        {"a refused association is retried", STATE_DISASSOCIATING, 1, true, true, false, false, false, false,
         false, kCodeSetSsid, 0, STATE_DISASSOCIATING, false, true, false, V{"SetPassphrase"},
         V{"vexa-open"}},
        {"disassociating: a record handed over meanwhile is joined once, not left again",
         STATE_DISASSOCIATING, 1, true, true, true, false, false, false, false, 0, 0, STATE_WAIT_ASSOCIATED,
         false, false, false, V{"SetPassphrase"}, V{"vexa-open"}},
        {"disassociating unbinds on driver state 0", STATE_DISASSOCIATING, 0, true, true, false, false, false,
         false, false, 0, 0, STATE_UNBOUND, false, true, false, V{"PortDown"}, V{}},
        {"waiting: a new record leaves and associates anew", STATE_WAIT_ASSOCIATED, 1, true, true, true,
         false, false, false, false, 0, 0, STATE_WAIT_ASSOCIATED, false, false, false,
         V{"PortDown", "SetPassphrase"}, V{kLeave, "vexa-open"}},
        {"waiting for the association stays", STATE_WAIT_ASSOCIATED, 1, true, true, false, false, false,
         false, false, 0, 0, STATE_WAIT_ASSOCIATED, false, false, false, V{}, V{}},
        {"waiting unbinds on driver state 0", STATE_WAIT_ASSOCIATED, 0, true, true, false, false, false,
         false, false, 0, 0, STATE_UNBOUND, false, true, false, V{"PortDown"}, V{}},
        {"associated event: set-up and port up", STATE_WAIT_ASSOCIATED, 2, true, false, false, false, false,
         true, false, 0, 0, STATE_ASSOCIATED, true, false, false, V{"SetNetworkInfo", "PortUp"}, V{}},
        {"associated, nothing pending", STATE_ASSOCIATED, 2, true, false, false, false, false, true, true, 0,
         0, STATE_ASSOCIATED, true, false, false, V{}, V{}},
        {"associated: a disassociation puts the port down", STATE_ASSOCIATED, 1, true, false, false, false,
         false, false, false, 0, 0, STATE_WAIT_ASSOCIATED, false, false, false, V{"PortDown"}, V{}},
        {"associated: a failing port down stays and retries", STATE_ASSOCIATED, 1, true, false, false, false,
         false, false, false, 0, 1, STATE_ASSOCIATED, true, true, false, V{"PortDown"}, V{}},
        {"associated: a reassociation repeats the set-up", STATE_ASSOCIATED, 2, true, false, false, true,
         false, true, true, 0, 0, STATE_ASSOCIATED, true, false, false, V{"SetNetworkInfo", "PortUp"}, V{}},
        {"a reassociation with roaming: the comparison finds the BSSID just read", STATE_ASSOCIATED, 2, true,
         false, false, true, true, true, false, 0, 0, STATE_ASSOCIATED, true, false, false,
         V{"SetNetworkInfo", "PortUp"}, V{}},
        {"roaming to another BSSID re-authenticates", STATE_ASSOCIATED, 2, true, false, false, false, true,
         true, false, 0, 0, STATE_ASSOCIATED, true, false, false,
         V{"SetIdentity", "SetResumptionLifetime 3600", "SetNetworkInfo", "PortUp"}, V{}},
        {"roaming to the same BSSID does nothing", STATE_ASSOCIATED, 2, true, false, false, false, true, true,
         true, 0, 0, STATE_ASSOCIATED, true, false, false, V{}, V{}},
        {"associated: a new record leaves the network and joins the new one at once", STATE_ASSOCIATED, 2,
         true, false, true, false, false, true, false, 0, 0, STATE_WAIT_ASSOCIATED, false, false, false,
         V{"PortDown"}, V{kLeave, "vexa-open"}},
        {"associated: unbinding", STATE_ASSOCIATED, 0, true, false, false, false, false, false, false, 0, 0,
         STATE_UNBOUND, false, true, false, V{"PortDown"}, V{}},
    };
    // The state, the hand-over and the radio carry over from row to row, so a new field that
    // affects the machine must be set here as well, or a row would depend on the one before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.joined) JoinOpen();
        // Cleared after JoinOpen, whose own SSID request would otherwise appear in the row's list.
        Sim().clear_log();
        // Armed after the join so that it hits the machine's request. Nothing disarms it within
        // the loop: the row after a refused one expects the same request to succeed, so a refusal
        // must be used up by its own row.
        if (c.fail_code != 0) Sim().fail(c.fail_code);
        s.g_nState = c.state;
        h.g_nDriverState = c.driver;
        // The state owns the record; assigning here also frees what the previous row left.
        s.g_pNetworkInfo = c.record ? OpenRecord(c.psk) : nullptr;
        s.g_bNewNetworkInfo = c.new_record;
        s.g_bReassociated = c.reassociated;
        s.g_bEventRoaming = c.roaming;
        // Derived from the starting state: only a row that begins associated begins with its port
        // up.
        s.g_bPortUp = c.state == STATE_ASSOCIATED;
        std::memcpy(s.g_aOwnMAC, kStation, 6);
        // Zeros differ from the open network's address, so a roaming event re-authenticates; with
        // same_bssid the two match and nothing is called. When a reassociation is pending too, the
        // set-up stores the address first, so the comparison then finds them equal and the set-up
        // runs once.
        std::memset(s.current.bssid, 0, 6);
        if (c.same_bssid) std::memcpy(s.current.bssid, kOpenAp, 6);
        // Both start false, so a true value after the pass was set by the pass itself.
        h.g_bEventDisassociated = h.g_bEventUnbound = false;
        link->Clear();
        link->FailPortDown(c.port_down_failures);

        StMach(s, h);

        EXPECT_EQ(s.g_nState, c.next);
        EXPECT_EQ(s.g_bPortUp, c.port_up);
        EXPECT_EQ(h.g_bEventDisassociated, c.retry);
        EXPECT_EQ(h.g_bEventUnbound, c.unbound_replayed);
        // Whole lists are compared, so an extra, missing or reordered entry fails. Link calls and
        // SSIDs are separate lists, so their order relative to each other is not checked.
        EXPECT_EQ(link->Calls(), c.calls);
        EXPECT_EQ(SentSsids(Sim()), c.ssids);
        if (!c.ssids.empty() && c.ssids.back() == "vexa-open") {
            EXPECT_FALSE(s.g_bNewNetworkInfo) << "the record joined is no longer new";
        }
        if (!c.ssids.empty() && c.ssids[0] == kLeave) {
            EXPECT_FALSE(s.g_bNewNetworkInfo);
            // The telling row starts associated with a new record: its driver state goes from 2 to
            // 1 within the pass, which is what lets the join follow at once.
            EXPECT_EQ(h.g_nDriverState.load(), 1) << "the association is over once the driver took the leave";
        }
        // The event is used up by the pass; left set, it would repeat the set-up on the next one.
        if (c.reassociated) {
            EXPECT_FALSE(s.g_bReassociated);
        }
        // Used up even when the BSSID is unchanged and the link is not called.
        if (c.roaming) {
            EXPECT_FALSE(s.g_bEventRoaming);
        }
    }
}

// The set-up reads the association from the driver and gives the link the record with
// our MAC, the BSSID, the SSID and the AP's elements; without an SSID in the commit the
// driver's is used.
TEST_F(StateMachine, TheSetUpGivesTheLinkTheAssociation) {
    for (bool driver_ssid : {false, true}) {
        SCOPED_TRACE(driver_ssid);
        // The set-up queries the radio, so there must be a real association; setting the driver
        // state to 2 below only tells the machine about it.
        JoinOpen();
        s.g_nState = STATE_WAIT_ASSOCIATED;
        h.g_nDriverState = 2;
        s.g_pNetworkInfo = OpenRecord(false);
        if (driver_ssid) {
            // With the record's SSID emptied, the name expected below can come only from the
            // driver.
            s.g_pNetworkInfo->ssid.Clear();
            s.g_pNetworkInfo->use_driver_ssid = true;
        }
        std::memcpy(s.g_aOwnMAC, kStation, 6);
        link->Clear();

        StMach(s, h);

        // Asserted first because the record examined next is the one SetNetworkInfo delivered.
        ASSERT_EQ(link->Calls(), (std::vector<std::string>{"SetNetworkInfo", "PortUp"}));
        const LinkDouble::Info info = link->LastInfo();
        EXPECT_EQ(info.bssid, Bytes(kOpenAp, kOpenAp + 6));
        EXPECT_EQ(info.own, Bytes(kStation, kStation + 6));
        EXPECT_EQ(info.ssid, "vexa-open");
        // Only their presence is checked; the bytes are the simulated access point's.
        EXPECT_GT(info.ap_elements, 0u);
        // The state keeps the address as well, since a later roaming event is compared with it.
        EXPECT_EQ(Bytes(s.current.bssid, s.current.bssid + 6), Bytes(kOpenAp, kOpenAp + 6));
    }
}

// The link's view of a record: the settings as they stand, the borrowed copies, the
// station and the AP, and the WEP slots in the host's word.
TEST(NetworkInfo, TheRecordAsTheLinkReadsIt) {
    SuppNetworkRecord r;
    r.bss_type = 1;
    r.authentication_mode = -1;
    r.dot1x = 1;
    r.key_type = 2;
    r.encryption = 1;
    r.pass_phrase.Set("pass phrase");
    const byte ssid[] = {'a', 'd', 'h', 'o', 'c'};
    r.ssid.Assign(ssid, sizeof(ssid));
    // Only slot 2 is marked, so finding it at index 2 through HostData shows that the slot layout
    // survives the trip.
    WEP_KEY_SLOT slots[kWepSlots] = {};
    slots[2].present = 1;
    r.wep.Assign(reinterpret_cast<const byte*>(slots), sizeof(slots));
    SuppAssociationIEs ies;
    // The response elements are left unset on purpose, to check that they come out as a null
    // pointer with length 0.
    const uint8_t request[] = {0x30, 0x02, 0x01, 0x00}, ap[] = {0xdd, 0x01, 0x07};
    ies.request.Make(request, sizeof(request));
    ies.ap.Make(ap, sizeof(ap));

    VZSTK_NETWORK_INFO info;
    // The pointers in info are borrowed, so r and ies must stay alive as long as info is read.
    FillNetworkInfo(info, r, kStation, kOpenAp, ies);

    EXPECT_EQ(info.Length, sizeof(VZSTK_NETWORK_INFO));
    // Widened to a signed 64-bit type so that the authentication mode of -1 is compared as a
    // negative number.
    EXPECT_EQ((std::vector<int64_t>{info.AssociationType, info.AuthenticationMode, info.AuthenticationType,
                                    info.KeyType, info.EncryptionType}),
              (std::vector<int64_t>{1, -1, 1, 2, 1}));
    EXPECT_EQ(Bytes(info.StationAddress, info.StationAddress + 6), Bytes(kStation, kStation + 6));
    EXPECT_EQ(Bytes(info.Bssid, info.Bssid + 6), Bytes(kOpenAp, kOpenAp + 6));
    EXPECT_STREQ(info.Passphrase, "pass phrase");
    // Built from pointer and length because the SSID has no terminating zero, unlike the pass
    // phrase above.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(info.Ssid), info.SsidLength), "adhoc");
    EXPECT_EQ(Bytes(info.RequestElements, info.RequestElements + info.RequestElementsLength),
              Bytes(request, request + sizeof(request)));
    EXPECT_EQ(info.ApElementsLength, sizeof(ap));
    EXPECT_EQ(info.ResponseElements, nullptr);
    EXPECT_EQ(info.ResponseElementsLength, 0u);
    // Asserted because the next check reads through the pointer.
    ASSERT_NE(info.HostData, nullptr);
    EXPECT_EQ(static_cast<const WEP_KEY_SLOT*>(info.HostData)[2].present, 1u);

    // The link takes it whole: a record of Length 0 is what it refuses.
    SuppNetworkRecord bare;
    // The same info is filled again while it still holds the first record's pointers, so the nulls
    // below show that absent settings are overwritten, not left over. Null addresses are accepted.
    FillNetworkInfo(info, bare, nullptr, nullptr, SuppAssociationIEs{});
    EXPECT_EQ(info.Passphrase, nullptr);
    EXPECT_EQ(info.Ssid, nullptr);
    EXPECT_EQ(info.HostData, nullptr);
}

}  // namespace
