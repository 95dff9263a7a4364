// The driver's vocabulary: every operation of the TI adapter in declaration order
// (numbered 0 to 178, one row each in TI_OperationList.h), followed by the virtual
// destructor. CTI_WLAN_AdapterAPI implements it; keysmith calls the operations directly,
// cellard through the flat TI_<Name> functions (TI_AdapterApi.h).
#pragma once

#include <cstdint>

#include "TI_IPC_Api.h"
#include "TI_OperationList.h"

// The BSS list the driver returns (a count, then the entries); its layout belongs to the
// code that reads it. The adapter allocates it with malloc, the caller frees it.
struct ti_bssid_list_t;

// The clear-channel-assessment record, passed by value: two 16-bit levels.
struct ti_cca_threshold_t {
    uint16_t level_g;  // 2.4 GHz
    uint16_t level_a;  // 5 GHz
};
static_assert(sizeof(ti_cca_threshold_t) == 4);

// The 802.11d Country element as the driver takes it, passed by value: the ID, the
// length, the country string and 32 triplets.
struct ti_country_ie_t {
    uint8_t element_id;
    uint8_t length;
    uint8_t country[3];
    uint8_t triplets[32][3];
};
static_assert(sizeof(ti_country_ie_t) == 101);

#define TI_PURE_OPERATION(no, name, flat, body, code, kind, data, size, refuse, refused, low_byte, params, \
                          args)                                                                            \
    virtual int name params = 0;

class TI_WLAN_AdapterAPI {
  public:
    TI_DRIVER_OPERATIONS(TI_PURE_OPERATION)
    virtual ~TI_WLAN_AdapterAPI() = default;  // 179
};

#undef TI_PURE_OPERATION
