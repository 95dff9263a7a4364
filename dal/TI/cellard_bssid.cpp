#include "cellard_bssid.h"

#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "cellard_ctx.h"
#include "cellard_dal.h"
#include "cellard_util.h"
#include "wlan_bytes.h"
#include "wlan_log.h"
#include "wlan_wrapper.h"

namespace {

constexpr uint32_t kScanGroup = 0x4;
constexpr size_t kListHeadSize = sizeof(ti_bssid_list_t);
// Failed reads in a row, out of range and idle, that force a recovery of the chip.
constexpr int kFailuresBeforeRecovery = 5;
// The driver's "display statistics" request that restarts the chip: two words.
constexpr uint32_t kRecoveryRecord[2] = {870, 4};
constexpr uint32_t k5GHzFloorKhz = 5000000;

const uint8_t* bytes_of(const void* p) { return static_cast<const uint8_t*>(p); }

uint32_t field32(const bss_entry_t* entry, size_t offset) {
    return wlan::load_le32(bytes_of(entry) + offset);
}

// Where the element data ends, counted from the entry's start: the element-data length
// says how far, but never past the entry itself. 64-bit, so no length from the driver
// can wrap it on a 32-bit build.
uint64_t element_data_end(const bss_entry_t* entry) {
    const uint64_t claimed = uint64_t(kBssEntryHeadSize) + field32(entry, offsetof(bss_entry_t, ie_length));
    return std::min<uint64_t>(claimed, field32(entry, offsetof(bss_entry_t, length)));
}

// Counts a failed read while the phone is out of range and idle; the fifth in a row
// forces one recovery (a longer run forces no more). Any other failure leaves the count.
void count_failure(cellard_ctx_t* ctx, cellard_dal_t* dal) REQUIRES(ctx->ctx_mutex) {
    if (ctx->oor_active != 1 || ctx->connState != CONN_IDLE) return;
    if (++dal->scan_failures == kFailuresBeforeRecovery) PerformTNETRecovery(ctx);
}

}  // namespace

uint32_t CellardDAL_TrimBSSIDList(ti_bssid_list_t* list, size_t size) {
    if (list == nullptr || size < kListHeadSize) return 0;
    const uint8_t* base = bytes_of(list);
    const uint32_t claimed = wlan::load_le32(base);
    size_t at = kListHeadSize;
    uint32_t kept = 0;
    while (kept < claimed) {
        const size_t left = size - at;
        if (left < kBssEntryHeadSize) break;
        const uint32_t length = wlan::load_le32(base + at);
        if (length < kBssEntryHeadSize || length > left) break;
        at += length;
        ++kept;
    }
    memcpy(list, &kept, sizeof(kept));
    return kept;
}

bool CellardDAL_BSSIDFits(const bss_entry_t* entry, size_t size) {
    if (entry == nullptr || size < kBssEntryHeadSize) return false;
    const uint32_t length = field32(entry, offsetof(bss_entry_t, length));
    return length >= kBssEntryHeadSize && length <= size;
}

int CellardDAL_GetScanResults(cellard_ctx_t* ctx, ti_bssid_list_t** list, int* count) {
    *list = nullptr;
    *count = 0;
    cellard_dal_t* dal = ctx->dal;
    if (dal == nullptr) return CELLARD_DAL_NO_LIST;
    ti_bssid_list_t* got = nullptr;
    int code = WRAP_GetFullBSSIDList(dal->adapter, &got);
    if (code == 0 && got == nullptr) {
        code = CELLARD_DAL_NO_LIST;
    } else if (code == 0) {
        // The adapter does not hand out the list's size; its allocation bounds every read.
        // A list longer than the largest transfer comes cut, its count still the driver's.
        const size_t size = malloc_usable_size(got);
        const uint32_t claimed = size >= kListHeadSize ? wlan::load_le32(bytes_of(got)) : 0;
        const uint32_t kept = CellardDAL_TrimBSSIDList(got, size);
        if (kept != claimed && dal->cut_list_logged == 0) {
            WLAN_LOG(LOG_WARNING, "BSSID list claims %u entries, %u lie within its %zu bytes\n", claimed,
                     kept, size);
            dal->cut_list_logged = 1;
        }
        if (kept != 0) {
            *list = got;
            *count = int(kept);
            dal->scan_failures = 0;
            return 0;
        }
        WLAN_DEBUG(kScanGroup, LOG_NOTICE, "Empty bssidList returned\n");
        code = CELLARD_DAL_EMPTY_LIST;
    }
    free(got);
    count_failure(ctx, dal);
    return code;
}

