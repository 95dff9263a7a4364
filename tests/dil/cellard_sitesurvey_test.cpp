// The site survey over a stand-in for the scan thread and the air: scan results are small
// records of their own, reached only through the survey's service hooks, so each sweep's
// results are a row of a table.
#include "cellard_sitesurvey.h"

#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cellard_country.h"
#include "cellard_ctx.h"
#include "cellard_services.h"
#include "temp_root.h"

namespace fs = std::filesystem;

namespace {

// One scan result as the air gives it, and the AP record its conversion yields.
struct FakeBss {
    // good_ap puts its id in the last byte. A test that needs more than 256 different APs has to
    // vary another byte as well.
    uint8_t mac[WLAN_MAC_LEN];
    // One byte longer than the longest SSID, so the name stays terminated. The bss_ssid hook
    // copies the whole array, terminator included.
    char ssid[WLAN_SSID_MAX + 1];
    // In dBm, and kept outside ap because the conversion hook writes it into the record. A value
    // of 0 stands for no measurement, and the survey must then leave the AP out.
    int rssi;
    // The template that bss_to_ap_info copies out. Its bssid and rssi do not matter, since the
    // hook fills in or preserves both.
    wlan_ap_info_t ap;
};

// The bss_entry_t pointers the survey holds are really FakeBss addresses cast in hand_out, so
// casting back is valid. Reading such a pointer as a real bss_entry_t would not be.
const FakeBss& fake(const bss_entry_t* e) { return *reinterpret_cast<const FakeBss*>(e); }

// An AP that meets every recommendation: no warning as reference, none against itself.
FakeBss good_ap(uint8_t id, int rssi, const char* ssid = "voice") {
    // Zeroing first matters twice: strncpy below adds no terminator to a name of full length, and
    // the tests compare whole warning masks, so no field may hold a random value.
    FakeBss b{};
    const uint8_t mac[WLAN_MAC_LEN] = {0x02, 0x00, 0x00, 0x00, 0x00, id};
    std::memcpy(b.mac, mac, sizeof mac);
    std::strncpy(b.ssid, ssid, WLAN_SSID_MAX);
    b.rssi = rssi;
    wlan_ap_info_t& a = b.ap;
    // In kHz, and it has to agree with the channel below: 2437 MHz is channel 6. Cases that change
    // band or channel set both.
    a.frequency = 2437000;
    a.channel = 6;
    a.beaconInterval = 100;
    a.dtimPeriod = 2;
    a.capabilities = WLAN_CAP_PRIVACY;
    a.basicRates = WLAN_RATE_11 | WLAN_RATE_24;
    a.optionalRates = WLAN_RATE_54;
    a.presenceFlags = WLAN_AP_HAS_QBSS_LOAD | WLAN_AP_HAS_COUNTRY;
    std::memcpy(a.country, "US ", 3);
    // Channel powers are indexed by channel number less one, so channel 6 is at index 5. A
    // comparison case changes index 0 to make the two lists differ.
    a.channelPower[5] = 0xD1;
    a.wmmSupported = 1;
    a.uapsdSupported = 1;
    a.proxyArp = 1;
    // The first byte has the access category from bit 5 up and the AIFSN in the low bits, so i = 2
    // gives 0x43. In the second byte ECWmin is the low nibble and ECWmax the high one, so 0xA4
    // means 4 and 10. The casts keep the braces free of a narrowing error.
    for (int i = 0; i < WLAN_NUM_AC; ++i) a.acParameters[i] = {uint8_t(i << 5 | 3), 0xA4, 0};
    a.acParameters[3] = {uint8_t(3 << 5 | 0x10 | 2), 0x32, 0};  // voice: ACM, ECWmin 2, ECWmax 3
    // The name is how the tests recognise an AP in the call log and in the reader's listing.
    std::snprintf(a.apName, sizeof a.apName, "AP-%u", id);
    return b;
}

// The scan thread and the radio as the survey sees them.
struct Radio {
    // The hooks append here in the order they are called. Tests compare the whole vector, so an
    // extra, missing or misplaced call fails them.
    std::vector<std::string> calls;
    // An empty list at the front makes that one request fail, and so does an empty deque. A row
    // can therefore say which profile finds nothing.
    std::deque<std::vector<const FakeBss*>> lists;  // what the next get_bssid_list hands out
    int results = 1;                                // results the passive look finds
    int scan_result = 0;                            // what every scan returns
    // Keyed by the owner pointer that travels in site_survey_list_t, so free_bssid_list can erase
    // the right one. TearDown expects the map to be empty, which catches a list that was leaked.
    std::map<void*, std::unique_ptr<std::vector<const bss_entry_t*>>> out;  // lists not given back
    // Just the table addresses are recorded, not a copy of what the table held at that moment.
    std::vector<const site_survey_table_t*> reports;
};
// The hooks are plain function pointers and cannot capture the fixture, so they reach its Radio
// through this global. SetUp must set it before any hook runs, and TearDown clears it.
Radio* radio = nullptr;

// Builds a result list whose storage stays in radio->out until the survey gives it back through
// free_bssid_list. The FakeBss records themselves are not copied, so they must outlive the sweep.
site_survey_list_t hand_out(const std::vector<const FakeBss*>& aps) {
    auto v = std::make_unique<std::vector<const bss_entry_t*>>();
    for (const FakeBss* b : aps) v->push_back(reinterpret_cast<const bss_entry_t*>(b));
    // Taken while v still owns the vector. The addresses stay good after the move below, because
    // moving a unique_ptr does not move the vector it points to.
    site_survey_list_t l{int(v->size()), v->data(), v.get()};
    // std::move is only a cast here, so v.get() still yields the key before the assignment takes
    // the pointer over.
    radio->out[v.get()] = std::move(v);
    return l;
}

std::string profile_name(wlan_profile_t* p) { return std::to_string(p->number); }

// The scan hooks log their name, with the profile number where they get one, and return
// radio->scan_result through the comma operator. One setting thus makes all scans succeed or fail,
// while what was found comes separately from results and lists.
const site_survey_services_t kRadioServices = {
    .passive_scan_all_channels =
        [](cellard_ctx_t*) { return radio->calls.push_back("passive all"), radio->scan_result; },
    .passive_scan_marked_channels =
        [](cellard_ctx_t*) { return radio->calls.push_back("passive marked"), radio->scan_result; },
    .active_scan_all_channels_as_DFS =
        [](cellard_ctx_t*, wlan_profile_t* p) {
            return radio->calls.push_back("active DFS " + profile_name(p)), radio->scan_result;
        },
    .active_scan_recent_channels =
        [](cellard_ctx_t*, wlan_profile_t* p) {
            return radio->calls.push_back("active recent " + profile_name(p)), radio->scan_result;
        },
    .scan_stale_channels =
        [](cellard_ctx_t*, wlan_profile_t* p) {
            return radio->calls.push_back("stale " + profile_name(p)), radio->scan_result;
        },
    .scan_results_summary = [](cellard_ctx_t*,
                               int*) { return radio->calls.push_back("summary"), radio->results; },
    .get_bssid_list =
        [](cellard_ctx_t*, wlan_profile_t*, site_survey_list_t* l) {
            if (radio->lists.empty()) return false;
            // A copy, not a reference: pop_front on the next line destroys the element.
            const auto aps = radio->lists.front();
            // Popped before the test for emptiness, so an empty list uses up one request instead
            // of blocking the lists behind it.
            radio->lists.pop_front();
            if (aps.empty()) return false;
            *l = hand_out(aps);
            return true;
        },
    .free_bssid_list = [](cellard_ctx_t*, site_survey_list_t* l) { radio->out.erase(l->owner); },
    .bss_rssi = [](const bss_entry_t* e) { return fake(e).rssi; },
    .bss_ssid = [](const bss_entry_t* e, char* dst) { std::memcpy(dst, fake(e).ssid, WLAN_SSID_MAX + 1); },
    .bss_mac = [](const bss_entry_t* e, uint8_t* dst) { std::memcpy(dst, fake(e).mac, WLAN_MAC_LEN); },
    .bss_to_ap_info =
        [](const bss_entry_t* e, wlan_ap_info_t* ap) {
            // Rebuilt in place: the BSSID is not the conversion's, and a DTIM period once
            // learned from a beacon stays when a probe response carries none.
            uint8_t bssid[WLAN_MAC_LEN];
            // Both values must be saved before the assignment below, which overwrites the whole
            // record.
            std::memcpy(bssid, ap->bssid, sizeof bssid);
            const uint8_t dtim = ap->dtimPeriod;
            *ap = fake(e).ap;
            ap->rssi = int8_t(fake(e).rssi);
            std::memcpy(ap->bssid, bssid, sizeof bssid);
            // This is what lets one beacon settle the matter for a later probe response. Once
            // AP-2's period of 2 is learned in the marked pass, a result carrying 0 leaves it at 2
            // and no further marked pass is needed.
            if (ap->dtimPeriod == 0) ap->dtimPeriod = dtim;
        },
    .mark_channel =
        [](cellard_ctx_t*, int band, int channel) {
            // The arguments are part of the log text, so a wrong band or channel shows up as a
            // different call.
            radio->calls.push_back("mark " + std::to_string(band) + " " + std::to_string(channel));
        },
    .set_regulatory =
        [](cellard_ctx_t*, wlan_ap_info_t* ap) {
            radio->calls.push_back(std::string("regulatory ") + ap->apName);
            return 0;
        },
    .undo_regulatory = [](cellard_ctx_t*) { return radio->calls.push_back("undo regulatory"), 0; },
    .disassociate_and_wait = [](cellard_ctx_t*) { return radio->calls.push_back("disassociate"), 0; },
    .profile_selected = [](cellard_ctx_t*,
                           int p) { radio->calls.push_back("profile selected " + std::to_string(p)); },
    .state_changed = [](cellard_ctx_t*, int s) { radio->calls.push_back("state " + std::to_string(s)); },
    .start_scan_timer = [](cellard_ctx_t*) { radio->calls.push_back("scan timer"); },
    .write_report = [](const cellard_ctx_t*, const site_survey_table_t* t) { radio->reports.push_back(t); },
};

// The time the scan loop sees. It moves when a test assigns it, so pauses and stale intervals are
// checked without waiting. It is shared by all tests and not reset between them.
struct timespec fake_now = {1000, 0};
void fake_clock(struct timespec* now) { *now = fake_now; }

// The command socket's file under root, whose inode makes the table's keys.
void make_key_file(const fs::path& root) {
    vexa_test::make_key_file(root, SS_SHM_PROJECT_ID, SS_SEM_PROJECT_ID);
}

// A handle attached to nothing: both ids are -1, and the address is the value shmat returns on
// failure. The initialisers are positional and must follow the member order of site_mem_t.
const site_mem_t kFreshHandle = {-1,
                                 -1,
                                 SS_TABLE_SIZE,
                                 SS_NUM_SEMAPHORES,
                                 reinterpret_cast<void*>(-1),
                                 SS_SHM_PROJECT_ID,
                                 SS_SEM_PROJECT_ID};

// A root of its own (the table's key file), the table, a context with a scan loop and
// the stand-in radio. Removes the segment and the semaphore set afterwards.
class SiteSurvey : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/survey-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        make_key_file(root_);
        // The root and its key file must be in place before SS_GetSiteSurvey, which finds no table
        // without them.
        setenv("WLAN_ROOT", root_.c_str(), 1);
        // site_mem is global to the process, so without this the fixture could start from a handle
        // an earlier test left.
        site_mem = kFreshHandle;
        table_ = SS_GetSiteSurvey();
        ASSERT_NE(table_, nullptr);
        clear_site_survey(table_);
        // Clearing empties the SSID, and results are matched against it. Tests that call sweep
        // directly need it set here, as no profile is chosen for them.
        std::strcpy(table_->ssid, "voice");
        // A copy of the defaults, so replacing the site survey hooks does not alter the table
        // shared by the process.
        services_ = *cellard_default_services();
        services_.site_survey = &kRadioServices;
        radio = &radio_;
        ctx_ = std::make_unique<cellard_ctx_t>();
        ctx_->survey.table = table_;
        ctx_->services = &services_;                            // the survey reaches the fake radio only
        ctx_->dal = reinterpret_cast<cellard_dal_t*>(&radio_);  // a driver is there; never touched
        // -1 means no profile is chosen yet, so a timer sweep would first look for one.
        ctx_->active_profile = -1;
        for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) ctx_->current_profile[i].number = i;
        ASSERT_EQ(fd_server_init(&ctx_->scan_server, 4, nullptr), 0);
        // The timer handler is given a server and a timer but no context, so the context is
        // attached to the server.
        fd_server_set_server_data(ctx_->scan_server, ctx_.get());
        // A timer that is not queued points to itself. The tests rely on that when they compare
        // scan_timer.next with the timer's own address.
        fd_server_init_timer(&ctx_->scan_timer);
        fd_server_set_clock(&fake_clock);
        const char countries[] = "US :10:5B:0\nDE :30:57:1\n";
        // The length leaves out the terminating null. With just US and DE in the table, a code
        // such as ZZ is an unknown country.
        parse_country_table_buffer(&countries_, countries, sizeof countries - 1);
        ctx_->countries = &countries_;
    }
    void TearDown() override {
        fd_server_set_clock(nullptr);
        // An ASSERT that fails in SetUp returns early, but gtest still runs TearDown. The context
        // may therefore be missing, or have no server yet.
        if (ctx_ && ctx_->scan_server != nullptr) fd_server_close(ctx_->scan_server);
        // The context lets go of the table before SS_Done below ends the attachment.
        if (ctx_) ctx_->survey = {};
        EXPECT_TRUE(radio_.out.empty()) << "every list is given back";
        radio = nullptr;
        // System V semaphore sets outlive the process, so the set must be removed explicitly. This
        // has to happen while site_mem still holds the id, before it is reset below.
        if (site_mem.semid != -1) semctl(site_mem.semid, 0, IPC_RMID);
        SS_Done();
        site_mem = kFreshHandle;
        unsetenv("WLAN_ROOT");
        fs::remove_all(root_);
    }

    // One completed sweep's results.
    void sweep(const std::vector<const FakeBss*>& aps, int update_only = 0) {
        // Feeds results straight into the table update, past the timer and the scan hooks.
        // ProcessBSSIDList has to give the list back itself; nothing here frees it.
        site_survey_list_t l;
        if (aps.empty()) {
            // A null list is how a sweep that found nothing is reported. It still counts as a
            // sweep: the generation moves on and the strongest AP is charged with a loss.
            ProcessBSSIDList(ctx_.get(), table_, nullptr, update_only);
            return;
        }
        l = hand_out(aps);
        ProcessBSSIDList(ctx_.get(), table_, &l, update_only);
    }
    // Indexed by slot, which is the order in which the APs were first found and does not change
    // with signal strength.
    const site_survey_entry_t& entry(int i) const { return table_->entries[i]; }
    // Slots from strongest to weakest average. Positions from count on are left out, as they name
    // no AP in use.
    std::vector<int> order() const { return std::vector<int>(table_->order, table_->order + table_->count); }

    fs::path root_;
    site_survey_table_t* table_ = nullptr;
    cellard_services_t services_{};
    country_table_t countries_{};
    Radio radio_;
    std::unique_ptr<cellard_ctx_t> ctx_;
};

