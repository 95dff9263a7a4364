// The driver request block and its copying rules, and the delivery of driver events to
// the callbacks registered in this process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include "TI_IPC_Api.h"
#include "recording_transport.h"

namespace {

// Lowest byte first whatever the host order: 0x222C08 becomes 08 2C 22 00.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// No bounds check: n must not exceed b.size().
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + n); }
Bytes Seq(size_t n, uint8_t first) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(first + i));
    return b;
}
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The loops in these tests call Reset again without reopening and still expect requests to
// succeed, so Reset must leave the request socket open.
class DeviceIoControl : public ::testing::Test {
  protected:
    void SetUp() override {
        Driver().Reset();
        ASSERT_TRUE(Driver().OpenRequestSocket());
    }
};

struct BlockCase {
    const char* what;
    int in_size;   // -1: no input buffer
    int out_size;  // -1: no output buffer
    // 0x89F1 goes with a pure get; sets, set-gets and calls without data expect 0x89F0.
    unsigned long number;
    // Bit value 2 stands for an input buffer and 1 for an output buffer, so a set-get gives 3 and
    // a call without data 0.
    uint32_t flags;
    // For a set-get this is the larger of the two sizes, but at least 8: 2 in and 1 out give 8, 3
    // in and 20 out give 20.
    uint32_t length;
    // True for more than 4 bytes in one direction, and for each set-get whatever its size.
    bool by_address;
    // The input pattern starts 10 11 12 13, which reads as 0x13121110 on a little-endian host. A
    // 1-byte set expects 0x10, so the three unused bytes must be zero.
    uint32_t data_word;  // expected when the data travels inside the block
};

TEST_F(DeviceIoControl, FillsTheRequestBlockForEachDirection) {
    const BlockCase cases[] = {
        {"4-byte set inside the block", 4, -1, 0x89F0, 2, 4, false, 0x13121110},
        {"5-byte set by address", 5, -1, 0x89F0, 2, 5, true, 0},
        {"1-byte set", 1, -1, 0x89F0, 2, 1, false, 0x10},
        {"set-get 2 in, 1 out: 8-byte combined buffer", 2, 1, 0x89F0, 3, 8, true, 0},
        {"set-get takes the larger size", 3, 20, 0x89F0, 3, 20, true, 0},
        {"largest set-get", 0xFFFE, 0xFFFE, 0x89F0, 3, 0xFFFE, true, 0},
        {"get of 3 bytes", -1, 3, 0x89F1, 1, 3, false, 0},
        {"get of 6 bytes", -1, 6, 0x89F1, 1, 6, true, 0},
        {"no data", -1, -1, 0x89F0, 0, 0, false, 0},
    };
    // Static keeps these 128 KiB off the stack; each buffer has room for the largest case, 0xFFFE
    // bytes.
    static uint8_t in[0x10000], out[0x10000];
    for (size_t i = 0; i < sizeof(in); ++i) in[i] = static_cast<uint8_t>(0x10 + i);
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        Driver().Reset();
        // No case expects 0xDEAD, so a length that was never written shows up as a mismatch.
        uint32_t returned = 0xDEAD;
        // A size of -1 in the table turns into a null pointer with size 0, which means the
        // direction is absent.
        int rc = IPC_DeviceIoControl("tiwlan0", 0x222C08, c.in_size >= 0 ? in : nullptr,
                                     c.in_size >= 0 ? c.in_size : 0, c.out_size >= 0 ? out : nullptr,
                                     c.out_size >= 0 ? c.out_size : 0, &returned);
        EXPECT_EQ(rc, 0);
        auto reqs = Driver().Requests();
        ASSERT_EQ(reqs.size(), 1u);
        const RecordedRequest& r = reqs[0];
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.block.code, 0x222C08u);
        EXPECT_EQ(r.block.flags, c.flags);
        EXPECT_EQ(r.block.length, c.length);
        EXPECT_EQ(r.had_buffer, c.by_address);
        // When the data goes by address, the word is not compared with the table.
        if (!c.by_address) {
            EXPECT_EQ(r.block.data, c.data_word);
        }
        if (c.flags == 3) {
            // The combined buffer holds the input, then zeros.
            Bytes want(in, in + c.in_size);
            // With 2 bytes in and a length of 8, the expected buffer is 10 11 followed by six
            // zeros. Stale bytes after the input would fail here.
            want.resize(c.length, 0);
            EXPECT_EQ(r.input, want);
        }
        // Without output the input length is reported; with output, the answered length.
        EXPECT_EQ(returned, c.out_size >= 0 ? c.length : uint32_t(std::max(c.in_size, 0)));
    }
}

