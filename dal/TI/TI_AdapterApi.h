// The flat interface of the adapter: TI_<Name>(handle, arguments of the operation) for
// every operation that has one (the rows marked flat in TI_OperationList.h). Each returns
// -1 for an invalid handle and otherwise the operation's result; none does anything else.
#pragma once

#include <cstdint>

#include "TI_IPC_Api.h"
#include "TI_IPC_Supplicant.h"
#include "TI_WLAN_AdapterAPI.h"

// An opaque pointer to a CTI_WLAN_AdapterAPI.
typedef void* TI_HANDLE;

// The shared adapter of the interface (counted), or null.
TI_HANDLE TI_AdapterInit(const char* interface_name);
// -1 for an invalid handle, else 0 (the adapter's reference is released).
int TI_AdapterDeinit(TI_HANDLE hAdapter);
bool TI_IsValidHandle(TI_HANDLE hAdapter);
// What the supplicant channel of an adapter in supplicant mode holds undelivered and how many
// commits it lost to a restarted supplicant daemon (zeroes without a channel); -1 for an
// invalid handle or a null state, else 0.
int TI_GetSupplicantChannelState(TI_HANDLE hAdapter, TI_SupplicantChannelState* state);

// The parameter list of a flat function: the handle, then the operation's own.
#define TI_FLAT_PARAMETERS(...) (TI_HANDLE hAdapter __VA_OPT__(, ) __VA_ARGS__)
#define TI_FLAT_DECLARATION_true(name, params) int TI_##name TI_FLAT_PARAMETERS params;
#define TI_FLAT_DECLARATION_false(name, params)
#define TI_FLAT_DECLARATION(no, name, flat, body, code, kind, data, size, refuse, refused, low_byte, params, \
                            args)                                                                            \
    TI_FLAT_DECLARATION_##flat(name, params)
TI_DRIVER_OPERATIONS(TI_FLAT_DECLARATION)
#undef TI_FLAT_DECLARATION
#undef TI_FLAT_DECLARATION_false
#undef TI_FLAT_DECLARATION_true
