/*
 * Carries out client commands against the shared context. The dispatcher looks a code up with
 * cellard_command, and the row's handler takes the arguments out of the request and calls a worker
 * function, which checks ranges before it indexes a table. Workers change the context first and
 * then call the driver layer, which mostly receives just the context and so needs the new values
 * in place. Profile and survey changes go to the scan thread as a wakeup reason instead. Handlers
 * are declared to run with the context mutex held, and the code here takes no lock itself.
 */
#include "cellard_cmd.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>

#include "cellard_callstate.h"
#include "cellard_connect.h"
#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_util.h"
#include "cellard_domain.h"
#include "cellard_ipc.h"
#include "cellard_main.h"
#include "cellard_scan.h"
#include "cellard_services.h"
#include "fd_server.h"
#include "wlan_ipc.h"
#include "wlan_log.h"
#include "wlan_platform.h"
#include "wlan_strings.h"
#include "wlan_util.h"
#include "cellard_show.h"
#include "write_profile.h"

namespace {

constexpr uint32_t kIpcGroup = 0x2;
constexpr uint32_t kCallGroup = 0x80;
constexpr uint32_t kProfileGroup = 0x100;
constexpr int kNumUserPriorities = CELLARD_NUM_USER_PRIORITIES;
constexpr long kNsPerSec = 1000000000L;

// The numbers are signed and come from clients, so the lower bound matters as much as the upper:
// -1 must be refused before it is used as an index.
bool valid_profile_number(int32_t n) { return n >= 0 && n < CELLARD_NUM_PROFILES; }
bool valid_classifier_id(int32_t id) { return id >= 0 && id < CELLARD_NUM_CLASSIFIERS; }
bool valid_user_priority(int32_t up) { return up >= 0 && up < kNumUserPriorities; }

// Hands a request to the scan thread; it acts on it once its loop wakes up.
void request_scan_thread(cellard_ctx_t* ctx, int reason) REQUIRES(ctx->ctx_mutex) {
    // The reason is stored before the wakeup so that it is in place when the loop looks for it.
    // Without a scan server the reason is still recorded and nobody is woken.
    ctx->wakeup_reason = reason;
    if (ctx->scan_server != nullptr) wakeup_server(ctx->scan_server);
}

// N is deduced from the array, so a plain pointer does not compile here. A field filled to its
// last byte loses that byte: four bytes holding "abcd" become "abc".
template <size_t N>
void terminate(char (&field)[N]) {
    field[N - 1] = '\0';
}

// The strings of a profile from a client end inside their fields, whatever it sent.
void terminate_profile_strings(wlan_profile_t* p) {
    terminate(p->ssid);
    terminate(p->UserName);
    terminate(p->Password);
    terminate(p->passPhrase);
    terminate(p->userCertFile);
    terminate(p->privateKeys);
}

}  // namespace

// --- Profiles ---------------------------------------------------------------------------

int set_global_wlan_disable(cellard_ctx_t* ctx, uint32_t value) {
    // Repeating the current value must not disturb the connection, so it ends here without marking
    // profiles or waking the scan thread.
    if (value == ctx->global_wlan_disable) return 0;
    ctx->global_wlan_disable = value;
    // Flagging each profile makes all of them candidates again for apply_first_pending_profile.
    // The wakeup that follows does not ask ImmediateProfileUpdateRequired, so it is sent during a
    // call too.
    for (int& changed : ctx->profile_changed) changed = 1;
    request_scan_thread(ctx, WAKEUP_REEVALUATE);
    return 0;
}

// Hands out the pending copy, the one last received, which may still be waiting to be put in
// force. For a number out of range the area is zeroed, so the reply holds no leftover bytes.
int get_profile_copy(cellard_ctx_t* ctx, int32_t number, wlan_profile_t* area) {
    if (!valid_profile_number(number)) {
        memset(area, 0, sizeof(*area));
        return WLAN_ERR_INVALID_PROFILE;
    }
    memcpy(area, &ctx->pending_profile[number], sizeof(*area));
    return 0;
}

// Decides whether a stored profile may disturb the current connection now. With last_profile 2 and
// no call bits set, enabled profile 1 or 2 gives 1 and enabled profile 3 gives 0; disabled profile
// 2 gives 1 and any other disabled profile gives 0. The result only chooses the moment: a profile
// that gets 0 keeps its profile_changed flag.
int ImmediateProfileUpdateRequired(cellard_ctx_t* ctx, const wlan_profile_t* profile) {
    const int n = profile->number;
    // Tested before the call state, so when last_profile is -1 a new profile is taken up at once
    // even while call bits are set.
    if (ctx->last_profile == -1) return 1;
    // Any call bit defers the update, including bits whose table row is not acted upon. The
    // waiting profile is looked at again when cellard_update_call_rtp_status sees the state return
    // to 0.
    if (ctx->call_rtp_status != 0) {
        WLAN_DEBUG(kProfileGroup, LOG_NOTICE, "No action: profile %d update deferred while call_rtp_state %s",
                   n, call_state_letters(ctx->call_rtp_status));
        return 0;
    }
    if (profile->enabled) {
        // Lower numbers have priority: a profile behind the one in use waits.
        if (n <= ctx->last_profile) return 1;
        WLAN_DEBUG(kProfileGroup, LOG_NOTICE, "No action: %d is less priority then %d", n, ctx->last_profile);
        return 0;
    }
    if (n == ctx->last_profile) return 1;
    WLAN_DEBUG(kProfileGroup, LOG_NOTICE, "No action: profile %d disabled, current profile %d", n,
               ctx->last_profile);
    return 0;
}