TEST_F(DeviceIoControl, CopiesTheAnswerButNeverPastTheCallersBuffer) {
    struct Case {
        const char* what;
        int in_size;
        uint32_t out_size;
        // The length the driver claims, which may be larger than the caller's buffer.
        uint32_t answered;
        // The smaller of answered and out_size: a claim of 8 for a 2-byte buffer copies 2.
        uint32_t copied;
    };
    const Case cases[] = {
        {"get: a 3-byte answer in a 4-byte buffer", -1, 4, 3, 3},
        {"get: a driver claiming 8 bytes for a 2-byte buffer", -1, 2, 8, 2},
        {"set-get: a 10-byte answer for a 6-byte buffer", 6, 6, 10, 6},
        {"set-get: a 1-byte answer", 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Driver().Reset();
        // The scripted answer has 16 bytes, more than any out_size here, so a copy that ignored
        // the caller's size would have real data to overrun with.
        Driver().Script({{0, Seq(16, 0xA0), c.answered}});
        uint8_t in[16] = {1, 2, 3, 4, 5, 6};
        uint8_t out[16];
        // The answer bytes run from 0xA0 to 0xAF, so 0xEE can only be a byte that was left alone.
        std::memset(out, 0xEE, sizeof(out));
        uint32_t returned = 0;
        // The get cases pass in_size as -1 beside a null pointer, so a null input must count as no
        // input whatever size comes with it.
        ASSERT_EQ(IPC_DeviceIoControl("tiwlan0", 1, c.in_size >= 0 ? in : nullptr, c.in_size, out, c.out_size,
                                      &returned),
                  0);
        // The claimed length is reported even when less was copied: 8 for the 2-byte buffer. A
        // caller must cap it by its own size before reading that many bytes.
        EXPECT_EQ(returned, c.answered);
        for (uint32_t i = 0; i < c.copied; ++i) EXPECT_EQ(out[i], 0xA0 + i) << i;
        EXPECT_EQ(out[c.copied], 0xEE);
    }
}

TEST_F(DeviceIoControl, RefusalsAndFailures) {
    uint8_t big[0x10000] = {};
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof(out));
    uint32_t returned = 77;

    ::testing::internal::CaptureStderr();
    // Each size is checked by itself, and 0xFFFF is the first one refused: the 0xFFFE set-get in
    // the block test still goes through.
    EXPECT_EQ(IPC_DeviceIoControl("tiwlan0", 1, big, 0xFFFF, big, 4, nullptr), kIpcTooLarge);
    EXPECT_EQ(IPC_DeviceIoControl("tiwlan0", 1, big, 4, big, 0xFFFF, nullptr), kIpcTooLarge);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Max. size for SET_GET ioctl - 65535 bytes (sizeIn=65535, sizeOut=4)\n"
              "Max. size for SET_GET ioctl - 65535 bytes (sizeIn=4, sizeOut=65535)\n");
    // The size check comes before anything is sent, so the driver sees neither call.
    EXPECT_TRUE(Driver().Requests().empty());

    // A driver refusal comes back unchanged and nothing is copied or reported.
    Driver().Script({{-5}});
    EXPECT_EQ(IPC_DeviceIoControl("tiwlan0", 1, nullptr, 0, out, 4, &returned), -5);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(returned, 77u);

    Driver().CloseRequestSocket();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(IPC_DeviceIoControl("tiwlan0", 1, out, 4, nullptr, 0, nullptr), kIpcNoSocket);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "**Socket error**\n");
    // The one recorded request is the call the driver refused with -5; the call without a socket
    // added none.
    EXPECT_EQ(Driver().Requests().size(), 1u);
}