TEST_F(SiteSurvey, ClearedTable) {
    // A pattern in every byte makes any field that clearing forgets stand out, where a zeroed
    // table would hide it.
    std::memset(table_, 0x5A, sizeof *table_);
    clear_site_survey(table_);
    EXPECT_EQ(table_->generation, 1u);
    EXPECT_EQ(table_->count, 0u);
    EXPECT_EQ(table_->ssid[0], '\0');
    // The first two slots and the last of 256, so a loop that stops early or numbers the slots
    // wrongly is caught.
    for (int i : {0, 1, 255}) {
        const site_survey_entry_t& e = entry(i);
        EXPECT_EQ(table_->order[i], i);
        EXPECT_EQ(e.slot, i);
        EXPECT_EQ(e.ap.rssi, -100);
        EXPECT_EQ(e.rssi_avg, -100);
        // The extremes start crossed over, so the first average replaces both: -60 is above -128
        // and below 127.
        EXPECT_EQ(e.rssi_high, -128);
        EXPECT_EQ(e.rssi_low, 127);
        EXPECT_EQ(e.observations, 0u);
        EXPECT_EQ(e.ap.bssid[0], 0);
        for (const auto& n : e.neighbours) {
            EXPECT_EQ(n.slot, SS_NEIGHBOUR_FREE);
            EXPECT_EQ(n.count, 0u);
        }
    }
}