// The profile is used for the log line only. The scan thread receives a reason without a number,
// so the pending copy and its flags must be stored before this is called.
int InitiateProfileUpdate(cellard_ctx_t* ctx, const wlan_profile_t* profile) REQUIRES(ctx->ctx_mutex) {
    WLAN_DEBUG(kProfileGroup, LOG_NOTICE, "Notifying scanning thread of new profile %d", profile->number);
    request_scan_thread(ctx, WAKEUP_REEVALUATE);
    return 0;
}

// Takes in one profile: copy, terminate the strings, check the number, compare, store, flag,
// write, and then decide whether to wake the scan thread. The request itself is left untouched,
// because the termination works on the local copy.
int cellardCmd_profile_changed(cellard_ctx_t* ctx, const wlan_profile_t* received) {
    // A received profile carries credentials: its copy is wiped when done with.
    wlan::Wiped<wlan_profile_t> copy(*received);
    wlan_profile_t* profile = &copy.value;
    terminate_profile_strings(profile);
    const int n = profile->number;
    WLAN_DEBUG(kProfileGroup, LOG_NOTICE, "Received profile %d for SSID %s", n, profile->ssid);
    // The number is part of the received data and indexes three arrays below, so nothing may use
    // it as an index before this test.
    if (!valid_profile_number(n)) {
        WLAN_DEBUG(kProfileGroup, LOG_NOTICE, "profile %d is invalid", n);
        return WLAN_ERR_INVALID_PROFILE;
    }
    // Compares the whole structure, so bytes behind a string's terminator count as a difference
    // too. An identical profile is accepted with 0 but causes no write and no wakeup. The strings
    // must be terminated before this, since the stored copy was terminated as well.
    if (memcmp(profile, &ctx->pending_profile[n], sizeof(*profile)) == 0) {
        WLAN_DEBUG(kProfileGroup, LOG_NOTICE, "profile %d is unchanged", n);
        return 0;
    }
    memcpy(&ctx->pending_profile[n], profile, sizeof(*profile));
    ctx->profile_changed[n] = 1;
    ctx->profile_configured[n] = 1;
    // The writer is optional and receives only the context, so it has to run after the pending
    // copy is updated. It runs before the decision below, which means a profile deferred by a call
    // is still handed to the writer.
    if (const auto write = cellard_services(ctx).profile_writer; write != nullptr) write(ctx);
    if (ImmediateProfileUpdateRequired(ctx, &ctx->pending_profile[n])) InitiateProfileUpdate(ctx, profile);
    return 0;
}

// Looks for a flagged profile that may be applied now, lowest number first, and returns 1 once the
// scan thread has been told. With last_profile 2 and enabled profiles 1 and 3 flagged, profile 1
// is chosen. It stops at the first hit because a second one would only send the same numberless
// request again. The flags are not cleared here.
int apply_first_pending_profile(cellard_ctx_t* ctx) {
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i) {
        if (ctx->profile_changed[i] && ImmediateProfileUpdateRequired(ctx, &ctx->pending_profile[i])) {
            InitiateProfileUpdate(ctx, &ctx->pending_profile[i]);
            return 1;
        }
    }
    return 0;
}

// Relies on cellard_update_call_rtp_status having stored the new state 0 already. With the old
// call bits still in the context, ImmediateProfileUpdateRequired would go on deferring each
// profile as long as one is in use.
void apply_pending_after_call(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    // Just one of the two happens: either a waiting profile is handed to the scan thread, or
    // report_no_profile is called.
    if (!apply_first_pending_profile(ctx)) report_no_profile(ctx);
}

// --- Settings and requests --------------------------------------------------------------

int set_regulatory_domain(cellard_ctx_t* ctx, int32_t code24, int32_t code5) {
    ctx->reg24 = code24;
    ctx->reg5 = code5;
    return 0;
}

int set_syslog_levels(cellard_ctx_t* ctx, int32_t level, int32_t driver_level) {
    // The level becomes a shift count: anything outside the syslog priorities is taken as
    // the nearest of them.
    ctx->syslogLevel = wlan::clamp_syslog_level(level);
    ctx->driverSyslogLevel = driver_level;
    setlogmask(wlan::log_mask_upto(level));
    // The call carries no level of its own, so driverSyslogLevel has to be stored before it.
    CellardDAL_send_driver_syslog_level(ctx);
    return 0;
}

int start_site_survey_request(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    request_scan_thread(ctx, WAKEUP_START_SITE_SURVEY);
    return 0;
}

int stop_site_survey_request(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    request_scan_thread(ctx, WAKEUP_STOP_SITE_SURVEY);
    return 0;
}

int set_ui_active(cellard_ctx_t* ctx, int32_t value) {
    ctx->uiActive = value;
    // The timer is restarted only when the interface becomes active without a connection. A value
    // of 0, or an existing connection, changes nothing but the stored flag.
    if (value != 0 && ctx->connState != CONN_CONNECTED) RestartScanTimer(ctx);
    return 0;
}