TEST_F(DeviceIoControl, InterfaceNameFillsSixteenBytesAtMost) {
    const struct {
        const char* name;
        // The 7-character name is padded with 9 zeros. Names of 16 characters or more fill the
        // field and leave no terminating NUL.
        std::string field;
    } cases[] = {
        {"tiwlan0", std::string("tiwlan0") + std::string(9, '\0')},
        {"abcdefghijklmnop", "abcdefghijklmnop"},
        {"abcdefghijklmnopqrst", "abcdefghijklmnop"},
    };
    for (const auto& c : cases) {
        Driver().Reset();
        IPC_DeviceIoControl(c.name, 1, nullptr, 0, nullptr, 0, nullptr);
        ASSERT_EQ(Driver().Requests().size(), 1u);
        // The explicit length of 16 is needed because a full field has no NUL to stop at.
        EXPECT_EQ(std::string(Driver().Requests()[0].block.name, 16), c.field) << c.name;
    }
}

TEST(RequestInterface, WithoutANameSendsNothing) {
    Driver().Reset();
    ipc_interface_t iface;
    ipc_event_params_t ev{4};
    EXPECT_EQ(iface.Request(1, nullptr, 0, nullptr, 0, nullptr), kIpcNoInterface);
    EXPECT_EQ(iface.RegisterEvent(&ev), kIpcNoInterface);
    EXPECT_EQ(iface.UnRegisterEvent(&ev), kIpcNoInterface);
    // A refused Open leaves the object without a name, so the Request after it must fail just as
    // the first one did.
    EXPECT_EQ(iface.Open(""), nullptr);
    EXPECT_EQ(iface.Request(1, nullptr, 0, nullptr, 0, nullptr), kIpcNoInterface);
    EXPECT_TRUE(Driver().Requests().empty());
}

TEST(IpcInit, StartsTheEventMachineryOnce) {
    // Read before the calls below and expected to be 1, so the machinery must already have been
    // started once in this process. Both calls then return 0 without a second open.
    const int opens = Driver().EventOpens();
    EXPECT_EQ(ipc_Init(), 0);
    EXPECT_EQ(ipc_Init(), 0);
    EXPECT_EQ(Driver().EventOpens(), opens);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(ipc_ProcessId(), ::getpid());
}

// ---- events ----

struct Delivery {
    uint32_t type = 0;
    void* user = nullptr;
    uint32_t data_len = 0;
    Bytes data;
    // Size of the whole message, header included: an event with one data byte gives 28 + 1 = 29.
    int length = 0;
};

// Guards g_got, which Record fills on the event thread while a test reads it. Hold it for every
// access.
std::mutex g_lock;
std::condition_variable g_cv;
std::vector<Delivery> g_got;

// Copies the data, so no delivery points into the message after the callback returns. The copy
// trusts data_len, so the handler must already have cut it to what arrived.
int Record(const ipc_event_message_t* ev, int length) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_got.push_back({ev->params.event_type, ev->params.event_user_param, ev->data_len,
                     Bytes(ev->data, ev->data + ev->data_len), length});
    g_cv.notify_all();
    return 0;
}

// Takes g_lock itself, so a caller must not hold it. The list is left empty for the next case.
std::vector<Delivery> TakeDeliveries() {
    std::lock_guard<std::mutex> guard(g_lock);
    return std::exchange(g_got, {});
}