// Three APs over five sweeps: A shows the smoothing rule (-60, -50, unseen, -70 gives
// -60, -50, -55, -56), and the table the order and who was strongest and second.
TEST_F(SiteSurvey, SmoothingOrderAndNeighbours) {
    // The numbers fit this rule: a stronger reading is taken at once, a weaker one moves the
    // average a tenth of the way, and an unseen AP counts as -100. A goes from -50 to (9 * -50 -
    // 100) / 10 = -55, then with -70 to -565 / 10 = -56, cut towards zero.
    const FakeBss a60 = good_ap(1, -60), a50 = good_ap(1, -50), a70 = good_ap(1, -70);
    const FakeBss b70 = good_ap(2, -70), b65 = good_ap(2, -65);
    const FakeBss c40 = good_ap(3, -40);
    // The strongest signal of all but on another network, so it must take no slot and not appear
    // in the order.
    const FakeBss other_net = good_ap(9, -20, "guest");
    struct Sweep {
        std::vector<const FakeBss*> seen;
        // Indexed by slot. The length is also the expected table count, which is why C is missing
        // from the first row.
        std::vector<int> avg;  // A, B, C
        std::vector<int> order;
        uint32_t generation;
    };
    const Sweep sweeps[] = {
        {{&a60, &b70, &other_net}, {-60, -70}, {0, 1}, 2},
        {{&a50, &c40}, {-50, -73, -40}, {2, 0, 1}, 3},
        {{&b65}, {-55, -65, -46}, {2, 0, 1}, 4},
        {{&a70}, {-56, -68, -51}, {2, 0, 1}, 5},
        {{}, {-56, -68, -51}, {2, 0, 1}, 6},  // nothing found: only bss_lost and generation move
    };
    int n = 0;
    for (const auto& s : sweeps) {
        sweep(s.seen);
        ++n;
        // Fatal, because the loop below would otherwise compare entries that were not filled.
        ASSERT_EQ(table_->count, s.avg.size()) << "sweep " << n;
        for (size_t i = 0; i < s.avg.size(); ++i)
            EXPECT_EQ(entry(i).rssi_avg, s.avg[i]) << "sweep " << n << " AP " << i;
        EXPECT_EQ(order(), s.order) << "sweep " << n;
        EXPECT_EQ(table_->generation, s.generation) << "sweep " << n;
    }
    // High and low follow the smoothed average, not the raw readings: A was measured at -70 in
    // sweep 4, yet its low stays at -60.
    EXPECT_EQ(entry(0).rssi_high, -50);
    EXPECT_EQ(entry(0).rssi_low, -60);
    // Seen in sweeps 1, 2 and 4; a sweep that misses the AP adds nothing.
    EXPECT_EQ(entry(0).observations, 3u);
    // An entry is stamped with the generation in force during the sweep. Sweep 4 ran at 4 and
    // raised it to 5 when it was done.
    EXPECT_EQ(entry(0).generation_seen, 4u);
    EXPECT_EQ(entry(2).bss_lost, 1u) << "the strongest when the sweep found nothing";
    EXPECT_EQ(entry(0).bss_lost, 0u);
    // Resetting the reading after use is what makes an AP that the next sweep misses count as -100
    // in its average.
    EXPECT_EQ(entry(0).ap.rssi, -100) << "the newest result is used once";

    // The counts fit a second being recorded when it was last seen in the same sweep as the
    // strongest. In sweep 4 A is heard again while C is still from sweep 2, so C's own element
    // reaches 3 and A's stays at 2.
    struct Neighbour {
        int entry, element, slot;
        uint32_t count;
        int low, high;
    };
    const Neighbour want[] = {
        {0, 0, 0, 1, -60, -60},  // A strongest in sweep 1 ...
        {0, 1, 1, 1, -70, -70},  // ... with B second
        {1, 0, SS_NEIGHBOUR_FREE, 0, 0, 0},
        {2, 0, 2, 3, -51, -40},  // C strongest in sweeps 2-4
        {2, 1, 0, 2, -55, -50},  // A second in 2 and 3 (both last seen in sweep 2); not in 4
        {2, 2, SS_NEIGHBOUR_FREE, 0, 0, 0},
    };
    for (const auto& w : want) {
        const site_survey_neighbour_t& nb = entry(w.entry).neighbours[w.element];
        EXPECT_EQ(nb.slot, w.slot) << w.entry << "/" << w.element;
        // A free element has no count or levels to compare; the zeros in those rows are only
        // filler.
        if (w.slot == SS_NEIGHBOUR_FREE) continue;
        EXPECT_EQ(nb.count, w.count) << w.entry << "/" << w.element;
        EXPECT_EQ(nb.rssi_low, w.low) << w.entry << "/" << w.element;
        EXPECT_EQ(nb.rssi_high, w.high) << w.entry << "/" << w.element;
    }
}