int set_ipv4_address(cellard_ctx_t* ctx, uint32_t address) {
    // Stored first because the driver call below takes the address from the context, not as an
    // argument.
    ctx->ipV4Address = address;
    return CellardDAL_SendOurIPAddressToDriver(ctx);
}

int force_roam_request(cellard_ctx_t* ctx, int32_t value) {
    // The connection test comes first, so the driver is not asked to roam without one. A refusal
    // by the driver is reported with the same code as a missing connection.
    if (ctx->connState == CONN_CONNECTED && CellardDAL_ForceRoam(ctx, value) == 0) return 0;
    return WLAN_ERR_NOT_ASSOCIATED;
}

// --- Show files -------------------------------------------------------------------------

namespace {

// mkstemp requires the name to end in six X characters and replaces them with a unique suffix, so
// nothing may be appended after them.
constexpr char kShowFilePattern[] = "/fileXXXXXX";

// The directory of the show files: the temporary directory (under WLAN_ROOT when set)
// when a name in it fits the reply field, else the system's own /tmp.
std::string show_file_template() {
    std::string path = wlan_path("/tmp") + kShowFilePattern;
    // The comparison is >= because the terminator needs a byte as well: a field of N bytes holds
    // at most N - 1 characters. The fallback "/tmp/fileXXXXXX" has 15 characters and so takes 16
    // bytes.
    if (path.size() >= WLAN_IPC_SHOW_NAME_SIZE) path = std::string("/tmp") + kShowFilePattern;
    return path;
}

// The client reads the file and removes it, so the file is its own: owned by the uid on
// the other end of its connection, readable by nobody else.
void hand_to_client(int file_fd, int client_fd, const char* name) {
    struct ucred peer;
    socklen_t len = sizeof(peer);
    // Without a usable connection or peer credentials the owner stays as it is, and the show
    // command still goes on.
    if (client_fd < 0 || getsockopt(client_fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) return;
    if (peer.uid == geteuid()) return;
    // Working on the descriptor changes the very file that was opened, whatever its name leads to
    // by then. A gid of -1 leaves the group unchanged. A failure is logged but does not stop the
    // dump.
    if (fchown(file_fd, peer.uid, gid_t(-1)) != 0)
        WLAN_LOG(LOG_WARNING, "Unable to hand file %s to uid %u: %s", name, unsigned(peer.uid),
                 strerror(errno));
}

// A new private file (mode 0600) with its name in name; null when it cannot be made.
FILE* open_show_file(int client_fd, char* name) {
    std::string path = show_file_template();
    // Cleared before anything can fail, so a caller that gets null finds an empty name. The real
    // name is filled in only after the stream exists.
    memset(name, 0, WLAN_IPC_SHOW_NAME_SIZE);
    // mkstemp writes the chosen suffix into the string itself, which is why it gets path.data().
    // From here on path holds the real name, which the error path needs for unlink.
    int fd = mkstemp(path.data());
    if (fd < 0) {
        WLAN_LOG(LOG_ERR, "Failed to open file: %s", path.c_str());
        return nullptr;
    }
    FILE* file = fdopen(fd, "w");
    // Until fdopen succeeds the descriptor belongs to this function, so it must be closed and the
    // file removed by hand. Afterwards the stream owns it and the caller's fclose closes both.
    if (file == nullptr) {
        WLAN_LOG(LOG_ERR, "Failed to open file: %s", path.c_str());
        close(fd);
        unlink(path.c_str());
        return nullptr;
    }
    hand_to_client(fd, client_fd, path.c_str());
    // The extra byte copies the terminator. The length fits because show_file_template accepts
    // only names shorter than the reply field, and mkstemp does not change the length.
    memcpy(name, path.c_str(), path.size() + 1);
    WLAN_DEBUG(kIpcGroup, LOG_DEBUG, "Opened file %s", name);
    return file;
}

}  // namespace

// Returns 0 with the file's name in name, or -1 with name empty. The file may already belong to
// the client when the dump is written; that works because the descriptor was opened for writing
// beforehand.
int cellardCmd_show(cellard_ctx_t* ctx, int client_fd, uint32_t sections, char* name) {
    FILE* file = open_show_file(client_fd, name);
    if (file == nullptr) return -1;
    write_show_dump(file, ctx, sections);
    // Closing flushes the buffered text, so it must happen before the name is reported, or the
    // client could read a partial dump.
    fclose(file);
    return 0;
}

int cellardCmd_showRegulatory(cellard_ctx_t* ctx, int client_fd, const char* country, char* name) {
    char code[sizeof(wlan_ipc_message_t::payload.country)];
    // Copies the full field size whatever its content, so country must point at the whole payload
    // field and not at a shorter string. The last byte is then overwritten, as the client may have
    // sent no terminator.
    memcpy(code, country, sizeof(code));
    code[sizeof(code) - 1] = '\0';
    FILE* file = open_show_file(client_fd, name);
    if (file == nullptr) return -1;
    print_regulatory_info(file, ctx->countries, code);
    fclose(file);
    return 0;
}

void cellard_crash(cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    cleanup(ctx);
    // exit does not return, so no reply follows this command; that is also why on_crash has no
    // return statement. cleanup has to come first, while the context is still usable.
    exit(CELLARD_EXIT_TERMINATED);
}

// --- Bandwidth, multicast filters and classifiers --------------------------------------

namespace {

template <typename T>
T larger(T a, T b) {
    return a > b ? a : b;
}

// The aggregate's traffic description grows with every request taken, the first included.
void add_traffic(wlan_bandwidth_params_t* agg, const wlan_bandwidth_params_t& r) {
    // The sums and maxima only work on an aggregate that starts at zero, which
    // aggregate_bandwidth_for_up ensures. Two requests with mean rates 100 and 200 give 300, while
    // their inactivity intervals 10 and 30 give 30. The direction bits are joined.
    agg->trafficType = larger(agg->trafficType, r.trafficType);
    agg->direction |= r.direction;
    agg->inactivityInterval = larger(agg->inactivityInterval, r.inactivityInterval);
    agg->minDataRate += r.minDataRate;
    agg->meanDataRate += r.meanDataRate;
    agg->peakDataRate += r.peakDataRate;
    agg->burstSize += r.burstSize;
    agg->delayBound = larger(agg->delayBound, r.delayBound);
}

// The first request has to be copied instead of merged: taking the smaller size against the zeroed
// aggregate would leave nominalMsduSize at 0 for good.
void take_first(wlan_bandwidth_params_t* agg, const wlan_bandwidth_params_t& r) {
    agg->nominalMsduFixed = r.nominalMsduFixed;
    agg->aggregation = r.aggregation;
    agg->nominalMsduSize = r.nominalMsduSize;
    agg->maxMsduSize = r.maxMsduSize;
    agg->minServiceInterval = r.minServiceInterval;
    agg->maxServiceInterval = r.maxServiceInterval;
}

void take_further(wlan_bandwidth_params_t* agg, const wlan_bandwidth_params_t& r) {
    agg->aggregation = 1;
    // The size stays fixed only while every request has one fixed size, the same for all.
    const bool fixed = agg->nominalMsduFixed == 1 && r.maxMsduSize == r.nominalMsduSize &&
                       r.nominalMsduSize == agg->nominalMsduSize;
    // The test above must be complete before the aggregate's size is changed below, because it
    // compares with the previous value. With a fixed 200 in the aggregate and a request of 160,
    // the flag becomes 0 and the nominal size 160. Once it is 0, later requests cannot set it
    // again.
    agg->nominalMsduFixed = fixed ? 1 : 0;
    agg->nominalMsduSize =
        r.nominalMsduSize < agg->nominalMsduSize ? r.nominalMsduSize : agg->nominalMsduSize;
    agg->maxMsduSize = larger(agg->maxMsduSize, r.maxMsduSize);
    agg->minServiceInterval = r.minServiceInterval;
    agg->maxServiceInterval = r.maxServiceInterval;
}

// A request with no rate or no size reserves nothing.
bool counts(const wlan_bandwidth_params_t& r) {
    // A zeroed slot fails this test and so counts as empty. The priority check also lets
    // set_call_bandwidth use a previous slot's priority as an index once this has returned true.
    return valid_user_priority(r.userPriority) && r.meanDataRate != 0 && r.nominalMsduSize != 0;
}

bool same_mac(const uint8_t* a, const uint8_t* b) { return memcmp(a, b, WLAN_MAC_LEN) == 0; }

}  // namespace

// Rebuilds the figures of one priority from all slots instead of adjusting them, so a request that
// shrinks or is emptied lowers the sums as well. When no slot counts, everything but userPriority
// stays zero.
void aggregate_bandwidth_for_up(cellard_ctx_t* ctx, int up) {
    if (!valid_user_priority(up)) return;
    wlan_bandwidth_params_t* agg = &ctx->aggregate_bandwidth[up];
    memset(agg, 0, sizeof(*agg));
    agg->userPriority = up;
    bool first = true;
    for (const wlan_bandwidth_params_t& r : ctx->bandwidth_request) {
        if (r.userPriority != up || !counts(r)) continue;
        if (first)
            take_first(agg, r);
        else
            take_further(agg, r);
        add_traffic(agg, r);
        first = false;
    }
}

// Replaces the request in one slot and sends the affected priorities to the driver. A request is
// taken while connected or while oor_active is set. The checks come before the slot is written, so
// a refused request leaves the table as it was.
int set_call_bandwidth(cellard_ctx_t* ctx, int32_t slot, const wlan_bandwidth_params_t* params) {
    if (ctx->connState != CONN_CONNECTED && !ctx->oor_active) return WLAN_ERR_INVALID_PROFILE;
    if (slot < 0 || slot >= CELLARD_NUM_BANDWIDTH_SLOTS) return WLAN_ERR_INVALID_PROFILE;
    if (!valid_user_priority(params->userPriority)) return WLAN_ERR_INVALID_USER_PRIORITY;
    // Taken by value, because the next line overwrites the slot and the old priority is still
    // needed afterwards. If a slot moves from priority 5 to 6, priority 5 is recomputed and sent
    // first, then priority 6.
    const wlan_bandwidth_params_t previous = ctx->bandwidth_request[slot];
    ctx->bandwidth_request[slot] = *params;
    // A slot that moves to another priority stops counting for the one it left, and the AP
    // is told that priority's smaller figures.
    if (counts(previous) && previous.userPriority != params->userPriority) {
        aggregate_bandwidth_for_up(ctx, previous.userPriority);
        CellardDAL_UpdateQOS(ctx, previous.userPriority);
    }
    // The aggregate must be up to date before the driver call, which is given only the context and
    // the priority.
    aggregate_bandwidth_for_up(ctx, params->userPriority);
    return CellardDAL_UpdateQOS(ctx, params->userPriority);
}

// An all-zero address marks a free place, and the new address goes into the first one. There is no
// search for duplicates, so the same address added twice occupies two places.
int add_multicast_filter(cellard_ctx_t* ctx, const uint8_t* mac) {
    static const uint8_t kFree[WLAN_MAC_LEN] = {};
    for (uint8_t* place : ctx->multicast_filter) {
        if (!same_mac(place, kFree)) continue;
        memcpy(place, mac, WLAN_MAC_LEN);
        CellardDAL_SetMulticastFilter(ctx);
        return 0;
    }
    return WLAN_ERR_NO_MORE_MULTICAST_FILTERS;
}

// Frees only the first match, so an address that was added twice needs two removals. Zeroing the
// place is what makes it available to add_multicast_filter again.
int remove_multicast_filter(cellard_ctx_t* ctx, const uint8_t* mac) {
    for (uint8_t* place : ctx->multicast_filter) {
        if (!same_mac(place, mac)) continue;
        memset(place, 0, WLAN_MAC_LEN);
        CellardDAL_SetMulticastFilter(ctx);
        return 0;
    }
    return WLAN_ERR_MULTICAST_FILTER_NOT_FOUND;
}

int remove_tx_classifier(cellard_ctx_t* ctx, int32_t id) {
    if (!valid_classifier_id(id)) return WLAN_ERR_INVALID_CLASSIFIER;
    tx_classifier_entry_t* e = &ctx->tx_classifier[id];
    // Removing an entry that is not in use succeeds without involving the driver, so a repeated
    // removal is harmless.
    if ((e->flags & TX_CLASSIFIER_VALID) == 0) return 0;
    // An entry the driver keeps stays here too, so the two never disagree.
    const int rc = CellardDAL_RemoveTxClassifier(ctx, e);
    if (rc == 0) memset(e, 0, sizeof(*e));
    return rc;
}

int add_tx_classifier(cellard_ctx_t* ctx, uint32_t address, uint16_t port, uint8_t protocol, int32_t up,
                      int32_t id) {
    if (!valid_classifier_id(id)) return WLAN_ERR_INVALID_CLASSIFIER;
    if (!valid_user_priority(up)) return WLAN_ERR_INVALID_USER_PRIORITY;
    tx_classifier_entry_t* e = &ctx->tx_classifier[id];
    if (e->flags & TX_CLASSIFIER_VALID) {
        // The driver is told to drop the old entry first; while it keeps it, so do we.
        if (const int rc = remove_tx_classifier(ctx, id); rc != 0) return rc;
    }
    // The entry may still hold the fields of an add the driver refused: those stay behind with the
    // valid bit off, and the entry then counts as unused.
    memset(e, 0, sizeof(*e));
    e->address = address;
    e->port = port;
    e->protocol = protocol;
    e->user_priority = up;
    const int rc = CellardDAL_AddTxClassifier(ctx, e);
    // The bit is set only after the driver has accepted the entry. remove_tx_classifier depends on
    // this, since it asks the driver to drop only entries that carry the bit.
    if (rc == 0) e->flags |= TX_CLASSIFIER_VALID;
    return rc;
}

namespace {

void log_rx_classifier(const rx_classifier_entry_t& e, int id) {
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "Classifier Add/Change Request:");
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "\n    OurIPAddress:%s", ipv4_address_string(e.our_address));
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "\n    TheirIPAddress:%s", ipv4_address_string(e.their_address));
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "\n    OurRxPort:%u", unsigned(e.our_port));
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "\n    TheirTxPort:%u", unsigned(e.their_port));
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "\n    Protocol:%u", unsigned(e.protocol));
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "\n    User Priority:%u", unsigned(e.user_priority));
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "\n    Classifer ID:%u\n", unsigned(id));
}

}  // namespace

