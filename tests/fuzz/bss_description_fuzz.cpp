// Arbitrary BSS descriptions from the driver: the conversion into the AP record reads
// only inside the entry (an exact copy, so a read past it is caught), whatever its
// element-data length and its elements claim, and the record keeps its invariants.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "cellard_bssid.h"
#include "cellard_connect.h"
#include "wlan_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kBssEntryHeadSize) return 0;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
    memcpy(bytes.get(), data, size);
    // What the scan-result list hands out: an entry whose own length lies within its bytes.
    const uint32_t length = uint32_t(size);
    memcpy(bytes.get() + offsetof(bss_entry_t, length), &length, sizeof(length));
    const auto* entry = reinterpret_cast<const bss_entry_t*>(bytes.get());

    wlan_ap_info_t ap;
    memset(&ap, 0, sizeof(ap));
    const uint32_t cipher = bssid_to_ap_info(entry, &ap);
    if (cipher != ap.cipherWord) abort();
    if (memchr(ap.apName, 0, sizeof(ap.apName)) == nullptr) abort();  // always terminated
    if (ap.country[3] != 0 || ap.country[4] != 0 || ap.country[5] != 0) abort();
    if (ap.wmmSupported > 1 || ap.uapsdSupported > 1 || ap.proxyArp > 1) abort();
    if ((ap.presenceFlags & ~0x7Fu) != 0) abort();
    if (bssid_timestamp(entry) != 0 && size < kBssEntryHeadSize + 8) abort();
    CheckTSFHealth(&ap);
    return 0;
}
