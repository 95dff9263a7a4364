// Arbitrary packet sequences through an EAP peer sequencer that may run every password
// method (the allowed list and its flag come from the input), with a host that answers fixed
// credentials. The sequencer and the methods read only inside each packet, write only
// inside the response buffer, and every packet they give is a whole EAP Response (or, from
// `Quib` after the Success, the client's challenge Request).
//
// Input: one byte choosing the allowed list and flag, then chunks of
//   byte 0: bit 7 rewrites the chunk's EAP length field to its size, bit 6 gives a small
//           response buffer, bits 0-5 with byte 1: the chunk's length
//   then the chunk's bytes.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "../vzSupp/eap_test_observer.h"
#include "radEapDefs.h"
#include "tessaryClientInfo.h"
#include "tessaryEapClientSequencer.h"
#include "tessarySuppIdentity.h"

namespace {

// Every password method built so far, in every order the first byte can pick.
const std::vector<int> kLists[] = {{4}, {6}, {4, 6}, {6, 4}, {26, 17, 6, 4}, {}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    eaptest::TestObserver host;
    host.passwordAnswer = true;
    host.password = "fuzz password";
    host.tokenAnswer = true;
    host.token = {'1', '2', '3', '4'};
    host.passwordChangeAnswer = (data[0] & 0x80) != 0;
    host.oldPassword = "fuzz password";
    host.newPassword = "new fuzz password";
    tessarySuppIdentity* identity = tessarySuppIdentity::Create();
    identity->SetUserName("fuzz@example.net");
    if (data[0] & 0x40) identity->SetPassword(tessarySuppIdentity::kPassword, "stored password");
    const std::vector<int>& list = kLists[data[0] % (sizeof kLists / sizeof kLists[0])];
    identity->SetEapTypes(0, list.data(), uint32_t(list.size()));
    identity->SetEapTypeFlag(0, (data[0] & 0x20) != 0);
    {
        tessaryClientInfo info(&host);
        info.SetIdentity(identity);
        info.LoadCredentials();
        tessaryEapClientSequencer seq(&identity->OuterTypes(), &info);

        size_t at = 1;
        while (at + 2 <= size) {
            const uint8_t h = data[at];
            size_t n = (size_t(h & 0x3F) << 8 | data[at + 1]);
            at += 2;
            if (n > size - at) n = size - at;
            // An exact copy, so that a read past the packet is caught.
            std::unique_ptr<uint8_t[]> packet(new uint8_t[n ? n : 1]);
            if (n) memcpy(packet.get(), data + at, n);
            at += n;
            if ((h & 0x80) && n >= 4) {
                packet[2] = uint8_t(n >> 8);
                packet[3] = uint8_t(n);
            }
            const uint32_t capacity = (h & 0x40) ? uint32_t(n % 24) : 1500;
            std::unique_ptr<uint8_t[]> out(new uint8_t[capacity ? capacity : 1]);
            uint32_t written = 0xFFFFFFFF;
            const tessaryEapStatus s =
                seq.ProcessEapPacket(packet.get(), uint32_t(n), out.get(), capacity, &written);
            if (written > capacity) abort();
            if (s == 0 && written != 0) {
                byte code = 0, id = 0;
                uint16_t length = 0;
                if (!radEapDefs::ParseEapHeader(out.get(), written, &code, &id, &length) ||
                    length != written || (code != RAD_EAP_CODE_RESPONSE && code != RAD_EAP_CODE_REQUEST))
                    abort();
            }
            if (s != 0 && written != 0) abort();
        }
        if (seq.GetAuthResult() == 0) abort();
        byte msk[kTessaryMasterSessionKeySize];
        seq.GetMasterSessionKey(msk);
        if (strlen(seq.GetMethodNames()) > 64) abort();
    }
    identity->Release();
    return 0;
}