int cellardCmd_add_rx_classifier(cellard_ctx_t* ctx, uint32_t our_address, uint32_t their_address,
                                 uint16_t our_port, uint16_t their_port, uint8_t protocol, int32_t up,
                                 int32_t id) {
    if (!valid_classifier_id(id)) return WLAN_ERR_INVALID_CLASSIFIER;
    if (!valid_user_priority(up)) return WLAN_ERR_INVALID_USER_PRIORITY;
    rx_classifier_entry_t* e = &ctx->rx_classifier[id];
    // The whole entry is saved, flags included, so that a refusal by the driver can be undone
    // exactly. If an ID that was in use is refused, its earlier classifier comes back.
    const rx_classifier_entry_t before = *e;
    e->our_address = our_address;
    e->their_address = their_address;
    e->our_port = our_port;
    e->their_port = their_port;
    e->protocol = protocol;
    e->user_priority = up;
    // Presence bits only accumulate: a later request for the same ID never clears one.
    e->flags |= RX_CLASSIFIER_VALID;
    // A zero field counts as not given and sets no presence bit. A request with only our_address
    // and our_port therefore adds those two bits and the valid bit.
    if (their_address != 0) e->flags |= RX_CLASSIFIER_THEIR_ADDRESS;
    if (our_address != 0) e->flags |= RX_CLASSIFIER_OUR_ADDRESS;
    if (their_port != 0) e->flags |= RX_CLASSIFIER_THEIR_PORT;
    if (our_port != 0) e->flags |= RX_CLASSIFIER_OUR_PORT;
    if (protocol != 0) e->flags |= RX_CLASSIFIER_PROTOCOL;
    log_rx_classifier(*e, id);
    // The driver's QoS request holds only so many classifier elements: one that does
    // not fit is refused, and the table is left as the driver knows it.
    if (our_address != 0 && CellardDAL_UpdateQOS(ctx, up) == WLAN_ERR_INVALID_CLASSIFIER) {
        *e = before;
        // The first call was made with the refused entry in the table, so the request is issued
        // again from the restored one.
        CellardDAL_UpdateQOS(ctx, up);
        return WLAN_ERR_INVALID_CLASSIFIER;
    }
    return 0;
}