// The driver's event message: the record as registered, the data length word, the data.
Bytes EventMessage(uint32_t type, uint32_t handle, uint32_t data_len_word, const Bytes& data) {
    // Six words make the 24-byte record, with the type at 0, the handle at 4 and the process id at
    // 8. The length word is at 24 and the data starts at 28.
    Bytes m = Le32(type);
    // The last two words are junk on purpose. Deliveries must still carry the user pointer given
    // at registration, so the handler cannot take it from the message.
    for (const Bytes& w :
         {Le32(handle), Le32(uint32_t(::getpid())), Le32(0), Le32(0xBAD0BAD0), Le32(0xBAD1BAD1)})
        m.insert(m.end(), w.begin(), w.end());
    // Passed apart from the data, so a case can make the word disagree with the bytes that follow.
    Bytes len = Le32(data_len_word);
    m.insert(m.end(), len.begin(), len.end());
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

class Events : public ::testing::Test {
  protected:
    void SetUp() override {
        Driver().Reset();
        ASSERT_TRUE(Driver().OpenRequestSocket());
        // Drops what an earlier test may have left, since g_got outlives the fixture.
        TakeDeliveries();
        scan_ = {4, 0, 0, 0, &user_scan_, Record, 0};
        rssi_ = {20, 0, 0, 0, &user_rssi_, Record, 1};  // reads one data byte
        // Each answer is a zero word and then the handle. They are used in order, so scan_ must
        // register first to get 0x101 and rssi_ second to get 0x202.
        Driver().Script({{0, Le32(0) + Le32(0x101)}, {0, Le32(0) + Le32(0x202)}});
        ASSERT_EQ(ipc_RegisterEvent("tiwlan0", &scan_), 0);
        ASSERT_EQ(ipc_RegisterEvent("tiwlan0", &rssi_), 0);
    }
    // The registrations refer to members of this fixture and must go before it does. The results
    // are ignored because a test may already have unregistered scan_.
    void TearDown() override {
        ipc_UnRegisterEvent("tiwlan0", &scan_);
        ipc_UnRegisterEvent("tiwlan0", &rssi_);
    }
    int user_scan_ = 0, user_rssi_ = 0;
    ipc_event_params_t scan_{}, rssi_{};
};

TEST_F(Events, RegistrationFillsTheRecordAndTheDriverSeesNoPointers) {
    EXPECT_EQ(scan_.event_handle, 0x101u);
    EXPECT_EQ(rssi_.event_handle, 0x202u);
    EXPECT_EQ(scan_.process_id, ::getpid());
    auto reqs = Driver().Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].block.code, kIpcCodeRegisterEvent);
    // The record is 24 bytes, 4 + 4 + 4 + 12. The last 12 are zero although scan_ holds a user
    // pointer and a callback, so local addresses do not leave the process.
    EXPECT_EQ(reqs[0].input, Le32(4) + Le32(0) + Le32(uint32_t(::getpid())) + Bytes(12, 0));

    // Type 10 never goes to the driver; unregistration sends the stored handle.
    Driver().Reset();
    ipc_event_params_t local{10, 0, 0, 0, nullptr, Record, 0};
    EXPECT_EQ(ipc_RegisterEvent("tiwlan0", &local), 0);
    EXPECT_TRUE(Driver().Requests().empty());
    EXPECT_EQ(ipc_UnRegisterEvent("tiwlan0", &scan_), 0);
    ASSERT_EQ(Driver().Requests().size(), 1u);
    EXPECT_EQ(Driver().Requests()[0].block.code, kIpcCodeUnregisterEvent);
    EXPECT_EQ(Driver().Requests()[0].input, Le32(0x101));
}

TEST_F(Events, AnAnswerWithoutAHandleIsNotARegistration) {
    // The length of 4 covers the zero word alone, so the answer ends before the handle.
    Driver().Script({{0, Le32(0), 4u}});
    ipc_event_params_t ev{1, 0, 0, 0, nullptr, Record, 0};
    EXPECT_EQ(ipc_RegisterEvent("tiwlan0", &ev), -1);
    // Handle 0 is what a wrongly kept entry would hold; this event would reach it and show up as a
    // delivery.
    _ipc_EventHandler(EventMessage(1, 0, 0, {}).data(), 28);
    EXPECT_TRUE(TakeDeliveries().empty());
}

