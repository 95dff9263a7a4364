// Every operation of the adapter against what the driver must see: command code,
// direction (flags and ioctl number), length, the bytes it carries, and the arguments it
// refuses before anything is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_AdapterApi.h"
#include "TI_OperationTable.h"
#include "recording_transport.h"

namespace {

// The caller's buffer of every case: filled with the input pattern (byte i = 0x10 + i)
// before the call; a get must leave the answer in its first bytes and nothing past them.
uint8_t g_buf[48 * 1024];
// Adding wraps at 256, so the pattern starts again every 256 bytes: byte 0 is 0x10 and byte 0xF0
// is 0x00.
uint8_t InputByte(size_t i) { return static_cast<uint8_t>(0x10 + i); }

// Gives the first n bytes of g_buf as SetUp leaves it, so a case that passes g_buf untouched can
// name what the driver must read by its length alone.
Bytes Input(size_t n) {
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.push_back(InputByte(i));
    return b;
}
// Low byte first whatever the host: 0x11223344 becomes 44 33 22 11.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
// Takes its first operand by value and grows that copy, so calls can be nested to build a block
// field by field.
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Keeps the pattern bytes behind a head the case has overwritten. It needs from to be no larger
// than b.size().
Bytes Tail(const Bytes& b, size_t from) { return Bytes(b.begin() + from, b.end()); }
// The closing zero belongs to the bytes, because the string operations send it: "al" gives 3
// bytes, which is the length expected of SetCredentials.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }
// Fills up with zeros to n. The resize would also cut a longer input, so n has to be at least the
// size of b.
Bytes Padded(Bytes b, size_t n) {
    b.resize(n, 0);
    return b;
}
// Copies instead of casting, so p needs no alignment. The result is in host order and equals what
// Le32 encodes on a little-endian machine.
uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// The word the recording transport answers at byte offset at. It serves operations that hand back
// one word from inside the block and not the block's start: Query_222024 returns the word at 4,
// Query_223820 the one at 8.
uint32_t AnswerWord(size_t at) {
    uint8_t b[4];
    for (size_t i = 0; i < 4; ++i) b[i] = RecordingTransport::AnswerByte(at + i);
    return Word(b);
}

// A handle is the adapter object's own address, which is how the cases reach the methods they call
// on the object and not through a TI_ function.
CTI_WLAN_AdapterAPI* Obj(TI_HANDLE h) { return static_cast<CTI_WLAN_AdapterAPI*>(h); }

// Converts to whatever pointer an operation takes.
struct AnyPtr {
    void* p;
    // T is deduced from the parameter being filled, so one builder can hand g_buf or null to
    // operations with quite different record types. The target type is not checked against the
    // buffer, so a case must state the right size itself.
    template <typename T>
    operator T*() const {
        return static_cast<T*>(p);
    }
};

// The generic lambda lets functions with different parameter types fit the few std::function types
// below. Arguments keep the builder's type until the inner call, where a uint32_t or an AnyPtr is
// converted to what the function declares.
#define FLAT(name) [](TI_HANDLE h, auto... a) { return TI_##name(h, a...); }
// The same for a method of the adapter object. It dereferences the handle, so a case built with it
// must have flat set to false, or the test would call the method on a null object.
#define OBJ(name) [](TI_HANDLE h, auto... a) { return Obj(h)->name(a...); }

// One value decides three things in the test: the ioctl number, the flag bits and whether the
// input bytes are compared.
enum class Dir { Set, Get, SetGet, Command };

// One request as the recording transport must have seen it.
struct Expected {
    uint32_t code;
    Dir dir;
    uint32_t length;  // the block's length
    // Left empty for a plain get, where the test does not compare it.
    Bytes input;      // what the driver reads
};

// The cases fill this by position, so the order of the fields must not change, and a new field
// belongs at the end with a default value.
struct OpCase {
    // Serves both as the index into kTIOperations and as the position in Cases().
    int no;
    const char* name;
    // True when the operation is called as a TI_ function. It must agree with the table, and it
    // also decides whether the call is repeated with a null handle.
    bool flat;
    std::function<int(TI_HANDLE)> call;
    // In the order they are sent. An empty list says that the operation must finish without the
    // driver.
    std::vector<Expected> requests;
    // It is 0 in all but two cases: StopSM, called without a StartSM before it, expects -1, and
    // SetMode4x expects 1. Neither of the two sends a request.
    int result = 0;
    // Stays 0 where the answer goes somewhere else or is translated on its way to the caller. The
    // case then looks at the result in check.
    size_t answer_bytes = 0;  // leading bytes of g_buf that must hold the driver's answer
    // Makes the calls that must be turned down before anything is sent. Left null, the case says
    // nothing about bad arguments.
    std::function<int(TI_HANDLE)> refuse = nullptr;
    // What refuse must return. Where refuse makes two calls, it adds the results and a correction,
    // so that one number covers both.
    int refused = -1;
    // Handed to the driver before the call. Only GetEncryptionType fills it, because it needs a
    // given number to translate: the driver's 6 must come back as 3.
    std::vector<DriverAnswer> answers = {};
    // Runs while the adapter is still open and before the record is emptied, so it may send
    // requests of its own without upsetting the counts.
    std::function<void(TI_HANDLE)> check = nullptr;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it, a failure would show the raw bytes of the structure.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.no << " " << c.name; }

// ---- the request patterns ----

using ValueFn = std::function<int(TI_HANDLE, uint32_t)>;
using PtrFn = std::function<int(TI_HANDLE, AnyPtr)>;
using SizedFn = std::function<int(TI_HANDLE, AnyPtr, uint32_t)>;
using CmdFn = std::function<int(TI_HANDLE)>;

// Four different bytes, so a value that is cut short or has its bytes swapped cannot pass for the
// right one.
constexpr uint32_t kValue = 0x11223344;
// kPasses only means that the builder adds no null-pointer check. kRefusesNull adds one.
enum Refuse { kPasses, kRefusesNull };

// For operations that take one word and send it unchanged. Its four bytes still fit inside the
// block, so no separate buffer is expected.
OpCase Set32(int no, const char* name, uint32_t code, ValueFn fn, bool flat = true) {
    return {no, name, flat, [fn](TI_HANDLE h) { return fn(h, kValue); }, {{code, Dir::Set, 4, Le32(kValue)}}};
}
// The argument is wider than what is sent: of 0x1234 only the low byte 0x34 may reach the driver,
// with a length of 1.
OpCase Set8(int no, const char* name, uint32_t code, ValueFn fn) {
    return {no, name, true, [fn](TI_HANDLE h) { return fn(h, 0x1234); }, {{code, Dir::Set, 1, {0x34}}}};
}
// For operations without an argument that send a fixed word. Start and Stop share the code
// 0x22381C and differ only in this word, 1 against 0.
OpCase Const32(int no, const char* name, uint32_t code, CmdFn fn, uint32_t value, bool flat = true) {
    return {no, name, flat, fn, {{code, Dir::Set, 4, Le32(value)}}};
}
// Carries no data in either direction: length 0 and no flag bits, sent with the same ioctl number
// as a set.
OpCase Command(int no, const char* name, uint32_t code, CmdFn fn, bool flat = true) {
    return {no, name, flat, fn, {{code, Dir::Command, 0, {}}}};
}
// The answer must fill the first n bytes of g_buf and leave byte n alone. The refused argument
// matters only together with kRefusesNull.
OpCase GetN(int no, const char* name, uint32_t code, PtrFn fn, uint32_t n, Refuse refuse, bool flat = true,
            int refused = -1) {
    // The two numbers at the end are result and answer_bytes.
    OpCase c{no, name, flat, [fn](TI_HANDLE h) { return fn(h, AnyPtr{g_buf}); }, {{code, Dir::Get, n, {}}},
             0,  n};
    // fn is captured by value, because the lambda runs long after this builder has returned.
    if (refuse == kRefusesNull) {
        c.refuse = [fn](TI_HANDLE h) { return fn(h, AnyPtr{nullptr}); };
        c.refused = refused;
    }
    return c;
}
// The operation must send the first n bytes at the pointer. AddWEPKey is the one case that passes
// its own refused value, -4, where the others keep -1.
OpCase SetN(int no, const char* name, uint32_t code, PtrFn fn, uint32_t n, Refuse refuse, bool flat = true,
            int refused = -1) {
    OpCase c{
        no, name, flat, [fn](TI_HANDLE h) { return fn(h, AnyPtr{g_buf}); }, {{code, Dir::Set, n, Input(n)}}};
    if (refuse == kRefusesNull) {
        c.refuse = [fn](TI_HANDLE h) { return fn(h, AnyPtr{nullptr}); };
        c.refused = refused;
    }
    return c;
}
// The same buffer is read and then answered into. The expected block is at least 8 bytes long:
// with n = 4 it would be 8, four pattern bytes and four zeros, while only 4 answer bytes are
// looked for. The sizes used in the cases, 12 to 119, go out as they are.
OpCase SetGetN(int no, const char* name, uint32_t code, PtrFn fn, uint32_t n, Refuse refuse,
               bool flat = true) {
    const uint32_t len = std::max<uint32_t>(n, 8);
    OpCase c{no,
             name,
             flat,
             [fn](TI_HANDLE h) { return fn(h, AnyPtr{g_buf}); },
             {{code, Dir::SetGet, len, Padded(Input(n), len)}},
             0,
             n};
    // There is no parameter for the return value here, so a refusal has to answer the default -1.
    if (refuse == kRefusesNull) c.refuse = [fn](TI_HANDLE h) { return fn(h, AnyPtr{nullptr}); };
    return c;
}
// (buffer, size): the size is the caller's; both a null buffer and a size of 0 are refused.
OpCase SetSized(int no, const char* name, uint32_t code, SizedFn fn, bool flat = true) {
    OpCase c{no,
             name,
             flat,
             [fn](TI_HANDLE h) { return fn(h, AnyPtr{g_buf}, 10); },
             {{code, Dir::Set, 10, Input(10)}}};
    // Two refusals folded into one number: -1 + -1 + 1 is -1, the default of refused. If one of
    // the two calls went through with 0, the sum would be 0 and the case would fail.
    c.refuse = [fn](TI_HANDLE h) { return fn(h, AnyPtr{nullptr}, 10) + fn(h, AnyPtr{g_buf}, 0) + 1; };
    return c;
}
// The caller's 10 is both the block's length and the number of bytes that may be written, so
// g_buf[10] must keep its input value.
OpCase GetSized(int no, const char* name, uint32_t code, SizedFn fn) {
    OpCase c{
        no, name, true, [fn](TI_HANDLE h) { return fn(h, AnyPtr{g_buf}, 10); }, {{code, Dir::Get, 10, {}}},
        0,  10};
    // Null buffer and zero size together, added up as in SetSized.
    c.refuse = [fn](TI_HANDLE h) { return fn(h, AnyPtr{nullptr}, 10) + fn(h, AnyPtr{g_buf}, 0) + 1; };
    return c;
}
// Only the low 16 bits of the size count.
OpCase SetSized16(int no, const char* name, uint32_t code, SizedFn fn) {
    return {no,
            name,
            true,
            [fn](TI_HANDLE h) { return fn(h, AnyPtr{g_buf}, 0x10000 + 168); },
            {{code, Dir::Set, 168, Input(168)}}};
}
// A record whose first word is its length.
OpCase SetRecord(int no, const char* name, uint32_t code, PtrFn fn) {
    OpCase c{no,
             name,
             false,
             [fn](TI_HANDLE h) {
                 // Written inside the call, because SetUp fills g_buf with the pattern before
                 // every case and the first word would otherwise be read as a huge length.
                 std::memcpy(g_buf, Le32(16).data(), 4);
                 return fn(h, AnyPtr{g_buf});
             },
             {{code, Dir::Set, 16, Cat(Le32(16), Tail(Input(16), 4))}}};
    // Checks the null pointer and the empty record with one sum: -1 + -1 + 1 is -1.
    c.refuse = [fn](TI_HANDLE h) {
        std::memset(g_buf, 0, 4);  // a record that says it is empty
        return fn(h, AnyPtr{nullptr}) + fn(h, AnyPtr{g_buf}) + 1;
    };
    return c;
}

// Builds a fresh list at each call, once for the parameterised suite and once for the count at the
// end. The suite's list is made before any SetUp has run, so nothing here may open an adapter or
// talk to the driver; that is left to the lambdas.
std::vector<OpCase> Cases() {
    // Holds the input pattern, so the two country cases can expect Input(101) although they pass
    // the record by value. Their lambdas capture a copy, since this local is gone when they run.
    ti_country_ie_t ie;
    std::memcpy(&ie, Input(101).data(), sizeof(ie));
    // RegisterEvent must put this process's id into its request and into the caller's record. The
    // check captures it by value.
    const int32_t pid = ::getpid();
    // These four are static because the lambdas use them after Cases() has returned, and because a
    // case's call and its check have to see the same variable.
    static ipc_event_params_t event{};
    static uint32_t out_word;
    static uint8_t* assoc;
    // Receives the list that the two list operations give back. Each check frees it, so nothing is
    // carried over to the next case.
    static ti_bssid_list_t* list;

    // The entries stand in the order of their numbers, starting at 0, and the last test in this
    // file holds them to it. GetApiVersion expects no request at all: the adapter answers with its
    // own constant, but still turns down a null pointer.
    std::vector<OpCase> c = {
        {0,
         "GetApiVersion",
         true,
         [](TI_HANDLE h) { return TI_GetApiVersion(h, AnyPtr{g_buf}); },
         {},
         0,
         0,
         [](TI_HANDLE h) { return TI_GetApiVersion(h, nullptr); },
         -1,
         {},
         [](TI_HANDLE) { EXPECT_EQ(Word(g_buf), 0x00400002u); }},
        GetN(1, "GetBSSID", 0x222004, FLAT(GetBSSID), 6, kRefusesNull),
        SetN(2, "SetBSSID", 0x222008, FLAT(SetBSSID), 6, kPasses),
        {3,
         "GetBSSIDList",
         true,
         [](TI_HANDLE h) { return TI_GetBSSIDList(h, &list); },
         {{0x22200C, Dir::SetGet, 40000, Bytes(40000, 0)}},
         0,
         0,
         [](TI_HANDLE h) { return TI_GetBSSIDList(h, nullptr); },
         -1,
         {},
         [](TI_HANDLE) {
             // The operation allocates the list and hands it over through the pointer. The
             // assertion ends the check here if none came, before the pointer is read.
             ASSERT_NE(list, nullptr);
             // The last byte of the 40000 shows that the answer was taken over in full and not
             // just its beginning.
             EXPECT_EQ(reinterpret_cast<uint8_t*>(list)[39999], RecordingTransport::AnswerByte(39999));
             // The list now belongs to the caller, who releases it with free.
             std::free(list);
         }},
        {4,
         "GetFullBSSIDList",
         true,
         [](TI_HANDLE h) { return TI_GetFullBSSIDList(h, &list); },
         {{0x22204C, Dir::SetGet, 40000, Bytes(40000, 0)}},
         0,
         0,
         [](TI_HANDLE h) { return TI_GetFullBSSIDList(h, nullptr); },
         -1,
         {},
         [](TI_HANDLE) {
             // The same contract as GetBSSIDList under another code. Here only the handing over is
             // checked, not the content.
             ASSERT_NE(list, nullptr);
             std::free(list);
         }},
        GetN(5, "GetCurrentAddress", 0x223838, FLAT(GetCurrentAddress), 6, kRefusesNull),
        Set32(6, "Set_222C08", 0x222C08, FLAT(Set_222C08)),
        GetN(7, "Get_222C04", 0x222C04, FLAT(Get_222C04), 4, kRefusesNull),
        GetN(8, "Get_222C0C", 0x222C0C, FLAT(Get_222C0C), 4, kRefusesNull),
        Set32(9, "Set_22280C", 0x22280C, FLAT(Set_22280C)),
        GetN(10, "Get_222808", 0x222808, FLAT(Get_222808), 4, kRefusesNull),
        GetN(11, "Get_222814", 0x222814, FLAT(Get_222814), 4, kRefusesNull),
        Set32(12, "Set_222408", 0x222408, FLAT(Set_222408)),
        GetN(13, "Get_222404", 0x222404, FLAT(Get_222404), 4, kRefusesNull),
        Set32(14, "SetBSSType", 0x222034, FLAT(SetBSSType)),
        GetN(15, "GetBSSType", 0x222030, FLAT(GetBSSType), 4, kRefusesNull),
        Set32(16, "Set_22242C", 0x22242C, FLAT(Set_22242C)),
        GetN(17, "Get_222424", 0x222424, FLAT(Get_222424), 4, kRefusesNull),
        Set32(18, "Set_223040", 0x223040, FLAT(Set_223040)),
        Set32(19, "Set_223048", 0x223048, FLAT(Set_223048)),
        Set32(20, "SetPeriodicWakeupTimeout", 0x22304C, FLAT(SetPeriodicWakeupTimeout)),
        SetN(21, "SetListeninterval", 0x223058, FLAT(SetListeninterval), 2, kPasses),
        GetN(22, "GetListeninterval", 0x22305C, FLAT(GetListeninterval), 2, kPasses),
        Set32(23, "SetBeaconFiltering", 0x223060, FLAT(SetBeaconFiltering)),
        GetN(24, "GetBeaconFiltering", 0x223064, FLAT(GetBeaconFiltering), 1, kPasses),
        Set32(25, "SetSleepOnNoUnicast", 0x223068, FLAT(SetSleepOnNoUnicast)),
        GetN(26, "GetSleepOnNoUnicast", 0x22306C, FLAT(GetSleepOnNoUnicast), 1, kPasses),
        Set32(27, "Set_222410", 0x222410, FLAT(Set_222410)),
        GetN(28, "Get_22240C", 0x22240C, FLAT(Get_22240C), 4, kRefusesNull),
        Set32(29, "Set_222418", 0x222418, FLAT(Set_222418)),
        GetN(30, "Get_222414", 0x222414, FLAT(Get_222414), 4, kRefusesNull),
        Set32(31, "Set_222420", 0x222420, FLAT(Set_222420)),
        GetN(32, "Get_22241C", 0x22241C, FLAT(Get_22241C), 4, kRefusesNull),
        {33,
         "SetSSID",
         true,
         [](TI_HANDLE h) { return TI_SetSSID(h, "home-net"); },
         {{0x222014, Dir::Set, 36, Padded(Cat(Le32(8), Bytes{'h', 'o', 'm', 'e', '-', 'n', 'e', 't'}), 36)}},
         0,
         0,
         [](TI_HANDLE h) { return TI_SetSSID(h, nullptr); }},
        GetN(34, "Get_222018", 0x222018, FLAT(Get_222018), 36, kRefusesNull),
        GetN(35, "GetSSID", 0x222010, FLAT(GetSSID), 36, kRefusesNull),
        GetN(36, "GetStatistics", 0x223810, FLAT(GetStatistics), 316, kRefusesNull),
        GetN(37, "GetTxStatistics", 0x223878, FLAT(GetTxStatistics), 464, kRefusesNull),
        SetSized(38, "Set_222810", 0x222810, FLAT(Set_222810)),
        GetSized(39, "Get_222804", 0x222804, FLAT(Get_222804)),
        GetN(40, "GetDriverVersion", 0x223844, FLAT(GetDriverVersion), 28, kRefusesNull),
        Set32(41, "Set_22243C", 0x22243C, FLAT(Set_22243C)),
        GetN(42, "Get_222438", 0x222438, FLAT(Get_222438), 4, kRefusesNull),
        // The answer's low byte 0xA0 is above 10: the word stays as the driver gave it.
        GetN(43, "Get_223864", 0x223864, FLAT(Get_223864), 4, kRefusesNull),
        Set32(44, "Set_222434", 0x222434, FLAT(Set_222434)),
        GetN(45, "Get_222430", 0x222430, FLAT(Get_222430), 4, kRefusesNull),
        Set8(46, "Set_223010", 0x223010, FLAT(Set_223010)),
        GetN(47, "Get_22300C", 0x22300C, FLAT(Get_22300C), 1, kRefusesNull),
        GetN(48, "GetTxPowerDbm", 0x22303C, FLAT(GetTxPowerDbm), 1, kRefusesNull),
        {49,
         "Query_222024",
         true,
         [](TI_HANDLE h) { return TI_Query_222024(h, AnyPtr{g_buf}, 3); },
         {{0x222024, Dir::SetGet, 16, Padded(Le32(3), 16)}},
         0,
         0,
         [](TI_HANDLE h) {
             // This operation answers -4 to a null buffer and to a count of 0. The two results and
             // the correction give -4 + -4 + 4 = -4, the value in refused. Adding 1, as the other
             // pairs do, would not fit.
             return TI_Query_222024(h, nullptr, 3) + TI_Query_222024(h, AnyPtr{g_buf}, 0) + 4;
         },
         -4,
         {},
         [](TI_HANDLE) { EXPECT_EQ(Word(g_buf), AnswerWord(4)); }},
        Set32(50, "Set_22202C", 0x22202C, FLAT(Set_22202C)),
        GetN(51, "Get_222028", 0x222028, FLAT(Get_222028), 4, kRefusesNull),
        GetN(52, "Get_223014", 0x223014, FLAT(Get_223014), 4, kRefusesNull),
        SetN(53, "SetAntennaDiversityParams", 0x223028, FLAT(SetAntennaDiversityParams), 5, kPasses),
        {54,
         "SetCCAThresholdParams",
         true,
         [](TI_HANDLE h) { return TI_SetCCAThresholdParams(h, ti_cca_threshold_t{3, 4}); },
         {{0x223050, Dir::Set, 4, {3, 0, 4, 0}}}},
        GetN(55, "GetCCAThresholdParams", 0x223054, FLAT(GetCCAThresholdParams), 4, kRefusesNull),
        GetN(56, "Get_222C30", 0x222C30, FLAT(Get_222C30), 1, kRefusesNull),
        GetN(57, "Get_222C34", 0x222C34, FLAT(Get_222C34), 1, kRefusesNull),
        Set8(58, "EnableDisable_802_11d", 0x222C38, FLAT(EnableDisable_802_11d)),
        Set8(59, "EnableDisable_802_11h", 0x222C3C, FLAT(EnableDisable_802_11h)),
        GetN(60, "Get_222C40", 0x222C40, FLAT(Get_222C40), 1, kRefusesNull),
        GetN(61, "Get_222C44", 0x222C44, FLAT(Get_222C44), 1, kRefusesNull),
        {62,
         "Set_countryIeFor2_4_Ghz",
         true,
         [ie](TI_HANDLE h) { return TI_Set_countryIeFor2_4_Ghz(h, ie); },
         {{0x222C4C, Dir::Set, 101, Input(101)}}},
        GetN(63, "Get_222C48", 0x222C48, FLAT(Get_222C48), 3, kRefusesNull),
        {64,
         "Set_countryIeFor5_Ghz",
         true,
         [ie](TI_HANDLE h) { return TI_Set_countryIeFor5_Ghz(h, ie); },
         {{0x222C54, Dir::Set, 101, Input(101)}}},
        GetN(65, "Get_222C50", 0x222C50, FLAT(Get_222C50), 3, kRefusesNull),
        Set32(66, "Set_minMaxDfsChannels", 0x222C58, FLAT(Set_minMaxDfsChannels)),
        GetN(67, "Get_minMaxDfsChannels", 0x222C5C, FLAT(Get_minMaxDfsChannels), 4, kRefusesNull),
        Const32(68, "Start", 0x22381C, FLAT(Start), 1),
        Const32(69, "Stop", 0x22381C, FLAT(Stop), 0),
        Const32(70, "Set_22384C", 0x22384C, OBJ(Set_22384C), 0, false),
        // Supplicant mode on: nothing reaches the driver (the start datagram finds no
        // daemon here and waits to be sent again).
        {71,
         "StartSM",
         true,
         FLAT(StartSM),
         {},
         0,
         0,
         nullptr,
         -1,
         {},
         [](TI_HANDLE h) { EXPECT_TRUE(Obj(h)->InSupplicantMode()); }},
        {72, "StopSM", true, FLAT(StopSM), {}, -1},
        GetN(73, "GetRSSI", 0x22302C, FLAT(GetRSSI), 4, kPasses),
        Command(74, "Disassociate", 0x22201C, FLAT(Disassociate)),
        Set32(75, "SetAuthenticationMode", 0x222040, FLAT(SetAuthenticationMode)),
        GetN(76, "GetAuthenticationMode", 0x22203C, FLAT(GetAuthenticationMode), 4, kRefusesNull),
        {77,
         "SetEAPType",
         true,
         [](TI_HANDLE h) { return TI_SetEAPType(h, -1); },
         {{0x223464, Dir::Set, 4, Le32(0xFFFFFFFF)}},
         0,
         0,
         [](TI_HANDLE h) { return TI_SetEAPType(h, 0); }},
        Set32(78, "Set_2234BC", 0x2234BC, FLAT(Set_2234BC)),
        GetN(79, "Get_2234B8", 0x2234B8, FLAT(Get_2234B8), 4, kPasses),
        {80,
         "SetEncryptionType",
         true,
         [](TI_HANDLE h) { return TI_SetEncryptionType(h, 2); },
         {{0x223410, Dir::Set, 4, Le32(4)}}},
        {81,
         "GetEncryptionType",
         true,
         [](TI_HANDLE h) { return TI_GetEncryptionType(h, AnyPtr{g_buf}); },
         {{0x22340C, Dir::Get, 4, {}}},
         0,
         0,
         [](TI_HANDLE h) { return TI_GetEncryptionType(h, nullptr); },
         -4,
         {{0, Le32(6)}},
         [](TI_HANDLE) { EXPECT_EQ(Word(g_buf), 3u); }},
        {82,
         "SetCredentials",
         true,
         [](TI_HANDLE h) { return TI_SetCredentials(h, "al", "pw"); },
         {{0x223468, Dir::Set, 3, Text("al")}, {0x22346C, Dir::Set, 3, Text("pw")}}},
        {83,
         "SetPSK",
         true,
         [](TI_HANDLE h) { return TI_SetPSK(h, "secret-pass"); },
         {{0x223460, Dir::Set, 12, Text("secret-pass")}},
         0,
         0,
         [](TI_HANDLE h) { return TI_SetPSK(h, ""); }},
        Set32(84, "SetKeyType", 0x223488, FLAT(SetKeyType)),
        {85,
         "Set_223470",
         false,
         [](TI_HANDLE h) { return Obj(h)->Set_223470(g_buf, 7); },
         {{0x223470, Dir::Set, 24, Cat(Le32(7), Input(20))}},
         0,
         0,
         [](TI_HANDLE h) { return Obj(h)->Set_223470(nullptr, 7); },
         -4},
        {86,
         "SetCertificateParameters",
         true,
         [](TI_HANDLE h) { return TI_SetCertificateParameters(h, "c.pem", 1, "k.pem"); },
         {{0x22349C, Dir::Set, 10, Cat(Le32(1), Text("c.pem"))}, {0x2234C0, Dir::Set, 6, Text("k.pem")}}},
        SetN(87, "AddWEPKey", 0x223404, FLAT(AddWEPKey), 44, kRefusesNull, true, -4),
        Set32(88, "Set_223408", 0x223408, FLAT(Set_223408)),
        SetRecord(89, "AddKey", 0x223434, OBJ(AddKey)),
        SetN(90, "RemoveKey", 0x223438, FLAT(RemoveKey), 14, kRefusesNull),
        Set32(91, "Set_223448", 0x223448, FLAT(Set_223448)),
        GetN(92, "Get_22344C", 0x22344C, FLAT(Get_22344C), 4, kRefusesNull),
        SetRecord(93, "SetPMKIDMap", 0x2234A4, OBJ(SetPMKIDMap)),
        {94,
         "GetAssociationInfo",
         false,
         [](TI_HANDLE h) { return Obj(h)->GetAssociationInfo(&assoc); },
         {{0x222020, Dir::SetGet, 10000, Bytes(10000, 0)}},
         0,
         0,
         [](TI_HANDLE h) { return Obj(h)->GetAssociationInfo(nullptr); },
         -1,
         {},
         [](TI_HANDLE) {
             // As with the lists, the operation allocates the 10000-byte block and leaves the
             // caller to free it.
             ASSERT_NE(assoc, nullptr);
             std::free(assoc);
         }},
        {95,
         "RegisterEvent",
         true,
         [](TI_HANDLE h) {
             // Filled again at every call, since a registration changes the record. The 9 must not
             // reach the driver: the request consists of 4, 0, the process id and twelve zero
             // bytes.
             event = ipc_event_params_t{4, 0, 0, 9, nullptr, nullptr, 0};
             return TI_RegisterEvent(h, &event);
         },
         {{0x22382C, Dir::SetGet, 24, Cat(Cat(Le32(4), Le32(0)), Cat(Le32(pid), Bytes(12, 0)))}},
         0,
         0,
         [](TI_HANDLE h) { return TI_RegisterEvent(h, nullptr); },
         -1,
         {},
         [pid](TI_HANDLE h) {
             // The handle comes from the second word of the driver's answer and is written back
             // into the caller's record, where UnRegisterEvent will look for it.
             EXPECT_EQ(event.event_handle, AnswerWord(4));
             EXPECT_EQ(event.process_id, pid);
             EXPECT_EQ(event.delivery_type, 0u);
             // Takes the registration back while the adapter is still open. The request this sends
             // does no harm to the counts, as they have already been compared and the record is
             // emptied next.
             TI_UnRegisterEvent(h, &event);
         }},
        {96,
         "UnRegisterEvent",
         true,
         [](TI_HANDLE h) {
             // No registration in this case produced the handle 0x55. It still has to be sent as
             // it stands, alone in a 4-byte set.
             event = ipc_event_params_t{4, 0x55, 0, 0, nullptr, nullptr, 0};
             return TI_UnRegisterEvent(h, &event);
         },
         {{0x223830, Dir::Set, 4, Le32(0x55)}},
         0,
         0,
         [](TI_HANDLE h) { return TI_UnRegisterEvent(h, nullptr); }},
        SetN(97, "Set_22385C", 0x22385C, FLAT(Set_22385C), 1, kPasses),
        SetGetN(98, "Query_223860", 0x223860, FLAT(Query_223860), 119, kPasses),
        {99,
         "GetPrimaryBSSIDInfo",
         true,
         [](TI_HANDLE h) {
             // The record's first word gives the block's length, so the case writes 40 over the
             // pattern. The answer then covers all 40 bytes, including this word.
             std::memcpy(g_buf, Le32(40).data(), 4);
             return TI_GetPrimaryBSSIDInfo(h, g_buf);
         },
         {{0x223888, Dir::SetGet, 40, Cat(Le32(40), Tail(Input(40), 4))}},
         0,
         40,
         [](TI_HANDLE h) { return TI_GetPrimaryBSSIDInfo(h, nullptr); }},
        SetN(100, "Set_22387C", 0x22387C, FLAT(Set_22387C), 12, kRefusesNull),
        SetGetN(101, "Query_223880", 0x223880, FLAT(Query_223880), 12, kPasses),
        Set32(102, "Set_223884", 0x223884, FLAT(Set_223884)),
        SetN(103, "StartScan", 0x224004, FLAT(StartScan), 460, kPasses),
        Command(104, "StopScan", 0x224008, FLAT(StopScan)),
        SetSized16(105, "SetScanPolicy", 0x22400C, FLAT(SetScanPolicy)),
        GetN(106, "Get_224010", 0x224010, FLAT(Get_224010), 2948, kPasses),
        GetN(107, "Get_224014", 0x224014, FLAT(Get_224014), 2948, kPasses),
        Command(108, "Command_22440C", 0x22440C, FLAT(Command_22440C)),
        Set32(109, "PollApPacketsFromAC", 0x224448, FLAT(PollApPacketsFromAC)),
        SetN(110, "SetQosParameters", 0x224408, FLAT(SetQosParameters), 28, kRefusesNull),
        SetGetN(111, "Query_22441C", 0x22441C, FLAT(Query_22441C), 24, kRefusesNull),
        GetN(112, "Get_224420", 0x224420, FLAT(Get_224420), 8, kPasses),
        SetN(113, "Set_224424", 0x224424, FLAT(Set_224424), 32, kPasses),
        SetGetN(114, "Query_224428", 0x224428, FLAT(Query_224428), 32, kPasses),
        SetN(115, "Set_22442C", 0x22442C, FLAT(Set_22442C), 8, kPasses),
        SetGetN(116, "Query_224430", 0x224430, FLAT(Query_224430), 12, kPasses),
        SetN(117, "Set_224434", 0x224434, FLAT(Set_224434), 12, kPasses),
        SetN(118, "Set_224438", 0x224438, FLAT(Set_224438), 12, kPasses),
        SetGetN(119, "Query_22443C", 0x22443C, FLAT(Query_22443C), 12, kPasses),
        SetGetN(120, "Query_224440", 0x224440, FLAT(Query_224440), 12, kPasses),
        GetN(121, "Get_22444C", 0x22444C, FLAT(Get_22444C), 20, kPasses),
        SetGetN(122, "Query_224444", 0x224444, OBJ(Query_224444), 20, kRefusesNull, false),
        {123,
         "ConfigTxClassifier",
         true,
         [](TI_HANDLE h) { return TI_ConfigTxClassifier(h, 12, g_buf); },
         {{0x224410, Dir::Set, 12, Input(12)}},
         0,
         0,
         [](TI_HANDLE h) {
             // The size comes first in this operation. A null buffer with a good size and a good
             // buffer with size 0 must both answer -1, which makes -1 + -1 + 1 = -1.
             return TI_ConfigTxClassifier(h, 12, nullptr) + TI_ConfigTxClassifier(h, 0, g_buf) + 1;
         }},
        SetN(124, "RemoveClassifierEntry", 0x224414, FLAT(RemoveClassifierEntry), 12, kRefusesNull),
        GetN(125, "Get_224418", 0x224418, FLAT(Get_224418), 8, kPasses),
        {126, "SetMode4x", true, [](TI_HANDLE h) { return TI_SetMode4x(h, 5); }, {}, 1},
        GetN(127, "Get_223840", 0x223840, FLAT(Get_223840), 4, kPasses),
        Set32(128, "Set_223034", 0x223034, FLAT(Set_223034)),
        GetN(129, "Get_223030", 0x223030, FLAT(Get_223030), 4, kPasses),
        Set32(130, "SetEncryptionTypeRaw", 0x223410, FLAT(SetEncryptionTypeRaw)),
        GetN(131, "GetEncryptionTypeRaw", 0x22340C, FLAT(GetEncryptionTypeRaw), 4, kRefusesNull),
        SetN(132, "Set_222048", 0x222048, FLAT(Set_222048), 32, kRefusesNull),
        GetN(133, "Get_222044", 0x222044, FLAT(Get_222044), 32, kRefusesNull),
        Set32(134, "Set_223418", 0x223418, FLAT(Set_223418)),
        GetN(135, "Get_223414", 0x223414, FLAT(Get_223414), 4, kRefusesNull),
        Set32(136, "Set_222824", 0x222824, OBJ(Set_222824), false),
        GetN(137, "Get_222820", 0x222820, OBJ(Get_222820), 4, kRefusesNull, false),
        Set32(138, "Set_22281C", 0x22281C, FLAT(Set_22281C)),
        GetN(139, "Get_222818", 0x222818, FLAT(Get_222818), 4, kRefusesNull),
        GetN(140, "Get_223818", 0x223818, FLAT(Get_223818), 4, kRefusesNull),
        {141,
         "Query_223820",
         true,
         [](TI_HANDLE h) { return TI_Query_223820(h, 9, &out_word); },
         {{0x223820, Dir::SetGet, 12, Cat(Cat(Le32(4), Le32(9)), Le32(0))}},
         0,
         0,
         [](TI_HANDLE h) { return TI_Query_223820(h, 9, nullptr); },
         -1,
         {},
         [](TI_HANDLE) { EXPECT_EQ(out_word, AnswerWord(8)); }},
        {142,
         "Set_223824",
         true,
         [](TI_HANDLE h) { return TI_Set_223824(h, 5, 6); },
         {{0x223824, Dir::Set, 12, Cat(Cat(Le32(4), Le32(5)), Le32(6))}}},
        Command(143, "Command_223814", 0x223814, FLAT(Command_223814)),
        // Afterwards this adapter has no request name: its requests answer -2.
        {144,
         "ResetRequestSocket",
         true,
         FLAT(ResetRequestSocket),
         {},
         0,
         0,
         nullptr,
         -1,
         {},
         [](TI_HANDLE h) { EXPECT_EQ(TI_Disassociate(h), kIpcNoInterface); }},
        GetSized(145, "Get_223C0C", 0x223C0C, FLAT(Get_223C0C)),
        Set32(146, "Set_223C2C", 0x223C2C, FLAT(Set_223C2C)),
        GetN(147, "Get_223C30", 0x223C30, FLAT(Get_223C30), 4, kRefusesNull),
        Set32(148, "Set_223C34", 0x223C34, FLAT(Set_223C34)),
        GetN(149, "Get_223C38", 0x223C38, FLAT(Get_223C38), 4, kRefusesNull),
        Set32(150, "Set_223C04", 0x223C04, FLAT(Set_223C04)),
        GetN(151, "Get_223C04", 0x223C04, FLAT(Get_223C04), 4, kRefusesNull),
        SetSized(152, "DisplayStats", 0x223C20, FLAT(DisplayStats)),
        Set32(153, "Set_2234AC", 0x2234AC, FLAT(Set_2234AC)),
        GetN(154, "Get_2234A8", 0x2234A8, OBJ(Get_2234A8), 4, kRefusesNull, false),
        Command(155, "Command_222C20", 0x222C20, FLAT(Command_222C20)),
        GetN(156, "Get_222C1C", 0x222C1C, FLAT(Get_222C1C), 4, kRefusesNull),
        GetN(157, "Get_222C18", 0x222C18, FLAT(Get_222C18), 17, kRefusesNull),
        GetN(158, "Get_22380C", 0x22380C, FLAT(Get_22380C), 8, kRefusesNull),
        Set32(159, "SetPowerMode", 0x223008, FLAT(SetPowerMode)),
        GetN(160, "GetPowerMode", 0x223004, FLAT(GetPowerMode), 4, kPasses),
        Command(161, "Command_22343C", 0x22343C, OBJ(Command_22343C), false),
        Command(162, "Command_223440", 0x223440, OBJ(Command_223440), false),
        SetSized(163, "SendEAPOLPacket", 0x223444, OBJ(SendEAPOLPacket), false),
        SetSized16(164, "Set_224804", 0x224804, FLAT(Set_224804)),
        GetN(165, "GetRoamStats", 0x224808, FLAT(GetRoamStats), 60, kPasses),
        SetN(166, "SetMulticastAddressFilter", 0x22388C, FLAT(SetMulticastAddressFilter), 12, kRefusesNull),
        SetN(167, "YRT_ReportRogueAPs", 0x223478, OBJ(YRT_ReportRogueAPs), 6, kPasses, false),
        SetN(168, "YRT_RogueAPDetected", 0x223474, OBJ(YRT_RogueAPDetected), 24, kPasses, false),
        SetN(169, "YRT_NotifyAuthSuccess", 0x2234A0, OBJ(YRT_NotifyAuthSuccess), 42, kPasses, false),
        {170,
         "YRT_HVDPRequest",
         false,
         [](TI_HANDLE h) {
             // With 1 and 4 in the first two words, the operation has to send 12 bytes: these
             // eight and pattern bytes 8 to 11. The length is worked out from the record, as the
             // call passes none.
             std::memcpy(g_buf, Cat(Le32(1), Le32(4)).data(), 8);
             return Obj(h)->YRT_HVDPRequest(g_buf);
         },
         {{0x22347C, Dir::Set, 12, Cat(Cat(Le32(1), Le32(4)), Tail(Input(12), 8))}},
         0,
         0,
         [](TI_HANDLE h) { return Obj(h)->YRT_HVDPRequest(nullptr); }},
        Set32(171, "YRT_HVDPResult", 0x223480, OBJ(YRT_HVDPResult), false),
        Set32(172, "YRT_SetConfiguration", 0x22348C, FLAT(YRT_SetConfiguration)),
        GetN(173, "YRT_GetConfiguration", 0x223490, FLAT(YRT_GetConfiguration), 4, kPasses),
        Set32(174, "YRT_SetNetworkEAP", 0x223494, FLAT(YRT_SetNetworkEAP)),
        GetN(175, "YRT_GetNetworkEAP", 0x223498, FLAT(YRT_GetNetworkEAP), 4, kPasses),
        Set32(176, "SetMeasurementEnableDisable", 0x224A04, FLAT(SetMeasurementEnableDisable)),
        Set32(177, "Set_224A08", 0x224A08, FLAT(Set_224A08)),
        Set32(178, "SetTSRSEnable", 0x224C04, FLAT(SetTSRSEnable)),
    };
    return c;
}

// Only a plain get uses the get number. A request that both sends and receives goes out as a set,
// and so does a command; the flags tell them apart.
unsigned long IoctlOf(Dir d) { return d == Dir::Get ? kIoctlGet : kIoctlSet; }
// The two bits are independent: a set-get carries both and a command carries neither.
uint32_t FlagsOf(Dir d) {
    switch (d) {
        case Dir::Set:
            return kIoctlFlagInput;
        case Dir::Get:
            return kIoctlFlagOutput;
        case Dir::SetGet:
            return kIoctlFlagInput | kIoctlFlagOutput;
        case Dir::Command:
            return 0;
    }
    // No named direction gets here. The function still needs a return value for the path after the
    // switch.
    return 0;
}

// Each case gets an adapter of its own, so state left by one operation, such as supplicant mode
// after StartSM or the missing request name after ResetRequestSocket, cannot reach the next.
class Operation : public ::testing::TestWithParam<OpCase> {
  protected:
    void SetUp() override {
        Driver().Reset();
        // The whole buffer is filled again, because the case before may have left a driver's
        // answer or a length word in it.
        for (size_t i = 0; i < sizeof(g_buf); ++i) g_buf[i] = InputByte(i);
        // The interface name given here is the one that every request block is expected to carry.
        h_ = TI_AdapterInit("tiwlan0");
        ASSERT_NE(h_, nullptr);
    }
    // Also runs when a fatal assertion has ended the test body early, so the adapter does not
    // outlive its case.
    void TearDown() override { TI_AdapterDeinit(h_); }
    TI_HANDLE h_ = nullptr;
};

// The order of the steps matters. Requests and answer bytes are examined first, while g_buf is as
// the call left it. The refusals come last, because they may write to g_buf: SetRecord's clears
// the first word, and a repeated call may fill in a length again.
TEST_P(Operation, ReachesTheDriverAsTheTableSays) {
    const OpCase& c = GetParam();
    // The table is indexed by the case's number, so a row that was moved or inserted shows up here
    // as a wrong name.
    EXPECT_STREQ(kTIOperations[c.no].name, c.name);
    EXPECT_EQ(kTIOperations[c.no].flat, c.flat);
    // Has to come before the call, which takes its answers from the script.
    Driver().Script(c.answers);

    EXPECT_EQ(c.call(h_), c.result);

    auto got = Driver().Requests();
    // Fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), c.requests.size());
    for (size_t i = 0; i < got.size(); ++i) {
        const Expected& want = c.requests[i];
        const RecordedRequest& r = got[i];
        // Tells which request a failure belongs to. This matters for SetCredentials and
        // SetCertificateParameters, which send two.
        SCOPED_TRACE("request " + std::to_string(i));
        EXPECT_EQ(r.block.code, want.code);
        EXPECT_EQ(r.number, IoctlOf(want.dir));
        EXPECT_EQ(r.block.flags, FlagsOf(want.dir));
        EXPECT_EQ(r.block.length, want.length);
        // Compares all 16 bytes, so the rest of the name field must be zero. Both strings are
        // built with an explicit length, as they would otherwise end at the first zero.
        EXPECT_EQ(std::string(r.block.name, 16), std::string("tiwlan0\0\0\0\0\0\0\0\0\0", 16));
        // Up to 4 bytes travel inside the block, longer data by address.
        EXPECT_EQ(r.had_buffer, want.length > 4);
        // In a plain get the buffer is there for the answer only, and what it held before is of no
        // interest.
        if (want.dir != Dir::Get) {
            EXPECT_EQ(r.input, want.input);
        }
    }
    // Fatal, so that a wrong answer is reported once at its first bad byte and not for each byte
    // of a long one.
    for (size_t i = 0; i < c.answer_bytes; ++i)
        ASSERT_EQ(g_buf[i], RecordingTransport::AnswerByte(i)) << "answer byte " << i;
    // The byte right behind the answer must still hold the input pattern. After a 6-byte get, for
    // example, g_buf[6] has to be 0x16.
    if (c.answer_bytes > 0) {
        EXPECT_EQ(g_buf[c.answer_bytes], InputByte(c.answer_bytes)) << "written past the answer";
    }
    // Placed before the reset, so requests made by a check are wiped from the record before the
    // test for silence below.
    if (c.check) c.check(h_);

    // What it refuses never reaches the driver; nor does anything through a null handle.
    Driver().Reset();
    // Any requests sent by the case's own call are already gone from the record, so whatever
    // appears now was sent by a call that should have been turned down.
    if (c.refuse) {
        EXPECT_EQ(c.refuse(h_), c.refused) << "refusal";
    }
    // Restricted to the TI_ functions, which can test the handle they are given. Calling a method
    // through a null object would be undefined behaviour.
    if (c.flat) {
        EXPECT_EQ(c.call(nullptr), -1) << "null handle";
    }
    // One look at the record covers both the refused arguments and the null handle.
    EXPECT_TRUE(Driver().Requests().empty());
}

// Every case becomes a test of its own, so one failing operation does not hide those after it.
INSTANTIATE_TEST_SUITE_P(AllOperations, Operation, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<OpCase>& i) {
                             // GoogleTest wants unique names made of letters, digits and
                             // underscores. The number makes them unique and gives, for example,
                             // 1_GetBSSID.
                             return std::to_string(i.param.no) + "_" + i.param.name;
                         });

// Equal counts together with each number standing at its own position leave no room for a missing
// or a doubled operation. An operation added to the table fails here until it has a case.
TEST(OperationTable, HasEveryOperationOnce) {
    auto cases = Cases();
    ASSERT_EQ(cases.size(), kTIOperationCount);
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(cases[i].no, static_cast<int>(i));
}

}  // namespace
