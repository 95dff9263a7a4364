// A tessarySuppAuthObserver for tests: records the state reports, the EAPOL frames sent and
// the owner events, and answers every question of the methods with no.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tessarySuppAuth.h"

namespace authtest {

struct Report {
    int32_t state;
    bool authorized;
    std::string names;
    uint32_t result;
    std::string identityText;
};

// Records what the authenticator tells its owner; answers every question with no.
struct RecordingObserver : tessarySuppAuthObserver {
    std::vector<Report> reports;
    std::vector<std::vector<byte>> frames;
    std::vector<std::string> events;

    void AuthStateChanged(const tessarySuppAuthStatus& s) override {
        reports.push_back(
            {s.state, s.authorized, s.methodNames.GetString(), s.result, s.identityRequestText.GetString()});
    }
    void TransmitEapol(const byte* frame, uint32_t length) override {
        frames.emplace_back(frame, frame + length);
    }
    bool PasswordRequest(char*, uint32_t) override { return false; }
    bool ResponseRequest(const byte*, uint32_t, dcfSecureByteArray&) override { return false; }
    bool MethodOptionQuery(uint32_t) override { return false; }
    bool CredentialsRequest(const char*, char*, uint32_t, char*, uint32_t) override { return false; }
    uint32_t ServerCertificateCheck(tessarySuppContext*, const vzlibCertBlob*, uint32_t) override {
        return 8;
    }
    void AuthenticationStarting() override { events.push_back("starting"); }
    void StartLimitReached() override { events.push_back("start limit"); }
    void Authenticated() override { events.push_back("authenticated"); }
    void AuthenticationFailed(uint32_t r) override {
        char b[32];
        std::snprintf(b, sizeof b, "failed %08X", r);
        events.push_back(b);
    }
    void MethodSettingRequest(uint32_t*) override {}
    bool KeyPasswordRequest(const byte*, char*, uint32_t) override { return false; }
    bool PrivateKeyRequest(uint32_t, const byte*, const byte*, uint32_t, const byte*, uint32_t, byte*,
                           uint32_t, uint32_t*) override {
        return false;
    }
    bool MethodOptionQuery2(uint32_t) override { return false; }
    bool MethodOptionQuery3(uint32_t) override { return false; }
    void CachePacRequest(const char*, const char*, const dcfPrimitiveArrayBase<byte>&,
                         const dcfSecureByteArray&, uint32_t) override {}
    bool FindPacRequest(const char*, const char*, const byte*, uint32_t, dcfSecureByteArray&) override {
        return false;
    }
    void PacResultReport(uint32_t, const char*, const char*, const dcfPrimitiveArrayBase<byte>&,
                         const dcfSecureByteArray&) override {}
    bool SimAkaIdentityRequest(uint32_t, uint32_t, dcfSecureStringHolder&, uint32_t*) override {
        return false;
    }
    bool SimAkaAlgorithmRequest(uint32_t, const dcfPrimitiveArrayBase<byte>&, dcfSecureByteArray&,
                                uint32_t*) override {
        return false;
    }
    bool SimAkaFetchRequest(uint32_t, dcfSecureByteArray&, uint32_t*) override { return false; }
    void SimAkaIdentityStore(uint32_t, uint32_t, const char*) override {}
    void SimAkaDataStore(uint32_t, const dcfPrimitiveArrayBase<byte>&) override {}

    // The EAP packets sent, without their EAPOL header.
    std::vector<std::vector<byte>> EapSent() const {
        std::vector<std::vector<byte>> out;
        for (const auto& f : frames)
            if (f.size() > 4 && f[1] == 0) out.emplace_back(f.begin() + 4, f.end());
        return out;
    }
};

}  // namespace authtest