TEST_F(SiteSurvey, NeighbourLimitsAndTableLimit) {
    // One AP alone: there is no second, only its own element counts.
    const FakeBss s = good_ap(200, -30);
    sweep({&s});
    EXPECT_EQ(entry(0).neighbours[0].slot, 0);
    EXPECT_EQ(entry(0).neighbours[0].count, 1u);
    EXPECT_EQ(entry(0).neighbours[1].slot, SS_NEIGHBOUR_FREE);

    // Ten different seconds: the element list holds the AP itself and nine others.
    std::vector<FakeBss> seconds;
    for (uint8_t i = 1; i <= 10; ++i) seconds.push_back(good_ap(i, -40));
    // Each new second arrives at -40 while the earlier ones, now unseen, have dropped to -46 or
    // lower. It is therefore the second strongest in its own sweep.
    for (const auto& x : seconds) sweep({&s, &x});
    for (int k = 0; k < SS_NUM_NEIGHBOURS; ++k) EXPECT_EQ(entry(0).neighbours[k].slot, k) << k;
    // One sweep alone and ten with a second. The own element goes on counting after the list is
    // full and the tenth second finds no place.
    EXPECT_EQ(entry(0).neighbours[0].count, 11u);

    // 256 entries at most; the entries there are still updated.
    clear_site_survey(table_);
    // Needed again after each clear, which empties the SSID that results are matched against.
    std::strcpy(table_->ssid, "voice");
    std::vector<FakeBss> many;
    for (int i = 0; i < SS_MAX_ENTRIES + 1; ++i) {
        many.push_back(good_ap(uint8_t(i), -50));
        // The id is a single byte, so number 256 wraps to 0. Without this byte it would have the
        // MAC of number 0 and would update that entry instead of testing the limit.
        many.back().mac[4] = uint8_t(i >> 8);
    }
    std::vector<const FakeBss*> all;
    // Pointers are collected after the vector is complete, because push_back may move its
    // elements.
    for (const auto& m : many) all.push_back(&m);
    sweep(all);
    EXPECT_EQ(table_->count, uint32_t(SS_MAX_ENTRIES));
    // One AP already in the table and the one that was turned away. The full table must still
    // refuse the second but count the first again.
    sweep({&many[5], &many[SS_MAX_ENTRIES]});
    EXPECT_EQ(table_->count, uint32_t(SS_MAX_ENTRIES));
    EXPECT_EQ(entry(5).observations, 2u);

    // A result with RSSI 0 is no measurement.
    FakeBss zero = good_ap(7, 0);
    zero.mac[4] = 0x77;
    clear_site_survey(table_);
    std::strcpy(table_->ssid, "voice");
    sweep({&zero});
    EXPECT_EQ(table_->count, 0u);
}