bool CellardDAL_ScanResultsCut(const cellard_ctx_t* ctx) {
    return ctx->dal != nullptr && ctx->dal->cut_list_logged != 0;
}

void CellardDAL_FreeScanResults(cellard_ctx_t*, ti_bssid_list_t* list) { free(list); }

int PerformTNETRecovery(cellard_ctx_t* ctx) {
    WLAN_LOG(LOG_WARNING, "Forcing TNET Recovery\n");
    if (ctx->dal == nullptr) return CELLARD_DAL_NO_ADAPTER;
    return WRAP_DisplayStats(ctx->dal->adapter, kRecoveryRecord, sizeof(kRecoveryRecord));
}

const bss_entry_t* CellardDAL_FirstBSSID(const ti_bssid_list_t* list) {
    return reinterpret_cast<const bss_entry_t*>(bytes_of(list) + kListHeadSize);
}

const bss_entry_t* CellardDAL_NextBSSID(const ti_bssid_list_t*, const bss_entry_t* entry) {
    return reinterpret_cast<const bss_entry_t*>(bytes_of(entry) +
                                                field32(entry, offsetof(bss_entry_t, length)));
}

const uint8_t* CellardDAL_BSSID_MAC(const bss_entry_t* entry, uint8_t* dst) {
    const uint8_t* mac = bytes_of(entry) + offsetof(bss_entry_t, bssid);
    if (dst == nullptr) return mac;
    memcpy(dst, mac, sizeof(entry->bssid));
    return dst;
}

void CellardDAL_BSSID_SSID(const bss_entry_t* entry, char* dst, uint32_t* length) {
    // The field holds 32 bytes; a longer claim from the driver is cut there.
    const uint32_t n = std::min<uint32_t>(field32(entry, offsetof(bss_entry_t, ssid_length)), kBssSsidMax);
    memcpy(dst, bytes_of(entry) + offsetof(bss_entry_t, ssid), n);
    dst[n] = '\0';
    if (length != nullptr) *length = n;
}

int32_t CellardDAL_BSSID_RSSI(const bss_entry_t* entry) {
    return int32_t(field32(entry, offsetof(bss_entry_t, rssi)));
}

uint32_t CellardDAL_BSSID_Frequency(const bss_entry_t* entry) {
    return field32(entry, offsetof(bss_entry_t, frequency));
}

int CellardDAL_BSSID_Is5GHz(const bss_entry_t* entry) {
    return CellardDAL_BSSID_Frequency(entry) >= k5GHzFloorKhz ? 1 : 0;
}

uint8_t CellardDAL_BSSID_Channel(const bss_entry_t* entry) {
    return Freq2Chan(CellardDAL_BSSID_Frequency(entry));
}

uint32_t CellardDAL_BSSID_BeaconInterval(const bss_entry_t* entry) {
    return field32(entry, offsetof(bss_entry_t, beacon_period));
}

uint16_t CellardDAL_BSSID_Capabilities(const bss_entry_t* entry) {
    return wlan::load_le16(bytes_of(entry) + offsetof(bss_entry_t, capabilities));
}

const uint8_t* CellardDAL_BSSID_NextIE(const bss_entry_t* entry, const uint8_t* element) {
    const uint8_t* base = bytes_of(entry);
    const uint64_t end = element_data_end(entry);
    const uint64_t at =
        element == nullptr ? kBssFirstElementOffset : uint64_t(element - base) + 2 + element[1];
    // An element's two header bytes lie inside the element data, and its body (as long as
    // its length byte says) ends inside it or exactly at its end.
    if (at + 2 > end) return nullptr;
    if (at + 2 + base[at + 1] > end) return nullptr;
    return base + at;
}
