// A host for the EAP-SIM/AKA tests: plays the SIM or USIM with SimulateAlgorithm and a
// secret shared with the test gateway or the in-process server, and keeps identities and
// the fast re-authentication state per EAP type the way a handset's storage would.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eap_test_observer.h"
#include "radEapSimAka.h"

namespace simtest {

using Bytes = std::vector<byte>;

class SimHost : public eaptest::TestObserver {
  public:
    std::string secret = "sim secret";
    // (EAP type, kind) -> identity; a kind without entry is refused.
    std::map<std::pair<int, int>, std::string> identities;
    uint32_t identityStatus = 0;  // the status a refused identity comes with
    // The algorithm: computed with the secret, unless answers are scripted; each scripted
    // answer serves one request, in order.
    struct Scripted {
        bool answer;
        uint32_t status;
        std::optional<Bytes> result;  // none: computed with the secret
    };
    std::deque<Scripted> script;
    // EAP type -> the stored fast re-authentication state.
    std::map<int, Bytes> states;
    bool stateAnswer = true;
    uint32_t stateStatus = 0;
    std::vector<uint16_t> notifications;

    bool QuerySimIdentity(byte eapType, int32_t kind, dcfSecureStringHolder& identity,
                          uint32_t* status) override {
        Note("QuerySimIdentity", {eapType, byte(kind)});
        const auto it = identities.find({eapType, kind});
        if (it == identities.end()) {
            *status = identityStatus;
            return false;
        }
        identity = it->second.c_str();
        return true;
    }
    bool RunSimAlgorithmRequest(byte eapType, const byte* challenge, uint32_t length,
                                dcfSecureByteArray& result, uint32_t* status) override {
        Bytes b{eapType};
        b.insert(b.end(), challenge, challenge + length);
        Note("RunSimAlgorithmRequest", b);
        Scripted next{true, 0, std::nullopt};
        if (!script.empty()) {
            next = script.front();
            script.pop_front();
        }
        *status = next.status;
        if (!next.answer) return false;
        if (next.result) {
            result.Assign(next.result->data(), uint32_t(next.result->size()));
            return true;
        }
        const Bytes r = Simulate(eapType, challenge, length, secret);
        result.Assign(r.data(), uint32_t(r.size()));
        return true;
    }
    bool QuerySimReauthState(byte eapType, dcfSecureByteArray& state, uint32_t* status) override {
        Note("QuerySimReauthState", {eapType});
        const auto it = states.find(eapType);
        if (!stateAnswer || it == states.end()) {
            *status = stateStatus;
            return false;
        }
        state.Assign(it->second.data(), uint32_t(it->second.size()));
        return true;
    }
    void StoreSimIdentity(byte eapType, int32_t kind, const char* identity) override {
        Bytes b{eapType, byte(kind)};
        if (identity != nullptr) b.insert(b.end(), identity, identity + strlen(identity));
        Note("StoreSimIdentity", b);
        if (identity != nullptr)
            identities[{eapType, kind}] = identity;
        else
            identities.erase({eapType, kind});
    }
    void StoreSimReauthState(byte eapType, const byte* state, uint32_t length) override {
        Bytes b{eapType};
        b.insert(b.end(), state, state + length);
        Note("StoreSimReauthState", b);
        states[eapType] = Bytes(state, state + length);
    }
    void OnSimNotification(uint16_t code) override {
        Note("OnSimNotification", {byte(code >> 8), byte(code)});
        notifications.push_back(code);
    }

    // What the SIM (n x (SRES, Kc)) or the USIM (RES | CK | IK | Kc) answers.
    static Bytes Simulate(byte eapType, const byte* challenge, uint32_t length, const std::string& secret) {
        Bytes out;
        if (eapType == 18) {
            radEapSimCrypto sim;
            sim.SetRands(challenge, length / 16);
            sim.SimulateAlgorithm(secret.c_str());
            for (uint32_t i = 0; i < length / 16; ++i) {
                out.insert(out.end(), sim.GetSres() + 4 * i, sim.GetSres() + 4 * i + 4);
                out.insert(out.end(), sim.GetKc() + 8 * i, sim.GetKc() + 8 * i + 8);
            }
        } else {
            radEapAkaCrypto usim;
            usim.SetRandAutn(challenge, challenge + 16);
            usim.SimulateAlgorithm(secret.c_str());
            out.insert(out.end(), usim.GetRes(), usim.GetRes() + 8);
            out.insert(out.end(), usim.GetCK(), usim.GetCK() + 16);
            out.insert(out.end(), usim.GetIK(), usim.GetIK() + 16);
            out.insert(out.end(), 8, 0);  // Kc, unused by EAP-AKA
        }
        return out;
    }

  private:
    void Note(const char* op, Bytes bytes) { calls.push_back({op, std::move(bytes)}); }
};

}  // namespace simtest