int cellardCmd_remove_rx_classifier(cellard_ctx_t* ctx, int32_t id) {
    if (!valid_classifier_id(id)) return WLAN_ERR_INVALID_CLASSIFIER;
    // Zeroing also drops the accumulated presence bits, so the next add for this ID starts with
    // none. An ID that is not in use is accepted as well.
    memset(&ctx->rx_classifier[id], 0, sizeof(ctx->rx_classifier[id]));
    WLAN_DEBUG(kCallGroup, LOG_DEBUG, "Classifier ID %u removed\n", unsigned(id));
    return 0;
}

// --- Power modes ------------------------------------------------------------------------

int set_client_power_mode(cellard_ctx_t* ctx, cmd_client_t* client, int mode) REQUIRES(ctx->ctx_mutex) {
    // The mode comes straight from a client, so it is checked before it is stored. What takes
    // effect is the highest mode among the clients in use, so a lower request may change nothing
    // at once.
    if (mode < 0 || mode >= CELLARD_NUM_POWER_MODES) return WLAN_ERR_INVALID_POWER_MODE;
    cellard_set_client_powermode(ctx, client, mode);
    return 0;
}

namespace {

// Steps back from the embedded timer to the client around it. This is valid only for a timer that
// is the active_timer member of a cmd_client_t: if that member sat at offset 64, a timer at 0x1040
// would belong to the client at 0x1000.
cmd_client_t* client_of_timer(fd_timer_t* timer) {
    return reinterpret_cast<cmd_client_t*>(reinterpret_cast<char*>(timer) -
                                           offsetof(cmd_client_t, active_timer));
}

// Run by the command loop with the context mutex held: the client is no longer "Active".
int active_timer_expired(fd_server_t* server, fd_timer_t* timer) {
    auto* ctx = static_cast<cellard_ctx_t*>(fd_server_get_server_data(server));
    assert_ctx_mutex_held(ctx);
    cmd_client_t* client = client_of_timer(timer);
    // Only this client's request falls back. cellard_set_client_powermode then looks for the
    // highest mode again, so another client that still asks for more keeps it in force.
    if (ctx != nullptr && client->in_use) cellard_set_client_powermode(ctx, client, CELLARD_POWER_MODE_AUTO);
    return 0;
}

// A time from a client, with its nanoseconds carried into the seconds: the loop's wait
// must never be handed a nanosecond count outside 0-999999999.
struct timespec normalised(wlan_timespec_t t) {
    long long ns = t.tv_nsec;
    long long s = t.tv_sec + ns / kNsPerSec;
    ns %= kNsPerSec;
    // Division and remainder round toward zero in C++, so a negative count leaves a negative
    // remainder that has to borrow a second. {5, 1500000000} becomes {6, 500000000}, and {5, -1}
    // becomes {4, 999999999}.
    if (ns < 0) {
        ns += kNsPerSec;
        s -= 1;
    }
    struct timespec out;
    out.tv_sec = time_t(s);
    out.tv_nsec = long(ns);
    return out;
}

}  // namespace

