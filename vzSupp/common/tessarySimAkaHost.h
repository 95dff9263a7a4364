// What the EAP-SIM and EAP-AKA clients ask of the host, as one table per
// method: the same eight client-context operations exist once for each EAP
// type.
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "tessaryClientInfo.h"

struct tessarySimAkaHostOps {
    const char* (tessaryClientAuthContext::*permanentIdentity)(tessaryEapStatus* status);
    const char* (tessaryClientAuthContext::*pseudonym)(tessaryEapStatus* status);
    const char* (tessaryClientAuthContext::*reauthIdentity)(tessaryEapStatus* status);
    bool (tessaryClientAuthContext::*runAlgorithm)(const byte* challenge, uint32_t length,
                                                   dcfSecureByteArray& result, tessaryEapStatus* status);
    bool (tessaryClientAuthContext::*reauthState)(dcfSecureByteArray& state, tessaryEapStatus* status);
    void (tessaryClientAuthContext::*storePseudonym)(const char* identity);
    void (tessaryClientAuthContext::*storeReauthIdentity)(const char* identity);
    void (tessaryClientAuthContext::*saveReauthState)(const byte* state, uint32_t length);
};