// One change to an AP that meets every recommendation, and the complete masks expected from it.
// Both masks are compared whole, so a side effect on an unrelated bit fails the case too.
struct WarningCase {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(wlan_ap_info_t& ap);
    uint32_t warnings;
    // Four bits for each access category, starting at four times its place in acParameters:
    // admission control, ECWmin, ECWmax and TXOP, from the lowest bit up.
    uint32_t ac_warnings;
};

TEST_F(SiteSurvey, ReferenceApAgainstRecommendations) {
    const WarningCase cases[] = {
        {"as recommended", [](wlan_ap_info_t&) {}, 0, 0},
        {"beacon interval", [](wlan_ap_info_t& a) { a.beaconInterval = 102; }, SS_WARN_BEACON_INTERVAL, 0},
        {"DTIM 1", [](wlan_ap_info_t& a) { a.dtimPeriod = 1; }, SS_WARN_DTIM_PERIOD, 0},
        {"DTIM not learned, no Country element",
         [](wlan_ap_info_t& a) {
             // A period of 0 means unknown, not wrong, so it brings no DTIM warning. Likewise a
             // missing Country element gives the 802.11d bit alone, without the country bit as
             // well.
             a.dtimPeriod = 0;
             a.presenceFlags &= ~WLAN_AP_HAS_COUNTRY;
         },
         SS_WARN_DOT11D, 0},
        {"FH, CF and IBSS parameter sets",
         [](wlan_ap_info_t& a) {
             a.presenceFlags |= WLAN_AP_HAS_FH_PARAMS | WLAN_AP_HAS_CF_PARAMS | WLAN_AP_HAS_IBSS_PARAMS;
         },
         SS_WARN_FH_PARAMS | SS_WARN_CF_PARAMS | SS_WARN_IBSS_PARAMS, 0},
        {"country not in the table", [](wlan_ap_info_t& a) { std::memcpy(a.country, "ZZ ", 3); },
         SS_WARN_COUNTRY, 0},
        {"channel 13 not allowed in US", [](wlan_ap_info_t& a) { a.channel = 13; }, SS_WARN_CHANNEL, 0},
        {"channel 0 counts as not allowed", [](wlan_ap_info_t& a) { a.channel = 0; }, SS_WARN_CHANNEL, 0},
        {"5 GHz in a dot11h country without spectrum management",
         [](wlan_ap_info_t& a) {
             // Frequency, channel and country change together: channel 36 must be allowed in the
             // new country, or the channel warning would be raised too.
             a.frequency = 5180000;
             a.channel = 36;
             std::memcpy(a.country, "DE ", 3);
         },
         SS_WARN_SPECTRUM_MGMT, 0},
        {"5 GHz with spectrum management",
         [](wlan_ap_info_t& a) {
             a.frequency = 5180000;
             a.channel = 36;
             // The capability bit for spectrum management. It is the one difference from the case
             // before.
             a.capabilities |= 0x100;
             std::memcpy(a.country, "DE ", 3);
         },
         0, 0},
        {"no WMM: no access-category checks",
         [](wlan_ap_info_t& a) {
             a.wmmSupported = 0;
             a.acParameters[3] = {};
         },
         SS_WARN_WMM, 0},
        {"no U-APSD, no proxy ARP",
         [](wlan_ap_info_t& a) {
             a.uapsdSupported = 0;
             a.proxyArp = 0;
         },
         SS_WARN_UAPSD | SS_WARN_PROXY_ARP, 0},
        {"no QBSS Load, no privacy",
         [](wlan_ap_info_t& a) {
             a.presenceFlags &= ~WLAN_AP_HAS_QBSS_LOAD;
             a.capabilities = 0;
         },
         SS_WARN_QBSS | SS_WARN_PRIVACY, 0},
        {"9 Mb/s offered", [](wlan_ap_info_t& a) { a.optionalRates |= WLAN_RATE_9; }, SS_WARN_LOW_RATES, 0},
        {"beacon 10001 us late", [](wlan_ap_info_t& a) { wlan_ap_info_set_tsf(&a, 5 * 102400 + 10001); },
         SS_WARN_TSF_LATE, 0},
        {"beacon 10000 us late", [](wlan_ap_info_t& a) { wlan_ap_info_set_tsf(&a, 5 * 102400 + 10000); }, 0,
         0},
        {"time stamp without a beacon period",
         [](wlan_ap_info_t& a) {
             // Lateness is what is left of the time stamp after whole beacon periods: 100 units of
             // 1024 us make 102400, so 5 * 102400 + 10001 is 10001 late. An interval of 0 has no
             // such remainder, and the check must not divide by it.
             a.beaconInterval = 0;
             wlan_ap_info_set_tsf(&a, 123456);
         },
         SS_WARN_BEACON_INTERVAL, 0},
        {"voice: no admission control, ECWmin 3, ECWmax 4, TXOP",
         [](wlan_ap_info_t& a) {
             // Breaks all four voice checks at once. Voice is in place 3, so its bits are 12 to
             // 15, which is 0xF000.
             a.acParameters[3] = {uint8_t(3 << 5 | 2), 0x43, 47};
         },
         0, 0xF000},
        {"voice record in the third place",
         [](wlan_ap_info_t& a) {
             // Voice is recognised by the category number in the record, but the warning bit
             // follows the record's place. In place 2 the missing admission control is bit 4 * 2 =
             // 8, not 12.
             std::swap(a.acParameters[2], a.acParameters[3]);
             a.acParameters[2].aci_aifsn &= ~0x10;
         },
         0, 1u << 8},
    };
    for (const auto& c : cases) {
        site_survey_entry_t e{};
        e.ap = good_ap(1, -50).ap;
        c.change(e.ap);
        // Leftover bits show that check_reference sets both masks afresh and does not add to them.
        e.warnings = e.ac_warnings = 0xDEAD;
        check_reference(ctx_.get(), &e);
        EXPECT_EQ(e.warnings, c.warnings) << c.what;
        EXPECT_EQ(e.ac_warnings, c.ac_warnings) << c.what;
    }
}

