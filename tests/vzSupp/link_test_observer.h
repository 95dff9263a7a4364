// A link observer for tests: every question is answered "no"; the media notices are recorded
// as words ("connect", "disconnect", "roam", "pending"), EAPOL frames sent, status reports and
// authentication starts with their target.
#pragma once

#include <string>
#include <vector>

#include "tessarySuppAuth.h"
#include "tessarySuppLinkObserver.h"

class LinkTestObserver : public tessarySuppLinkObserver {
  public:
    void OnLinkState(uint32_t state) override { linkStates.push_back(state); }
    void OnAuthState(const byte* target, const tessarySuppAuthStatus& status) override {
        authStates.push_back({Target(target), status.state});
    }
    void OnMediaConnect() override { media.push_back("connect"); }
    void OnMediaDisconnect() override { media.push_back("disconnect"); }
    void OnMediaDisconnectPending() override { media.push_back("pending"); }
    void OnMediaRoam() override { media.push_back("roam"); }
    void OnRogueAp(uint32_t eapType, uint16_t reason, const byte*, const char* nasIdentifier) override {
        rogues.push_back(std::to_string(eapType) + " " + std::to_string(reason) + " " + nasIdentifier);
    }
    void OnReportRogueAps(uint32_t, const byte*) override {}
    void OnNotifyAuthSuccess(uint32_t, const byte*, uint32_t, const byte*) override {}
    void OnHvdpRequest(uint32_t kind, const byte* element, uint32_t length) override {
        hvdpRequests.push_back({kind, std::vector<byte>(element, element + length)});
    }
    void OnHvdpResult(uint32_t) override {}
    void AddKey(uint32_t suite, uint32_t index, const byte*, uint32_t length, const byte*, uint32_t,
                uint32_t) override {
        keys.push_back({suite, index, length});
    }
    void RemoveKey(uint32_t, const byte*) override {}
    void SetWepKey(uint32_t, const byte*, uint32_t) override {}
    void SendEapol(const byte* target, const byte* frame, uint32_t length) override {
        sent.push_back({Target(target), std::vector<byte>(frame, frame + length)});
    }
    bool RequestPassword(const byte*, char*, uint32_t) override { return false; }
    uint32_t ValidateServerCertificate(const byte*, tessarySuppContext*, const vzlibCertBlob*,
                                       uint32_t) override {
        return 1;
    }
    bool RequestCredentials(const byte*, const char*, char*, uint32_t, char*, uint32_t) override {
        return false;
    }
    bool RequestResponse(const byte*, const char*, dcfSecureByteArray&) override { return false; }
    bool QueryMethodOption(const byte*, uint32_t) override { return false; }
    void OnStartAuthentication(const byte* target) override { starts.push_back(Target(target)); }
    void OnConnectionError(uint32_t code) override { errors.push_back(code); }
    void GetMethodSetting(uint32_t*) override {}
    void SetPmkidMap(uint32_t count, const tessaryPmkidMapEntry* entries) override {
        pmkidMaps.emplace_back(entries, entries + count);
    }
    bool RequestKeyPassword(const byte*, char*, uint32_t) override { return false; }
    bool PrivateKeyOperation(const byte*, uint32_t, const byte*, const byte*, uint32_t, const byte*, uint32_t,
                             byte*, uint32_t, uint32_t*) override {
        return false;
    }
    void RequestCachePac(const byte*, const char*, const char*, const dcfPrimitiveArrayBase<byte>&,
                         const dcfSecureByteArray&, uint32_t) override {}
    bool RequestFindPac(const byte*, const char*, const char*, const byte*, uint32_t,
                        dcfSecureByteArray&) override {
        return false;
    }
    void ReportPacResult(const byte*, uint32_t, const char*, const char*, const dcfPrimitiveArrayBase<byte>&,
                         const dcfSecureByteArray&) override {}
    bool RequestSimAkaIdentity(const byte*, uint32_t, uint32_t, dcfSecureStringHolder&, uint32_t*) override {
        return false;
    }
    bool RunSimAkaAlgorithm(const byte*, uint32_t, const dcfPrimitiveArrayBase<byte>&, dcfSecureByteArray&,
                            uint32_t*) override {
        return false;
    }
    bool FetchSimAkaData(const byte*, uint32_t, dcfSecureByteArray&, uint32_t*) override { return false; }
    void StoreSimAkaIdentity(const byte*, uint32_t, uint32_t, const char*) override {}
    void StoreSimAkaData(const byte*, uint32_t, const dcfPrimitiveArrayBase<byte>&) override {}
    void OnKeyNotice(uint32_t, uint32_t) override {}
    bool QueryMethodOption2(uint32_t) override { return false; }
    bool QueryMethodOption3(uint32_t) override { return false; }

    // The target as hex, "-" for the link's own association.
    static std::string Target(const byte* t) {
        if (t == nullptr) return "-";
        static const char d[] = "0123456789abcdef";
        std::string s;
        for (int i = 0; i < 6; ++i) s += {d[t[i] >> 4], d[t[i] & 15]};
        return s;
    }
    struct Sent {
        std::string target;
        std::vector<byte> frame;
    };

    struct Key {
        uint32_t suite, index, length;
    };

    std::vector<std::string> media;
    std::vector<uint32_t> linkStates;
    std::vector<Key> keys;
    std::vector<uint32_t> errors;
    std::vector<std::string> rogues;  // "type reason nasid"
    std::vector<std::vector<tessaryPmkidMapEntry>> pmkidMaps;
    std::vector<Sent> sent;
    std::vector<std::pair<std::string, int32_t>> authStates;
    std::vector<std::string> starts;
    std::vector<std::pair<uint32_t, std::vector<byte>>> hvdpRequests;  // kind, element
};