TEST_F(Events, EachEventReachesTheCallbackOfItsRegistration) {
    struct Case {
        const char* what;
        Bytes message;
        bool delivered;
        uint32_t type;
        Bytes data;
    };
    // Type and handle must both match one registration: type 4 with handle 0x202 is dropped though
    // each exists. The rssi registration ends in 1, so its event needs at least one data byte. A
    // message that stops after 24 bytes has no length word and counts as having no data.
    const Case cases[] = {
        {"scan event", EventMessage(4, 0x101, 2, {7, 8}), true, 4, {7, 8}},
        {"rssi event with its byte", EventMessage(20, 0x202, 1, {3}), true, 20, {3}},
        {"handle of another registration", EventMessage(4, 0x202, 0, {}), false, 0, {}},
        {"unknown handle", EventMessage(4, 0x999, 0, {}), false, 0, {}},
        {"rssi event without its byte", EventMessage(20, 0x202, 0, {}), false, 0, {}},
        {"length word beyond the message: only what arrived",
         EventMessage(4, 0x101, 1000, {1, 2, 3}),
         true,
         4,
         {1, 2, 3}},
        {"exactly the 24-byte record", Head(EventMessage(4, 0x101, 0, {}), 24), true, 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::testing::internal::CaptureStderr();
        // Called directly, the handler runs the callback on this thread, so the result can be
        // taken at once without waiting.
        _ipc_EventHandler(c.message.data(), static_cast<int>(c.message.size()));
        ::testing::internal::GetCapturedStderr();
        auto got = TakeDeliveries();
        ASSERT_EQ(got.size(), c.delivered ? 1u : 0u);
        if (!c.delivered) continue;
        EXPECT_EQ(got[0].type, c.type);
        EXPECT_EQ(got[0].user,
                  c.type == 4 ? static_cast<void*>(&user_scan_) : static_cast<void*>(&user_rssi_));
        EXPECT_EQ(got[0].data, c.data);
        // The callback gets the size that arrived, not the claimed one: the message claiming 1000
        // bytes gives 28 + 3 = 31.
        EXPECT_EQ(got[0].length, static_cast<int>(c.message.size()));
    }
}

TEST_F(Events, ShortRecordsAreDroppedWithTheirSize) {
    Bytes msg = EventMessage(4, 0x101, 0, {});
    ::testing::internal::CaptureStderr();
    // One byte less than the 24-byte record. The size is printed in hexadecimal, so 23 appears as
    // 17.
    _ipc_EventHandler(msg.data(), 23);
    _ipc_EventHandler(msg.data(), 0);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "\n---_ipc_EventHandler: ERROR event size - 17\n \n---_ipc_EventHandler: ERROR event size - 0\n ");
    EXPECT_TRUE(TakeDeliveries().empty());
}

TEST_F(Events, TheEventThreadDeliversInOrderAndCutsOversizedMessages) {
    // 28 header bytes and 5972 data bytes make 6000 in all, well over the 4096 that are read.
    Bytes big = EventMessage(4, 0x101, 6000, Bytes(6000 - 28, 0x5A));
    // Sent first to show that the thread carries on after an event nobody registered for.
    Driver().SendEvent(EventMessage(4, 0x999, 0, {}));  // dropped
    Driver().SendEvent(big);
    Driver().SendEvent(EventMessage(20, 0x202, 1, {9}));
    std::unique_lock<std::mutex> lock(g_lock);
    ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(5), [] { return g_got.size() >= 2; }));
    ASSERT_EQ(g_got.size(), 2u);
    // At most 4096 bytes are read; the callback sees the data that fits, no more.
    EXPECT_EQ(g_got[0].length, 4096);
    // The length word said 6000, but 4096 - 28 = 4068 data bytes were read, and the callback must
    // see that number.
    EXPECT_EQ(g_got[0].data_len, 4096u - 28);
    // The next message arrives whole, so the cut-off rest of the big one was discarded and not
    // read as another event.
    EXPECT_EQ(g_got[1].type, 20u);
    EXPECT_EQ(g_got[1].data, Bytes{9});
    // Cleared directly because g_lock is still held here; TakeDeliveries would lock it a second
    // time and hang.
    g_got.clear();
}

}  // namespace