// Both records start from good_ap and are changed separately. The expected masks are those of the
// second AP; the reference's own are not looked at.
struct CompareCase {
    const char* what;
    void (*change_ref)(wlan_ap_info_t& ap);
    void (*change)(wlan_ap_info_t& ap);
    uint32_t warnings;
    uint32_t ac_warnings;
};

// For the side of a case that stays as good_ap made it.
void same(wlan_ap_info_t&) {}
// Moves frequency and channel together and leaves rates, country and channel powers alone, so a
// case on top of it shows just its own difference.
void to_5ghz(wlan_ap_info_t& a) {
    a.frequency = 5180000;
    a.channel = 36;
}

TEST_F(SiteSurvey, OtherApsAgainstReference) {
    const CompareCase cases[] = {
        {"identical", same, same, 0, 0},
        {"beacon interval", same, [](wlan_ap_info_t& a) { a.beaconInterval = 200; }, SS_WARN_BEACON_INTERVAL,
         0},
        {"DTIM differs", same, [](wlan_ap_info_t& a) { a.dtimPeriod = 1; }, SS_WARN_DTIM_PERIOD, 0},
        {"DTIM not learned", same, [](wlan_ap_info_t& a) { a.dtimPeriod = 0; }, 0, 0},
        {"rates", same,
         [](wlan_ap_info_t& a) {
             // Neither rate is in good_ap's masks, so the exclusive or adds it. One differing bit
             // on either side is enough for a warning.
             a.basicRates ^= WLAN_RATE_12;
             a.optionalRates ^= WLAN_RATE_48;
         },
         SS_WARN_BASIC_RATES | SS_WARN_OPTIONAL_RATES, 0},
        {"5 GHz AP against a 2.4 GHz reference: no rate or spectrum bits", same,
         [](wlan_ap_info_t& a) {
             // Rates and spectrum management are compared within one band. The changes made here
             // would otherwise raise three warnings.
             to_5ghz(a);
             a.basicRates = WLAN_RATE_6;
             a.capabilities |= 0x100;
         },
         0, 0},
        {"both 5 GHz, spectrum management differs", to_5ghz,
         [](wlan_ap_info_t& a) {
             to_5ghz(a);
             a.capabilities |= 0x100;
         },
         SS_WARN_SPECTRUM_MGMT, 0},
        {"parameter sets", same, [](wlan_ap_info_t& a) { a.presenceFlags |= WLAN_AP_HAS_CF_PARAMS; },
         SS_WARN_CF_PARAMS, 0},
        {"country", same, [](wlan_ap_info_t& a) { std::memcpy(a.country, "CA ", 3); }, SS_WARN_COUNTRY, 0},
        {"no Country element", same, [](wlan_ap_info_t& a) { a.presenceFlags &= ~WLAN_AP_HAS_COUNTRY; },
         SS_WARN_DOT11D, 0},
        {"channel powers on the same frequency", same, [](wlan_ap_info_t& a) { a.channelPower[0] = 0xD1; },
         SS_WARN_CHANNEL, 0},
        {"channel powers on another frequency", same,
         [](wlan_ap_info_t& a) {
             // The same difference in channel powers as in the case before, but on another
             // frequency, where the lists are not held against each other.
             a.frequency = 2412000;
             a.channel = 1;
             a.channelPower[0] = 0xD1;
         },
         0, 0},
        {"WMM differs: no access-category bits", same,
         [](wlan_ap_info_t& a) {
             // The TXOP differs as well, but with WMM on one side only there is nothing to compare
             // by access category, so its bit must stay clear.
             a.wmmSupported = 0;
             a.acParameters[0].txopLimit = 9;
         },
         SS_WARN_WMM, 0},
        {"neither has WMM", [](wlan_ap_info_t& a) { a.wmmSupported = 0; },
         [](wlan_ap_info_t& a) {
             a.wmmSupported = 0;
             a.acParameters[0].txopLimit = 9;
         },
         0, 0},
        {"access categories", same,
         [](wlan_ap_info_t& a) {
             // Three categories, one difference each: the TXOP of category 0 is bit 3, ECWmin of
             // category 1 is bit 4 + 1 = 5 (0xA5 against 0xA4 changes the low nibble), and
             // admission control of category 3 is bit 12.
             a.acParameters[0].txopLimit = 9;
             a.acParameters[1].ecw = 0xA5;
             a.acParameters[3].aci_aifsn &= ~0x10;
         },
         0, 1u << 3 | 1u << 5 | 1u << 12},
        {"U-APSD, proxy ARP, QBSS, privacy", same,
         [](wlan_ap_info_t& a) {
             a.uapsdSupported = 0;
             a.proxyArp = 0;
             a.presenceFlags &= ~WLAN_AP_HAS_QBSS_LOAD;
             a.capabilities = 0;
         },
         SS_WARN_UAPSD | SS_WARN_PROXY_ARP | SS_WARN_QBSS | SS_WARN_PRIVACY, 0},
        {"low rates are the reference's concern only", [](wlan_ap_info_t& a) { a.basicRates |= WLAN_RATE_1; },
         [](wlan_ap_info_t& a) { a.basicRates |= WLAN_RATE_1; }, 0, 0},
        {"late beacon", same, [](wlan_ap_info_t& a) { wlan_ap_info_set_tsf(&a, 102400 + 20000); },
         SS_WARN_TSF_LATE, 0},
    };
    for (const auto& c : cases) {
        site_survey_entry_t ref{}, e{};
        ref.ap = good_ap(1, -50).ap;
        // A different id, so the names differ. The identical case shows that this alone raises no
        // warning.
        e.ap = good_ap(2, -50).ap;
        c.change_ref(ref.ap);
        c.change(e.ap);
        compare_with_reference(&ref, &e);
        EXPECT_EQ(e.warnings, c.warnings) << c.what;
        EXPECT_EQ(e.ac_warnings, c.ac_warnings) << c.what;
    }
}

