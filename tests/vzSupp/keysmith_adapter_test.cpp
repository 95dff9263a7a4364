// What the service uses of the driver adapter on its private instance, against the
// simulated radio: lists come with the number of bytes the driver answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "CTI_WLAN_AdapterAPI.h"
#include "keysmith_service_env.h"

namespace {

uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

struct PrivateAdapter {
    CTI_WLAN_AdapterAPI* a = CTI_WLAN_AdapterAPI::GetAdapter("tiwlan0", true);
    ~PrivateAdapter() { a->ReleaseAdapter(true); }
};

TEST(ServiceAdapter, ListsComeWithTheirAnsweredSize) {
    keysmith_test::Air();
    PrivateAdapter p;
    ASSERT_NE(p.a, nullptr);
    CTI_WLAN_AdapterAPI* a = p.a;
    EXPECT_EQ(a->Disassociate(), 0);

    ti_bssid_list_t* list = nullptr;
    uint32_t answered = 0;
    EXPECT_EQ(a->GetBSSIDList(nullptr, &answered), -1);
    EXPECT_EQ(a->GetBSSIDList(&list, nullptr), -1);
    uint8_t* info = nullptr;
    EXPECT_EQ(a->GetAssociationInfo(&info, &answered), -1) << "not associated";
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(answered, 0u);

    // Associate with the open network and wait (polling, bounded) for the driver to report it.
    uint8_t own[6] = {};
    ASSERT_EQ(a->GetCurrentAddress(own), 0);
    EXPECT_EQ(own[5], 0x01);
    ASSERT_EQ(a->SetBSSType(1), 0);
    ASSERT_EQ(a->SetAuthenticationMode(0), 0);
    ASSERT_EQ(a->SetEncryptionTypeRaw(1), 0);
    ASSERT_EQ(a->SetSSID("vexa-open"), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int rc = -1;
    while ((rc = a->GetAssociationInfo(&info, &answered)) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rc, 0);
    ASSERT_NE(info, nullptr);
    ASSERT_GE(answered, 44u);
    // The request and response elements lie inside what was answered.
    const uint32_t req_len = Word(info + 18), req_off = Word(info + 22);
    const uint32_t resp_len = Word(info + 36), resp_off = Word(info + 40);
    EXPECT_GT(req_len, 0u);
    EXPECT_LE(uint64_t(req_off) + req_len, answered);
    EXPECT_LE(uint64_t(resp_off) + resp_len, answered);
    std::free(info);

    ASSERT_EQ(a->GetBSSIDList(&list, &answered), 0);
    ASSERT_NE(list, nullptr);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(list);
    ASSERT_GE(answered, 8u);
    EXPECT_EQ(Word(bytes), 1u) << "the AP in use is listed";
    EXPECT_EQ(answered, 4 + Word(bytes + 4)) << "one entry, its own length";
    uint8_t bssid[6] = {};
    ASSERT_EQ(a->GetBSSID(bssid), 0);
    EXPECT_EQ(std::memcmp(bytes + 8, bssid, 6), 0);
    std::free(list);
    EXPECT_EQ(a->Disassociate(), 0);
}

}  // namespace
