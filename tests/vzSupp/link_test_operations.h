// Every toolkit link operation but SetCallback, Start and Run, each called with a harmless
// argument: the table the link tests walk to see what a link refuses before and after Start.
// Stop comes last.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vzSuppLink.h"

struct LinkOperation {
    const char* name;
    std::function<int32_t(vzSuppLink&)> call;
};

inline const std::vector<LinkOperation>& LinkOperations() {
    static VZSTK_LINK_CONFIG config{28, 1, 2, 3, 4, 5, 0, {}};
    static VZSTK_AUTHENTICATION_REQUEST request{16, {}, {}, 2};
    static VZSTK_PMKID_CANDIDATE_LIST list{};
    static VZSTK_HVDP_START hvdp{};
    static const byte frame[4] = {1, 0, 0, 0};
    static const byte address[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    static const std::vector<LinkOperation> operations = {
        {"SetConfig", [](vzSuppLink& l) { return l.SetConfig(&config); }},
        {"SetRoamHoldTime", [](vzSuppLink& l) { return l.SetRoamHoldTime(3000); }},
        {"PortDown", [](vzSuppLink& l) { return l.PortDown(); }},
        {"SetIdentity", [](vzSuppLink& l) { return l.SetIdentity(nullptr); }},
        {"SetResumptionLifetime", [](vzSuppLink& l) { return l.SetResumptionLifetime(60); }},
        {"SetPassphrase", [](vzSuppLink& l) { return l.SetPassphrase("pass phrase", address, 3); }},
        {"PortUp", [](vzSuppLink& l) { return l.PortUp(); }},
        {"Reauthenticate", [](vzSuppLink& l) { return l.Reauthenticate(); }},
        {"ReceiveEapol", [](vzSuppLink& l) { return l.ReceiveEapol(frame, sizeof(frame)); }},
        {"AuthenticationRequest", [](vzSuppLink& l) { return l.AuthenticationRequest(&request); }},
        {"PmkidCandidateList", [](vzSuppLink& l) { return l.PmkidCandidateList(&list); }},
        {"ReceivePreauthEapol",
         [](vzSuppLink& l) { return l.ReceivePreauthEapol(address, frame, sizeof(frame)); }},
        {"HvdpStart", [](vzSuppLink& l) { return l.HvdpStart(&hvdp); }},
        {"SetRsnParameter", [](vzSuppLink& l) { return l.SetRsnParameter(1, 2); }},
        {"FlushCachedSecurityAssociations",
         [](vzSuppLink& l) { return l.FlushCachedSecurityAssociations(); }},
        {"Process",
         [](vzSuppLink& l) {
             uint32_t ms = 7;
             return l.Process(&ms);
         }},
        {"Stop", [](vzSuppLink& l) { return l.Stop(); }},
    };
    return operations;
}