// A whole survey on the scan loop: start, sweeps without and with a profile, the marked
// pass for an AP without DTIM period, the stale sweep every 7 s, a reader process, stop.
TEST_F(SiteSurvey, StartSweepsAndStop) {
    table_->count = 3;  // what an earlier survey left
    // Two enabled profiles, so the sweep without a profile has a first one to fail on and a second
    // to choose.
    ctx_->current_profile[1].enabled = 1;
    ctx_->current_profile[2].enabled = 1;
    ASSERT_EQ(start_site_survey(ctx_.get()), 0);
    // The order is checked too: the old link goes before the profile and state are reported, and
    // the regulatory setting is undone last.
    const std::vector<std::string> start = {"disassociate", "profile selected -1", "state 5",
                                            "undo regulatory"};
    EXPECT_EQ(radio_.calls, start);
    EXPECT_EQ(table_->count, 0u);
    EXPECT_EQ(table_->generation, 1u);
    EXPECT_EQ(ctx_->active_profile, -1);
    EXPECT_EQ(ctx_->scan_timer.callback, &SiteSurveyTimerHandler);
    EXPECT_NE(ctx_->scan_timer.next, &ctx_->scan_timer) << "queued";

    // A second start while the survey runs: the timer is not queued twice.
    fd_timer_t* next = ctx_->scan_timer.next;
    ASSERT_EQ(start_site_survey(ctx_.get()), 0);
    EXPECT_EQ(ctx_->scan_timer.next, next);

    FakeBss a = good_ap(1, -55), b = good_ap(2, -45);
    b.ap.dtimPeriod = 0;  // heard only in a probe response so far
    // Places AP-2 in the other band, which is how the mark call comes to carry band 1 and channel
    // 40.
    b.ap.frequency = 5200000;
    b.ap.channel = 40;
    // Copied after all changes to b, so the beacon differs from the probe response in the DTIM
    // period alone.
    const FakeBss b_beacon = [&] {
        FakeBss x = b;
        x.ap.dtimPeriod = 2;
        return x;
    }();
    struct SweepCase {
        const char* what;
        int seconds;  // since the survey started
        // One inner list for each request the sweep is expected to make.
        std::vector<std::vector<const FakeBss*>> lists;
        std::vector<std::string> calls;
        int active_profile;
        // Goes up by one per row, even in the row with two lists: the marked pass updates entries
        // but does not count as a sweep of its own.
        uint32_t generation;
    };
    // The stale sweep takes more than 7 s to come round again. It runs at second 9, is left out at
    // 15 and at 16, when exactly 7 s have passed, and runs again at 17.
    const SweepCase sweeps[] = {
        {"no profile: profile 1 finds nothing, profile 2 is chosen",
         0,
         {{}, {&a, &b}},
         {"passive all", "summary", "active DFS 1", "active DFS 2", "regulatory AP-1", "mark 1 40"},
         2,
         2},
        {"profile 2: recent channels, then the marked pass for AP-2",
         1,
         {{&a, &b}, {&b_beacon}},
         {"active recent 2", "mark 1 40", "passive marked"},
         2,
         3},
        {"DTIM known: no marked pass", 2, {{&a, &b}}, {"active recent 2"}, 2, 4},
        {"8 s on: the stale channels first", 9, {{&a}}, {"stale 2", "summary", "active recent 2"}, 2, 5},
        {"7 s from the last stale sweep not yet", 15, {{&a}}, {"active recent 2"}, 2, 6},
        {"nothing found", 16, {{}}, {"active recent 2"}, 2, 7},
        {"7 s on", 17, {{&a}}, {"stale 2", "summary", "active recent 2"}, 2, 8},
    };
    for (const auto& s : sweeps) {
        radio_.calls.clear();
        radio_.lists.assign(s.lists.begin(), s.lists.end());
        // Set before the handler runs, which takes both the stale interval and the last_seen
        // stamps from this clock.
        fake_now = {1000 + s.seconds, 0};
        EXPECT_EQ(SiteSurveyTimerHandler(ctx_->scan_server, &ctx_->scan_timer), 1) << s.what;
        EXPECT_EQ(radio_.calls, s.calls) << s.what;
        EXPECT_EQ(ctx_->active_profile, s.active_profile) << s.what;
        EXPECT_EQ(table_->generation, s.generation) << s.what;
        // Lists left over would mean the sweep asked for results less often than the row expects.
        EXPECT_TRUE(radio_.lists.empty()) << s.what;
    }
    EXPECT_STREQ(table_->ssid, "voice");
    ASSERT_EQ(table_->count, 2u);
    EXPECT_EQ(entry(1).ap.dtimPeriod, 2) << "learned in the marked pass";
    EXPECT_EQ(entry(1).observations, 4u) << "three sweeps and the marked pass";
    EXPECT_EQ(entry(0).last_seen.tv_sec, 1017);
    EXPECT_EQ(table_->sweep_time.tv_sec, 1017);

    // A reader process walks the table under the semaphore, as a client does.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Assertions that fail in the child would not reach the parent, so the child reports through
    // its exit status and the pipe: 1 for no table or semaphore, 2 for a short write.
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        site_mem = kFreshHandle;  // a process of its own: attach afresh
        // _exit and not exit or return: the child must not run the fixture's TearDown, which would
        // remove the semaphores and files the parent is still using.
        if (SS_GetSiteSurvey() == nullptr || wlanAPI_SS_BeginUpdate() != 0) _exit(1);
        std::string names = wlanAPI_SS_GetSSID();
        // The walk ends at the first null. AP-1 comes first by slot and by strength: AP-2 fell
        // from -45 to -50, -55 and -59 in the three sweeps that missed it, while AP-1 stayed at
        // -55.
        for (uint32_t i = 0; const site_survey_entry_t* e = wlanAPI_SS_GetBSSID(i); ++i)
            names += std::string(" ") + e->ap.apName;
        wlanAPI_SS_EndUpdate();
        _exit(write(fds[1], names.data(), names.size()) == ssize_t(names.size()) ? 0 : 2);
    }
    // The parent must close its own write end before reading. Otherwise a child that exits without
    // writing would leave read waiting for ever.
    close(fds[1]);
    char buf[128] = {};
    const ssize_t got = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // AP-2 was last seen four sweeps ago (generation 4, now 8): stale, the listing stops there.
    EXPECT_EQ(std::string(buf, got > 0 ? got : 0), "voice AP-1");
    EXPECT_EQ(table_->count, 2u) << "the reader cleared nothing";

    radio_.calls.clear();
    EXPECT_EQ(stop_site_survey(ctx_.get()), 0);
    // Stopping hands over to normal scanning by starting its timer. The survey's own timer is
    // checked separately below.
    EXPECT_EQ(radio_.calls, std::vector<std::string>{"scan timer"});
    ASSERT_EQ(radio_.reports.size(), 1u);
    EXPECT_EQ(radio_.reports[0], table_);
    EXPECT_EQ(ctx_->scan_timer.next, &ctx_->scan_timer) << "survey timer off the loop";
}

