// The driver's vocabulary: every command code the adapter can send, with the size its
// payload must have, and what the simulated driver does with it. Codes whose meaning
// belongs to the driver alone are kept as the driver would keep a setting: the last
// input of a set is stored, and the get that reads it back answers it.

#include "sim_ops.h"

#include "wlan_log.h"

#include <algorithm>

namespace tisim {

// Every command code the driver knows, one row each.
const Radio::OpSpec Radio::kOpRows[] = {
    OpSpec::own_get(0x222004, "GetBSSID", 6, &Radio::op_get_bssid),
    OpSpec::set(0x222008, "SetBSSID", 6, &Radio::op_set_bssid),
    OpSpec::list(0x22200C, "GetBSSIDList", &Radio::op_bss_list),
    OpSpec::list(0x22204C, "GetFullBSSIDList", &Radio::op_bss_list),
    OpSpec::own_get(0x223838, "GetCurrentAddress", 6, &Radio::op_mac),
    OpSpec::set(0x222C08, "Set_222C08", 4),
    OpSpec::get(0x222C04, "Get_222C04", 4, 0x222C08),
    OpSpec::get(0x222C0C, "Get_222C0C", 4),
    OpSpec::set(0x22280C, "Set_22280C", 4),
    OpSpec::get(0x222808, "Get_222808", 4, 0x22280C),
    OpSpec::get(0x222814, "Get_222814", 4),
    OpSpec::set(0x222408, "Set_222408", 4),
    OpSpec::get(0x222404, "Get_222404", 4, 0x222408),
    OpSpec::set(0x222034, "SetBSSType", 4),
    OpSpec::get(0x222030, "GetBSSType", 4, 0x222034),
    OpSpec::set(0x22242C, "Set_22242C", 4),
    OpSpec::get(0x222424, "Get_222424", 4),
    OpSpec::set(0x223040, "Set_223040", 4),
    OpSpec::set(0x223048, "Set_223048", 4),
    OpSpec::set(0x22304C, "SetPeriodicWakeupTimeout", 4),
    OpSpec::set(0x223058, "SetListeninterval", 2),
    OpSpec::get(0x22305C, "GetListeninterval", 2, 0x223058),
    OpSpec::set(0x223060, "SetBeaconFiltering", 4),
    OpSpec::get(0x223064, "GetBeaconFiltering", 1, 0x223060),
    OpSpec::set(0x223068, "SetSleepOnNoUnicast", 4),
    OpSpec::get(0x22306C, "GetSleepOnNoUnicast", 1, 0x223068),
    OpSpec::set(0x222410, "Set_222410", 4),
    OpSpec::get(0x22240C, "Get_22240C", 4, 0x222410),
    OpSpec::set(0x222418, "Set_222418", 4),
    OpSpec::get(0x222414, "Get_222414", 4, 0x222418),
    OpSpec::set(0x222420, "Set_222420", 4),
    OpSpec::get(0x22241C, "Get_22241C", 4, 0x222420),
    OpSpec::set(0x222014, "SetSSID", 36, &Radio::op_set_ssid),
    OpSpec::own_get(0x222018, "Get_222018", 36, &Radio::op_desired_ssid),
    OpSpec::own_get(0x222010, "GetSSID", 36, &Radio::op_get_ssid),
    OpSpec::own_get(0x223810, "GetStatistics", uint16_t(kStatisticsSize), &Radio::op_statistics),
    OpSpec::own_get(0x223878, "GetTxStatistics", uint16_t(kTxStatisticsSize), &Radio::op_statistics),
    OpSpec::set(0x222810, "Set_222810", 1),
    OpSpec::get(0x222804, "Get_222804", 0, 0x222810),
    OpSpec::own_get(0x223844, "GetDriverVersion", uint16_t(kVersionRecordSize), &Radio::op_version),
    OpSpec::set(0x22243C, "Set_22243C", 4),
    OpSpec::get(0x222438, "Get_222438", 4, 0x22243C),
    OpSpec::get(0x223864, "Get_223864", 4),
    OpSpec::set(0x222434, "Set_222434", 4),
    OpSpec::get(0x222430, "Get_222430", 4, 0x222434),
    OpSpec::set(0x223010, "Set_223010", 1),
    OpSpec::get(0x22300C, "Get_22300C", 1, 0x223010),
    OpSpec::own_get(0x22303C, "GetTxPowerDbm", 1, &Radio::op_tx_power),
    OpSpec::get(0x222024, "Query_222024", 0),
    OpSpec::set(0x22202C, "Set_22202C", 4),
    OpSpec::get(0x222028, "Get_222028", 4, 0x22202C),
    OpSpec::get(0x223014, "Get_223014", 4),
    OpSpec::set(0x223028, "SetAntennaDiversityParams", 5),
    OpSpec::set(0x223050, "SetCCAThresholdParams", 4),
    OpSpec::get(0x223054, "GetCCAThresholdParams", 4, 0x223050),
    OpSpec::get(0x222C30, "Get_222C30", 1),
    OpSpec::get(0x222C34, "Get_222C34", 1),
    OpSpec::set(0x222C38, "EnableDisable_802_11d", 1),
    OpSpec::set(0x222C3C, "EnableDisable_802_11h", 1),
    OpSpec::get(0x222C40, "Get_222C40", 1),
    OpSpec::get(0x222C44, "Get_222C44", 1),
    OpSpec::set(0x222C4C, "Set_countryIeFor2_4_Ghz", 101),
    OpSpec::get(0x222C48, "Get_222C48", 3, 0x222C4C, 2),  // the country string of the element
    OpSpec::set(0x222C54, "Set_countryIeFor5_Ghz", 101),
    OpSpec::get(0x222C50, "Get_222C50", 3, 0x222C54, 2),
    OpSpec::set(0x222C58, "Set_minMaxDfsChannels", 4),
    OpSpec::get(0x222C5C, "Get_minMaxDfsChannels", 4, 0x222C58),
    OpSpec::set(0x22381C, "Start/Stop", 4),
    OpSpec::set(0x22384C, "Set_22384C", 4),
    OpSpec::own_get(0x22302C, "GetRSSI", 4, &Radio::op_rssi),
    OpSpec::command(0x22201C, "Disassociate", &Radio::op_disassociate),
    OpSpec::set(0x222040, "SetAuthenticationMode", 4),
    OpSpec::get(0x22203C, "GetAuthenticationMode", 4, 0x222040),
    OpSpec::set(0x223464, "SetEAPType", 4),
    OpSpec::set(0x2234BC, "Set_2234BC", 4),
    OpSpec::get(0x2234B8, "Get_2234B8", 4, 0x2234BC),
    OpSpec::set(0x223410, "SetEncryptionType", 4),
    OpSpec::get(0x22340C, "GetEncryptionType", 4, 0x223410),
    OpSpec::set(0x223468, "SetCredentials(user)", 0),
    OpSpec::set(0x22346C, "SetCredentials(password)", 0),
    OpSpec::set(0x223460, "SetPSK", 0),
    OpSpec::set(0x223488, "SetKeyType", 4),
    OpSpec::set(0x223470, "Set_223470", 24),
    OpSpec::set(0x22349C, "SetCertificateParameters(certificate)", 5),
    OpSpec::set(0x2234C0, "SetCertificateParameters(key file)", 0),
    OpSpec::set(0x223404, "AddWEPKey", 44, &Radio::op_add_wep_key),
    OpSpec::set(0x223408, "Set_223408", 4),
    OpSpec::set(0x223434, "AddKey", 28, &Radio::op_add_key),
    OpSpec::set(0x223438, "RemoveKey", 14, &Radio::op_remove_key),
    OpSpec::set(0x223448, "Set_223448", 4),
    OpSpec::get(0x22344C, "Get_22344C", 4, 0x223448),
    OpSpec::set(0x2234A4, "SetPMKIDMap", 4, &Radio::op_pmkid_map),
    OpSpec::list(0x222020, "GetAssociationInfo", &Radio::op_assoc_info),
    OpSpec::setget(0x22382C, "RegisterEvent", 24, &Radio::op_register),
    OpSpec::set(0x223830, "UnRegisterEvent", 4, &Radio::op_unregister),
    OpSpec::set(0x22385C, "Set_22385C", 1),
    OpSpec::setget(0x223860, "Query_223860", 119),
    OpSpec::setget(0x223888, "GetPrimaryBSSIDInfo", 4, &Radio::op_primary_info),
    OpSpec::set(0x22387C, "Set_22387C", 12),
    OpSpec::setget(0x223880, "Query_223880", 12),
    OpSpec::set(0x223884, "Set_223884", 4),
    OpSpec::set(0x224004, "StartScan", uint16_t(kScanRequestSize), &Radio::op_start_scan),
    OpSpec::command(0x224008, "StopScan", &Radio::op_stop_scan),
    OpSpec::set(0x22400C, "SetScanPolicy", 4, &Radio::op_scan_policy),
    OpSpec::get(0x224010, "Get_224010", 2948),
    OpSpec::get(0x224014, "Get_224014", 2948),
    OpSpec::command(0x22440C, "Command_22440C"),
    OpSpec::set(0x224448, "PollApPacketsFromAC", 4),
    OpSpec::set(0x224408, "SetQosParameters", 28),
    OpSpec::setget(0x22441C, "Query_22441C", 24),
    OpSpec::get(0x224420, "Get_224420", 8),
    OpSpec::set(0x224424, "Set_224424", 32),
    OpSpec::setget(0x224428, "Query_224428", 32),
    OpSpec::set(0x22442C, "Set_22442C", 8),
    OpSpec::setget(0x224430, "Query_224430", 12),
    OpSpec::set(0x224434, "Set_224434", 12),
    OpSpec::set(0x224438, "Set_224438", 12),
    OpSpec::setget(0x22443C, "Query_22443C", 12),
    OpSpec::setget(0x224440, "Query_224440", 12),
    OpSpec::get(0x22444C, "Get_22444C", 20),
    OpSpec::setget(0x224444, "Query_224444", 20),
    OpSpec::set(0x224410, "ConfigTxClassifier", 12),
    OpSpec::set(0x224414, "RemoveClassifierEntry", 12),
    OpSpec::get(0x224418, "Get_224418", 8),
    OpSpec::get(0x223840, "Get_223840", 4),
    OpSpec::set(0x223034, "Set_223034", 4),
    OpSpec::get(0x223030, "Get_223030", 4, 0x223034),
    OpSpec::set(0x222048, "Set_222048", 32),
    OpSpec::get(0x222044, "Get_222044", 32, 0x222048),
    OpSpec::set(0x223418, "Set_223418", 4),
    OpSpec::get(0x223414, "Get_223414", 4, 0x223418),
    OpSpec::set(0x222824, "Set_222824", 4),
    OpSpec::get(0x222820, "Get_222820", 4, 0x222824),
    OpSpec::set(0x22281C, "Set_22281C", 4),
    OpSpec::get(0x222818, "Get_222818", 4, 0x22281C),
    OpSpec::get(0x223818, "Get_223818", 4),
    OpSpec::setget(0x223820, "Query_223820", 12),
    OpSpec::set(0x223824, "Set_223824", 12),
    OpSpec::command(0x223814, "Command_223814"),
    OpSpec::get(0x223C0C, "Get_223C0C", 0),
    OpSpec::set(0x223C2C, "Set_223C2C", 4),
    OpSpec::get(0x223C30, "Get_223C30", 4, 0x223C2C),
    OpSpec::set(0x223C34, "Set_223C34", 4),
    OpSpec::get(0x223C38, "Get_223C38", 4, 0x223C34),
    // One code for both directions: the flags tell which.
    OpSpec::set_or_get(0x223C04, "Set/Get_223C04", 4),
    OpSpec::set(0x223C20, "DisplayStats", 1),
    OpSpec::set(0x2234AC, "Set_2234AC", 4),
    OpSpec::get(0x2234A8, "Get_2234A8", 4, 0x2234AC),
    OpSpec::command(0x222C20, "Command_222C20"),
    OpSpec::get(0x222C1C, "Get_222C1C", 4),
    OpSpec::get(0x222C18, "Get_222C18", 17),
    OpSpec::get(0x22380C, "Get_22380C", 8),
    OpSpec::set(0x223008, "SetPowerMode", 4),
    OpSpec::get(0x223004, "GetPowerMode", 4, 0x223008),
    OpSpec::command(0x22343C, "Command_22343C"),
    OpSpec::command(0x223440, "Command_223440"),
    OpSpec::set(0x223444, "SendEAPOLPacket", 14, &Radio::op_send_eapol),
    OpSpec::set(0x224804, "Set_224804", 0),
    OpSpec::own_get(0x224808, "GetRoamStats", uint16_t(kRoamStatisticsSize), &Radio::op_statistics),
    OpSpec::set(0x22388C, "SetMulticastAddressFilter", 12),
    OpSpec::set(0x223478, "YRT_ReportRogueAPs", 6),
    OpSpec::set(0x223474, "YRT_RogueAPDetected", 24),
    OpSpec::set(0x2234A0, "YRT_NotifyAuthSuccess", 42),
    OpSpec::set(0x22347C, "YRT_HVDPRequest", 8, &Radio::op_hvdp_request),
    OpSpec::set(0x223480, "YRT_HVDPResult", 4),
    OpSpec::set(0x22348C, "YRT_SetConfiguration", 4),
    OpSpec::get(0x223490, "YRT_GetConfiguration", 4, 0x22348C),
    OpSpec::set(0x223494, "YRT_SetNetworkEAP", 4),
    OpSpec::get(0x223498, "YRT_GetNetworkEAP", 4, 0x223494),
    OpSpec::set(0x224A04, "SetMeasurementEnableDisable", 4),
    OpSpec::set(0x224A08, "Set_224A08", 4),
    OpSpec::set(0x224C04, "SetTSRSEnable", 4),
    OpSpec::set(0x223808, "Set_223808", 4),
};

std::span<const Radio::OpSpec> Radio::op_rows() { return kOpRows; }

const Radio::OpSpec* Radio::find_op(uint32_t code) {
    for (const OpSpec& op : kOpRows)
        if (op.code == code) return &op;
    return nullptr;
}

namespace {

// The sixteen settings the connection manager hands to the supplicant, the datagram that
// opens the channel and the one other code the receiving side knows: the only codes a
// configuration datagram may carry. The last two set nothing in the driver.
constexpr uint32_t kConfigCodes[] = {0x222014, 0x222034, 0x222040, 0x223404, 0x223410, 0x223460,
                                     0x223464, 0x223468, 0x22346C, 0x223470, 0x223488, 0x22348C,
                                     0x223494, 0x22349C, 0x2234AC, 0x2234C0, 0x223458, 0x22345C};
constexpr uint32_t kConfigStart = 0x223458, kConfigOther = 0x22345C;

Bytes sized(ByteView v, size_t n) {
    Bytes out(v.begin(), v.begin() + long(std::min(v.size(), n)));
    out.resize(n, 0);
    return out;
}

}  // namespace

Reply Radio::request(const Request& r) {
    Reply reply;
    auto f = failures_.find(r.code);
    auto a = answers_.find(r.code);
    if (a != answers_.end()) {
        reply.out = std::move(a->second);
        answers_.erase(a);
        WLAN_LOG(LOG_INFO, "command 0x%06X from pid %d gets the answer it was given\n", r.code, r.pid);
    } else if (f != failures_.end()) {
        reply.result = f->second.result;
        if (f->second.remaining > 0 && --f->second.remaining == 0) failures_.erase(f);
        WLAN_LOG(LOG_INFO, "command 0x%06X from pid %d fails with %d as asked\n", r.code, r.pid,
                 reply.result);
    } else {
        reply = dispatch(r);
    }
    if (reply.out.size() > r.out_len) reply.out.resize(r.out_len);
    record(r, reply);
    return reply;
}

Reply Radio::dispatch(const Request& r) {
    if (r.source == Source::kConfig) {
        if (std::find(std::begin(kConfigCodes), std::end(kConfigCodes), r.code) == std::end(kConfigCodes)) {
            WLAN_LOG(LOG_WARNING, "configuration datagram with code 0x%06X is no supplicant setting\n",
                     r.code);
            return {kRefused, {}};
        }
        if (r.code == kConfigStart || r.code == kConfigOther) return {};
    }
    const OpSpec* op = find_op(r.code);
    if (!op) {
        WLAN_LOG(LOG_WARNING, "unknown driver command 0x%06X from pid %d\n", r.code, r.pid);
        return {kRefused, {}};
    }
    if ((op->kind == OpKind::kSet || op->kind == OpKind::kSetGet) && r.in.size() < op->in_min) {
        WLAN_LOG(LOG_WARNING, "%s (0x%06X) with %zu input bytes, needs %u\n", op->name, r.code, r.in.size(),
                 op->in_min);
        return {kRefused, {}};
    }
    return (this->*op->handler)(r, *op);
}

void Radio::record(const Request& r, const Reply& reply) {
    LogEntry e;
    e.seq = next_seq_++;
    e.t_ms = clock_.now_ms();
    e.pid = r.pid;
    e.source = r.source;
    e.code = r.code;
    e.flags = r.flags;
    e.in_len = uint32_t(r.in.size());
    e.out_len = r.out_len;
    e.result = reply.result;
    e.in.assign(r.in.begin(), r.in.begin() + long(std::min(r.in.size(), kLogBytes)));
    log_.push_back(std::move(e));
    while (log_.size() > kLogEntries) log_.pop_front();
}

void Radio::fail_next(uint32_t code, int32_t result, int count) {
    if (count == 0) {
        failures_.erase(code);
        return;
    }
    failures_[code] = {result, count < 0 ? -1 : count};
}

uint32_t Radio::setting(uint32_t code, uint32_t def) const {
    auto it = store_.find(code);
    if (it == store_.end() || it->second.size() < 4) return def;
    return get_le32(it->second.data());
}

Reply Radio::op_store(const Request& r, const OpSpec&) {
    store_[r.code].assign(r.in.begin(), r.in.end());
    return {};
}

Reply Radio::op_load(const Request& r, const OpSpec& s) {
    size_t n = s.out_size ? s.out_size : r.out_len;
    Bytes out(n, 0);
    if (s.pair) {
        auto it = store_.find(s.pair);
        if (it != store_.end() && it->second.size() > s.pair_offset) {
            size_t avail = std::min(n, it->second.size() - s.pair_offset);
            std::copy_n(it->second.begin() + s.pair_offset, avail, out.begin());
        }
    }
    return {0, out};
}

Reply Radio::op_echo(const Request& r, const OpSpec&) { return {0, sized(r.in, r.out_len)}; }

Reply Radio::op_command(const Request&, const OpSpec&) { return {}; }

Reply Radio::op_store_or_load(const Request& r, const OpSpec& s) {
    if (r.flags & kFlagOutput) return op_load(r, s);
    if (r.in.size() < s.in_min) return {kRefused, {}};
    return op_store(r, s);
}

}  // namespace tisim