// Raises the client to the active mode and arms the timer that ends it. The client must not be
// null, since its embedded timer is used; that timer has to stay in place for as long as it is
// queued.
int set_wlan_active_timer(cellard_ctx_t* ctx, cmd_client_t* client, wlan_timespec_t expiry) {
    cellard_set_client_powermode(ctx, client, CELLARD_POWER_MODE_ACTIVE);
    if (ctx->cmd_server == nullptr) return 0;
    // A timer from an earlier request may still be queued, so it is taken out before its expiry is
    // changed. A repeated request thus replaces the deadline instead of adding a second one.
    fd_server_remove_timer(ctx->cmd_server, &client->active_timer);
    client->active_timer.expiry = normalised(expiry);
    client->active_timer.callback = &active_timer_expired;
    fd_server_add_timer(ctx->cmd_server, &client->active_timer);
    return 0;
}

// --- Handlers of the dispatch table -----------------------------------------------------
// Each reads its arguments from the request (zero past its length) and returns the result
// to report.

namespace {

// The offset counts from the start of the message, header included. Copying bytes avoids reading
// an int32_t through a pointer that may not be aligned for it.
int32_t arg_word(const cellard_request_t* req, size_t offset) {
    int32_t v = 0;
    memcpy(&v, reinterpret_cast<const uint8_t*>(req->msg) + offset, sizeof(v));
    return v;
}

int32_t arg_value(const cellard_request_t* req) { return arg_word(req, WLAN_IPC_HEADER_SIZE); }
int32_t arg_second(const cellard_request_t* req) { return arg_word(req, WLAN_IPC_HEADER_SIZE + 4); }

int on_global_disable(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return set_global_wlan_disable(r->ctx, uint32_t(arg_value(r)));
}
int on_get_profile(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return get_profile_copy(r->ctx, arg_value(r), &r->reply->payload.profile);
}
int on_profile(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    // The payload can be passed directly because cellardCmd_profile_changed makes and wipes its
    // own copy.
    return cellardCmd_profile_changed(r->ctx, &r->msg->payload.profile);
}
int on_regulatory_domain(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return set_regulatory_domain(r->ctx, arg_value(r), arg_second(r));
}
int on_statistics(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return CellardDAL_GetStatistics(r->ctx, &r->reply->payload.stats);
}
int on_syslog_level(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return set_syslog_levels(r->ctx, arg_value(r), arg_second(r));
}
int on_start_survey(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return start_site_survey_request(r->ctx);
}
int on_stop_survey(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return stop_site_survey_request(r->ctx);
}
int on_ui_active(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return set_ui_active(r->ctx, arg_value(r));
}
int on_mac_address(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return CellardDAL_GetMacAddress(r->ctx, r->reply->payload.mac.addr);
}
int on_version(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return CellardDAL_GetVersion(r->ctx, r->reply->payload.version);
}
int on_tx_power(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return CellardDAL_GetTxPower(r->ctx, &r->reply->payload.txPower);
}
int on_show(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return cellardCmd_show(r->ctx, r->fd, uint32_t(arg_value(r)), r->reply->payload.fileName);
}
int on_crash(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) { cellard_crash(r->ctx); }
int on_show_regulatory(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return cellardCmd_showRegulatory(r->ctx, r->fd, r->msg->payload.country, r->reply->payload.fileName);
}
int on_call_bit(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    // One handler serves the six call-bit commands. It passes on the command code from the header,
    // and set_call_bit finds the matching bit by it.
    return set_call_bit(r->ctx, int(wlan_ipc_header_command(r->msg->header)), arg_value(r));
}
int on_call_bandwidth(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    wlan_ipc_bandwidth_request_t b;
    // The payload is copied into a local structure, so the parameters passed on by pointer are
    // properly aligned whatever the request buffer looks like.
    memcpy(&b, &r->msg->payload.bandwidth, sizeof(b));
    return set_call_bandwidth(r->ctx, b.slot, &b.params);
}
int on_add_multicast(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return add_multicast_filter(r->ctx, r->msg->payload.mac.addr);
}
int on_remove_multicast(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return remove_multicast_filter(r->ctx, r->msg->payload.mac.addr);
}
int on_add_tx_classifier(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    wlan_tx_classifier_t c;
    memcpy(&c, &r->msg->payload.tx_classifier, sizeof(c));
    return add_tx_classifier(r->ctx, c.ipAddress, c.port, c.protocol, c.userPriority, c.classifierId);
}
int on_remove_tx_classifier(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return remove_tx_classifier(r->ctx, arg_value(r));
}
int on_add_rx_classifier(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    wlan_rx_classifier_t c;
    memcpy(&c, &r->msg->payload.rx_classifier, sizeof(c));
    return cellardCmd_add_rx_classifier(r->ctx, c.OurIPAddress, c.TheirIPAddress, c.OurRxPort, c.TheirTxPort,
                                        c.protocol, c.userPriority, c.classifierId);
}
int on_remove_rx_classifier(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return cellardCmd_remove_rx_classifier(r->ctx, arg_value(r));
}
int on_active_timer(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    wlan_timespec_t t;
    memcpy(&t, &r->msg->payload.active_until, sizeof(t));
    return set_wlan_active_timer(r->ctx, r->client, t);
}
int on_power_mode(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return set_client_power_mode(r->ctx, r->client, arg_value(r));
}
int on_psm(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    // The mode is set on the context's cli_client and not on the sender, so it stays separate from
    // the sender's own request. If cli_client is null, cellard_set_client_powermode does nothing.
    return set_client_power_mode(r->ctx, r->ctx->cli_client, arg_value(r));
}
int on_ipv4_address(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return set_ipv4_address(r->ctx, uint32_t(arg_value(r)));
}
int on_current_ap(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return cellard_get_current_ap(r->ctx, &r->reply->payload.ap);
}
int on_roamkick(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) {
    return force_roam_request(r->ctx, arg_value(r));
}
int on_reconnect(cellard_request_t* r) REQUIRES(r->ctx->ctx_mutex) { return CellardDAL_Reconnect(r->ctx); }

// Pairs a command code with its handler. The rows are matched by code, so their order in the list
// has no effect, but if a code were listed twice the later row would win.
struct handler_row {
    int code;
    cellard_cmd_handler_t handler;
};

// Commands 1, 5 and 38 are answered by the dispatcher itself.
constexpr handler_row kHandlers[] = {
    {WLAN_CMD_INITIALIZE_IPC, &cellard_ipc_initialize},
    {WLAN_CMD_GLOBAL_WLAN_DISABLE, &on_global_disable},
    {WLAN_CMD_GET_PROFILE, &on_get_profile},
    {WLAN_CMD_PROFILE, &on_profile},
    {WLAN_CMD_SET_REGULATORY_DOMAIN, &on_regulatory_domain},
    {WLAN_CMD_GET_WLAN_STATISTICS, &on_statistics},
    {WLAN_CMD_SET_SYSLOG_LEVEL, &on_syslog_level},
    {WLAN_CMD_START_SITE_SURVEY, &on_start_survey},
    {WLAN_CMD_STOP_SITE_SURVEY, &on_stop_survey},
    {WLAN_CMD_USER_INTERFACE_ACTIVE, &on_ui_active},
    {WLAN_CMD_GET_MAC_ADDRESS, &on_mac_address},
    {WLAN_CMD_GET_VERSION, &on_version},
    {WLAN_CMD_GET_TX_POWER, &on_tx_power},
    {WLAN_CMD_SHOW, &on_show},
    {WLAN_CMD_CRASH, &on_crash},
    {WLAN_CMD_SHOW_REGULATORY, &on_show_regulatory},
    {WLAN_CMD_SET_CALL_ACTIVE, &on_call_bit},
    {WLAN_CMD_SET_VAD, &on_call_bit},
    {WLAN_CMD_SET_RX_UNICAST, &on_call_bit},
    {WLAN_CMD_SET_TX_UNICAST, &on_call_bit},
    {WLAN_CMD_SET_RX_MULTICAST, &on_call_bit},
    {WLAN_CMD_SET_TX_MULTICAST, &on_call_bit},
    {WLAN_CMD_SET_CALL_BANDWIDTH, &on_call_bandwidth},
    {WLAN_CMD_ADD_MULTICAST_FILTER, &on_add_multicast},
    {WLAN_CMD_REMOVE_MULTICAST_FILTER, &on_remove_multicast},
    {WLAN_CMD_ADD_TX_CLASSIFIER, &on_add_tx_classifier},
    {WLAN_CMD_REMOVE_TX_CLASSIFIER, &on_remove_tx_classifier},
    {WLAN_CMD_ADD_RX_CLASSIFIER, &on_add_rx_classifier},
    {WLAN_CMD_REMOVE_RX_CLASSIFIER, &on_remove_rx_classifier},
    {WLAN_CMD_WLAN_ACTIVE_TIMER, &on_active_timer},
    {WLAN_CMD_SET_WLAN_POWER_MODE, &on_power_mode},
    {WLAN_CMD_SET_PSM, &on_psm},
    {WLAN_CMD_SET_IPV4_ADDRESS, &on_ipv4_address},
    {WLAN_CMD_GET_CURRENT_AP, &on_current_ap},
    {WLAN_CMD_ROAMKICK, &on_roamkick},
    {WLAN_CMD_RECONNECT, &on_reconnect},
};

// --- Dispatch table ---------------------------------------------------------------------
// One row per command code, in code order, with the request and reply lengths of the
// protocol and the handler of the command; a row without one is answered "Unsupported IPC
// Command" by the dispatcher.

constexpr std::array<cellard_command_t, WLAN_IPC_NUM_COMMANDS> make_command_table() {
// Turns each row of the protocol's command table into an entry without a handler. The name
// argument is not used here.
#define CELLARD_COMMAND_ROW(code, name, req, rep) cellard_command_t{code, req, rep, nullptr},
    std::array<cellard_command_t, WLAN_IPC_NUM_COMMANDS> t{{WLAN_IPC_COMMAND_TABLE(CELLARD_COMMAND_ROW)}};
#undef CELLARD_COMMAND_ROW
    // Indexes by code, which is right only while row i carries code i; the static_assert below
    // guards that. As the table is built at compile time, a handler code outside the array stops
    // the build.
    for (const handler_row& h : kHandlers) t[size_t(h.code)].handler = h.handler;
    return t;
}

constexpr auto kCommands = make_command_table();

// Catches a missing or misplaced row at compile time. If the protocol table were one row short,
// the last element would be zero-filled, and its code 0 would not match its index.
constexpr bool rows_in_code_order() {
    for (int i = 0; i < WLAN_IPC_NUM_COMMANDS; ++i)
        if (kCommands[size_t(i)].code != i) return false;
    return true;
}
static_assert(rows_in_code_order(), "the dispatcher indexes the table by command code");

}  // namespace

// Returns null only for a code outside the table. A known command without a handler still yields
// its row, so the caller must test the handler before calling it. The row lives as long as the
// program and must not be freed.
const cellard_command_t* cellard_command(int code) {
    if (code < 0 || code >= WLAN_IPC_NUM_COMMANDS) return nullptr;
    return &kCommands[size_t(code)];
}