// Without a driver or when every scan fails, the next sweep waits instead of spinning.
TEST_F(SiteSurvey, SweepThatCannotScanPauses) {
    struct PauseCase {
        const char* what;
        bool driver;
        int scan_result;
        int active_profile;
        bool pauses;
    };
    const PauseCase cases[] = {
        {"scans work", true, 0, -1, false},
        {"scans work, profile chosen", true, 0, 0, false},
        {"no driver", false, 0, -1, true},
        {"driver refuses the scans", true, -5, -1, true},
        {"driver refuses the scans, profile chosen", true, -5, 0, true},
    };
    for (const auto& c : cases) {
        ctx_->dal = c.driver ? reinterpret_cast<cellard_dal_t*>(&radio_) : nullptr;
        radio_.scan_result = c.scan_result;
        // No results, and no lists queued either, in all the cases. A pause must therefore come
        // from scans that could not run, not from scans that found nothing.
        radio_.results = 0;
        ctx_->active_profile = c.active_profile;
        fake_now = {2000, 0};
        // One second before the fake time, so a timer left as it is counts as due and the loop
        // would run the next sweep at once.
        ctx_->scan_timer.expiry = {1999, 0};
        EXPECT_EQ(SiteSurveyTimerHandler(ctx_->scan_server, &ctx_->scan_timer), 1) << c.what;
        // A pause moves the expiry to one second from now, 2000 + 1. Without one the handler must
        // leave 1999 untouched.
        const struct timespec want = c.pauses ? timespec{2001, 0} : timespec{1999, 0};
        EXPECT_EQ(ctx_->scan_timer.expiry.tv_sec, want.tv_sec) << c.what;
        EXPECT_EQ(ctx_->scan_timer.expiry.tv_nsec, want.tv_nsec) << c.what;
    }
}

// The writer never blocks on a reader: a held semaphore costs one update, and the list
// is still given back.
TEST_F(SiteSurvey, BusyTableSkipsOneUpdate) {
    const FakeBss a = good_ap(1, -50);
    // Taken in the same process, so a writer that waited for the semaphore would hang the test
    // here.
    ASSERT_EQ(wlanAPI_SS_BeginUpdate(), 0);  // a reader holds it
    sweep({&a});
    EXPECT_EQ(table_->count, 0u);
    EXPECT_EQ(table_->generation, 1u);
    // Has to be released before the second sweep, or that update would be skipped as well.
    ASSERT_EQ(wlanAPI_SS_EndUpdate(), 0);
    // The skipped results are not kept for later. The generation of 2 below shows that just this
    // sweep was counted.
    sweep({&a});
    EXPECT_EQ(table_->count, 1u);
    EXPECT_EQ(table_->generation, 2u);
}

// Without a table nothing is touched and normal scanning goes on.
TEST_F(SiteSurvey, NoTableNoSurveyNoReport) {
    // Removed first, while the handle still holds the id.
    if (site_mem.semid != -1) semctl(site_mem.semid, 0, IPC_RMID);
    SS_Done();
    fs::remove_all(root_ / "tmp");  // no key without the command socket's directory
    // A start that succeeds sets this to -1, so a 2 that survives shows the failed one changed
    // nothing.
    ctx_->active_profile = 2;
    EXPECT_EQ(start_site_survey(ctx_.get()), -1);
    // No disassociation and no state change: the table is looked for before the running link is
    // touched.
    EXPECT_EQ(radio_.calls, std::vector<std::string>{"scan timer"});
    EXPECT_EQ(ctx_->active_profile, 2);
    EXPECT_EQ(ctx_->scan_timer.next, &ctx_->scan_timer);
    radio_.calls.clear();
    // Stopping without a table reports failure too, but it must still restart normal scanning, or
    // the device would be left without any.
    EXPECT_EQ(stop_site_survey(ctx_.get()), -1);
    EXPECT_EQ(radio_.calls, std::vector<std::string>{"scan timer"});
    EXPECT_TRUE(radio_.reports.empty());
}

}  // namespace
