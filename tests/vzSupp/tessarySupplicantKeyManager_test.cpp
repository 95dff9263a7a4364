// The key manager: which handler an association gets, and what each handler type takes.
#include "tessarySupplicantKeyManager.h"

#include <gtest/gtest.h>

#include "key_handshake_test_util.h"
#include "tessarySuppNetworkInfo.h"

namespace {

using namespace key_test;
using KM = tessarySupplicantKeyManager;

const Bytes kRsnElement = FromHex("30140100000fac040100000fac040100000fac020000");
const Bytes kWpaElement = FromHex("dd160050f20101000050f20201000050f20201000050f202");

TEST(tessarySupplicantKeyManager, SelectByMode) {
    struct Case {
        const char* name;
        int32_t mode;
        Bytes request;
        int32_t type;
    };
    const Case cases[] = {
        {"open", VZ_802_11_AUTHENTICATION_MODE_OPEN, {}, KM::kDynamicWep},
        {"shared", VZ_802_11_AUTHENTICATION_MODE_SHARED, {}, KM::kDynamicWep},
        {"WPA with a WPA element", VZ_802_11_AUTHENTICATION_MODE_WPA,
         Concat({FromHex("000474657374"), kWpaElement}), KM::kWpa},
        {"WPA mode with an RSN element", VZ_802_11_AUTHENTICATION_MODE_WPA,
         Concat({kWpaElement, kRsnElement}), KM::kRsn},
        {"RSN", VZ_802_11_AUTHENTICATION_MODE_RSN, {}, KM::kRsn},
        {"auto", VZ_802_11_AUTHENTICATION_MODE_AUTO, kRsnElement, KM::kNone},
        {"unknown", 9, {}, KM::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingKeyObserver observer;
        KM km(&observer);
        km.Select(c.mode, c.request.data(), uint32_t(c.request.size()));
        EXPECT_EQ(km.GetType(), c.type);
        EXPECT_FALSE(km.MasterKeysDelivered());
    }
}

TEST(tessarySupplicantKeyManager, WhatEachTypeTakes) {
    const byte bssid[6] = {2, 0, 0, 0, 0, 1}, key[32] = {7};
    const tessarySupplicantKeyRSN::PmkidCandidate candidate = {{2, 0, 0, 0, 0, 9}, 1, 0};
    struct Case {
        const char* name;
        int32_t mode;
        bool masterKeys, elements, rsnOnly;
    };
    const Case cases[] = {
        {"none", 0, false, false, false},
        {"dynamic WEP", VZ_802_11_AUTHENTICATION_MODE_OPEN, true, false, false},
        {"WPA", VZ_802_11_AUTHENTICATION_MODE_WPA, true, true, false},
        {"RSN", VZ_802_11_AUTHENTICATION_MODE_RSN, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingKeyObserver observer;
        KM km(&observer);
        km.Select(c.mode, nullptr, 0);
        EXPECT_EQ(km.SetMasterKeys(key, 32, key, 32), c.masterKeys);
        EXPECT_EQ(km.MasterKeysDelivered(), c.masterKeys);
        EXPECT_EQ(km.SetOwnElement(kRsnElement.data(), uint32_t(kRsnElement.size())), c.elements);
        EXPECT_EQ(km.SetApElement(kRsnElement.data(), uint32_t(kRsnElement.size())), c.elements);
        EXPECT_EQ(km.SetAuthenticatorAddress(bssid), c.elements);
        EXPECT_EQ(km.SetSupplicantAddress(bssid), c.elements);
        EXPECT_EQ(km.ReceiveAuthenticationStatus(0x2, bssid), c.elements);
        EXPECT_EQ(km.Flush(), c.elements);
        EXPECT_EQ(km.SetPmkidCandidates(1, &candidate), c.rsnOnly);
        EXPECT_EQ(km.AddPreauthPmksa(bssid, key, 32), c.rsnOnly);
        EXPECT_EQ(km.SetRsnParameter(1, 2), c.rsnOnly);
        byte next[6];
        EXPECT_EQ(km.NextPreauthCandidate(next), c.rsnOnly);
        EXPECT_FALSE(km.IsSecure());
        EXPECT_FALSE(km.HasHalfKeys());
        km.ResetMasterKeys();
        EXPECT_FALSE(km.MasterKeysDelivered());
    }
}

TEST(tessarySupplicantKeyManager, FramesGoToTheChosenHandler) {
    // An RSN association: message 1 reaches the RSN handler, which answers with the PMK given.
    RecordingKeyObserver observer;
    KM km(&observer);
    Authenticator ap;
    km.Select(VZ_802_11_AUTHENTICATION_MODE_RSN, kRsnElement.data(), uint32_t(kRsnElement.size()));
    km.SetOwnElement(kRsnElement.data(), uint32_t(kRsnElement.size()));
    km.SetAuthenticatorAddress(ap.aa.data());
    km.SetSupplicantAddress(ap.spa.data());
    observer.onPmkRequired = [&] { km.SetMasterKeys(ap.pmk.data(), 32, nullptr, 0); };
    const Bytes m1 = ap.Message1();
    EXPECT_TRUE(km.ReceiveKeyFrame(m1.data(), uint32_t(m1.size())));
    ASSERT_EQ(observer.sent.size(), 1u);
    ap.Learn(observer.sent[0]);
    EXPECT_TRUE(MicVerifies(observer.sent[0], 2, ap.Kck()));
    const Bytes m3 = ap.Message3(Pad(Concat({kRsnElement, GtkKde(1, false, Bytes(16, 1))})), true);
    EXPECT_TRUE(km.ReceiveKeyFrame(m3.data(), uint32_t(m3.size())));
    EXPECT_TRUE(km.IsSecure());
    // A new association resets every handler.
    km.Select(VZ_802_11_AUTHENTICATION_MODE_WPA, kWpaElement.data(), uint32_t(kWpaElement.size()));
    EXPECT_FALSE(km.IsSecure());
    EXPECT_EQ(km.Rsn().GetPtk().GetSize(), 0u);
    // With no handler chosen a frame goes nowhere.
    km.Select(0, nullptr, 0);
    EXPECT_FALSE(km.ReceiveKeyFrame(m1.data(), uint32_t(m1.size())));
}

}  // namespace
