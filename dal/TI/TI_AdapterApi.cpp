/*
 * Turns the C-style calls on an opaque handle into calls on the adapter object behind it. Most of
 * the functions are generated from the operation table: each passes its arguments through one
 * template, which checks the handle and then calls the operation virtually.
 */
#include "TI_AdapterApi.h"

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_OAL.h"

namespace {

using Api = TI_WLAN_AdapterAPI;

// The cast must name the class the handle was made from; only then may the pointer convert to its
// base.
Api* adapter(TI_HANDLE h) { return static_cast<CTI_WLAN_AdapterAPI*>(h); }

// Every flat function: refuse an invalid handle, else call the operation unchanged.
template <auto Operation, typename... Args>
int call(TI_HANDLE h, Args... args) {
    if (!TI_IsValidHandle(h)) return -1;
    return (adapter(h)->*Operation)(args...);
}

}  // namespace

TI_HANDLE TI_AdapterInit(const char* interface_name) {
    return CTI_WLAN_AdapterAPI::GetAdapter(interface_name, false);
}

int TI_AdapterDeinit(TI_HANDLE hAdapter) {
    if (!TI_IsValidHandle(hAdapter)) return -1;
    // The result is dropped, so an adapter missing from the registry still gives 0.
    static_cast<CTI_WLAN_AdapterAPI*>(hAdapter)->ReleaseAdapter(false);
    return 0;
}

bool TI_IsValidHandle(TI_HANDLE hAdapter) {
    TI_OAL* oal = TI_OAL::GetInstance();
    // A null handle is refused before CheckMemory sees it.
    bool valid =
        oal != nullptr && hAdapter != nullptr && oal->CheckMemory(hAdapter, sizeof(CTI_WLAN_AdapterAPI)) == 0;
    TI_OAL::ReleaseInstance();
    return valid;
}

int TI_GetSupplicantChannelState(TI_HANDLE hAdapter, TI_SupplicantChannelState* state) {
    if (!TI_IsValidHandle(hAdapter) || state == nullptr) return -1;
    TI_IPC_Supplicant* channel = static_cast<CTI_WLAN_AdapterAPI*>(hAdapter)->SupplicantChannel();
    *state = channel != nullptr ? channel->State() : TI_SupplicantChannelState{0, 0};
    return 0;
}

#define TI_FLAT_ARGUMENTS(...) (hAdapter __VA_OPT__(, ) __VA_ARGS__)
// Api is named because CTI_WLAN_AdapterAPI overloads GetBSSIDList and GetAssociationInfo, which an
// auto template argument cannot tell apart.
#define TI_FLAT_DEFINITION_true(name, params, args) \
    int TI_##name TI_FLAT_PARAMETERS params { return call<&Api::name> TI_FLAT_ARGUMENTS args; }
#define TI_FLAT_DEFINITION_false(name, params, args)
// The row's flat word, true or false, is pasted into the macro name, so a false row expands to
// nothing.
#define TI_FLAT_DEFINITION(no, name, flat, body, code, kind, data, size, refuse, refused, low_byte, params, \
                           args)                                                                            \
    TI_FLAT_DEFINITION_##flat(name, params, args)
TI_DRIVER_OPERATIONS(TI_FLAT_DEFINITION)
#undef TI_FLAT_DEFINITION
#undef TI_FLAT_DEFINITION_false
#undef TI_FLAT_DEFINITION_true
#undef TI_FLAT_ARGUMENTS
