// The operations of the adapter. The plain ones run from their row of the operation
// table; those below them build their own payloads.
#include <string.h>

#include "wlan_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_OperationTable.h"

// ---- plain operations ----

namespace {

constexpr bool IsSized(const TI_Operation& row) {
    return row.data == TI_OpData::Sized || row.data == TI_OpData::Sized16;
}

// Whether a plain operation's parameters are what its row reads: an integer for a value or
// a caller's size, one buffer for the data kinds that carry the caller's bytes, constant
// exactly when the request only sends them.
template <typename... Args>
constexpr bool SignatureFits(const TI_Operation& row) {
    constexpr int pointers = (0 + ... + int(std::is_pointer_v<Args>));
    constexpr int integers = (0 + ... + int(std::is_integral_v<Args>));
    constexpr bool all_const =
        (true && ... && (!std::is_pointer_v<Args> || std::is_const_v<std::remove_pointer_t<Args>>));
    constexpr bool none_const =
        (true && ... && (!std::is_pointer_v<Args> || !std::is_const_v<std::remove_pointer_t<Args>>));
    if (pointers + integers != int(sizeof...(Args))) return false;
    const bool takes_value = row.data == TI_OpData::Value32 || row.data == TI_OpData::Value8;
    const bool takes_buffer =
        row.data == TI_OpData::Fixed || row.data == TI_OpData::LengthWord || IsSized(row);
    if (integers != int(takes_value || IsSized(row)) || pointers != int(takes_buffer)) return false;
    switch (row.kind) {
        case TI_OpKind::Set:
            return all_const;
        case TI_OpKind::Get:
        case TI_OpKind::SetGet:
            return none_const;
        case TI_OpKind::Command:
            return row.data == TI_OpData::None;
        default:
            return false;  // no plain operation
    }
}

}  // namespace

template <TI_Op op, typename... Args>
int CTI_WLAN_AdapterAPI::RunPlain(Args... args) {
    constexpr const TI_Operation& row = TI_OperationRow(op);
    static_assert(SignatureFits<Args...>(row), "the operation's parameters do not fit its table row");
    OpArgs run;
    [[maybe_unused]] auto take = [&run](auto arg) {
        using T = decltype(arg);
        if constexpr (std::is_pointer_v<T> && std::is_const_v<std::remove_pointer_t<T>>)
            run.in = arg;
        else if constexpr (std::is_pointer_v<T>)
            run.out = arg;
        else if constexpr (IsSized(TI_OperationRow(op)))
            run.size = arg;
        else
            run.value = arg;
    };
    (take(args), ...);
    return Run(op, run);
}

#define TI_PLAIN_BODY_plain(name, params, args) \
    int CTI_WLAN_AdapterAPI::name params { return RunPlain<TI_Op::name> args; }
#define TI_PLAIN_BODY_own(name, params, args)
#define TI_PLAIN_OPERATION(no, name, flat, body, code, kind, data, size, refuse, refused, low_byte, params, \
                           args)                                                                            \
    TI_PLAIN_BODY_##body(name, params, args)
TI_DRIVER_OPERATIONS(TI_PLAIN_OPERATION)
#undef TI_PLAIN_OPERATION
#undef TI_PLAIN_BODY_own
#undef TI_PLAIN_BODY_plain

// ---- operations with payloads of their own ----

namespace {

constexpr uint32_t kApiVersion = 0x00400002;
constexpr uint32_t kSsidMax = 32;
constexpr uint32_t kParameterRecordWord = 4;  // first word of the 0x223820/0x223824 records

// The SSID record of the driver.
struct ssid_record_t {
    uint32_t length;  // 0 to 32
    uint8_t ssid[kSsidMax];
};
static_assert(sizeof(ssid_record_t) == 36);

struct parameter_record_t {
    uint32_t word0;  // always 4
    uint32_t first;
    uint32_t second;
};
static_assert(sizeof(parameter_record_t) == 12);

// Encryption types of the connection manager and the driver's values for them.
struct EncryptionMapping {
    uint32_t type;
    uint32_t driver;
};
constexpr EncryptionMapping kEncryption[] = {{0, 1}, {1, 0}, {2, 4}, {3, 6}};
constexpr uint32_t kEncryptionDefault = 1;

// Folding of the 0x223864 answer's low byte; a byte above 10 leaves the word alone.
constexpr uint8_t kFold223864[] = {0, 1, 2, 3, 4, 4, 5, 4, 0, 4, 4};

}  // namespace

int CTI_WLAN_AdapterAPI::GetApiVersion(uint32_t* version) {
    if (version == nullptr) return -1;
    *version = kApiVersion;
    return 0;
}

int CTI_WLAN_AdapterAPI::GetBSSIDList(ti_bssid_list_t** list) {
    uint32_t answered = 0;
    return GetBSSIDList(list, &answered);
}

int CTI_WLAN_AdapterAPI::GetBSSIDList(ti_bssid_list_t** list, uint32_t* answered) {
    if (list == nullptr || answered == nullptr) return -1;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    const TI_Operation& row = TI_OperationRow(TI_Op::GetBSSIDList);
    int rc = RetrieveList(row.code, &buffer, &size, row.size, answered, true);
    *list = reinterpret_cast<ti_bssid_list_t*>(buffer);
    return rc;
}

int CTI_WLAN_AdapterAPI::GetFullBSSIDList(ti_bssid_list_t** list) {
    if (list == nullptr) return -1;
    uint8_t* buffer = nullptr;
    uint32_t size = 0;
    uint32_t answered = 0;
    const TI_Operation& row = TI_OperationRow(TI_Op::GetFullBSSIDList);
    int rc = RetrieveList(row.code, &buffer, &size, row.size, &answered, true);
    *list = reinterpret_cast<ti_bssid_list_t*>(buffer);
    return rc;
}

int CTI_WLAN_AdapterAPI::GetAssociationInfo(uint8_t** info) {
    uint32_t answered = 0;
    return GetAssociationInfo(info, &answered);
}

int CTI_WLAN_AdapterAPI::GetAssociationInfo(uint8_t** info, uint32_t* answered) {
    // The fixed part of the association information the supplicant reads.
    constexpr uint32_t kMinimum = 44;
    if (info == nullptr || answered == nullptr) return -1;
    uint32_t size = 0;
    const TI_Operation& row = TI_OperationRow(TI_Op::GetAssociationInfo);
    int rc = RetrieveList(row.code, info, &size, row.size, answered);
    if (rc == 0 && *answered < kMinimum) {
        std::free(*info);
        *info = nullptr;
        *answered = 0;
        return -1;
    }
    return rc;
}

int CTI_WLAN_AdapterAPI::SetSSID(const char* ssid) {
    if (ssid == nullptr || !store_) return -1;
    ssid_record_t rec{};
    rec.length = static_cast<uint32_t>(strnlen(ssid, kSsidMax));
    std::memcpy(rec.ssid, ssid, rec.length);
    return SendSet(TI_Op::SetSSID, &rec, sizeof(rec));
}

int CTI_WLAN_AdapterAPI::Get_223864(uint32_t* buffer) {
    if (buffer == nullptr) return -1;
    *buffer = 0;
    int rc =
        SendRequest(TI_OperationRow(TI_Op::Get_223864).code, nullptr, 0, buffer, sizeof(*buffer), nullptr);
    const uint32_t low = *buffer & 0xFF;
    if (low < sizeof(kFold223864)) *buffer = kFold223864[low];
    return rc;
}

int CTI_WLAN_AdapterAPI::Query_222024(uint32_t* buffer, uint32_t count) {
    const TI_Operation& row = TI_OperationRow(TI_Op::Query_222024);
    if (count > (kIpcMaxSetGet - sizeof(uint32_t)) / sizeof(uint32_t)) return row.refused;
    const uint32_t bytes = count * static_cast<uint32_t>(sizeof(uint32_t));
    if (!IsValidBuffer(buffer, bytes)) return row.refused;
    wlan::WipedBuffer work;
    if (!work.allocate(bytes + sizeof(uint32_t))) return -6;
    std::memcpy(work.data(), &count, sizeof(count));
    uint32_t answered = 0;
    int rc = SendRequest(row.code, work.data(), work.size(), work.data(), work.size(), &answered);
    if (rc != 0) return rc;
    if (answered == 0) return -1;
    std::memcpy(buffer, work.data() + sizeof(uint32_t), bytes);
    return 0;
}

int CTI_WLAN_AdapterAPI::SetCCAThresholdParams(ti_cca_threshold_t threshold) {
    return SendSet(TI_Op::SetCCAThresholdParams, &threshold, sizeof(threshold));
}

int CTI_WLAN_AdapterAPI::Set_countryIeFor2_4_Ghz(ti_country_ie_t element) {
    return SendSet(TI_Op::Set_countryIeFor2_4_Ghz, &element, sizeof(element));
}

int CTI_WLAN_AdapterAPI::Set_countryIeFor5_Ghz(ti_country_ie_t element) {
    return SendSet(TI_Op::Set_countryIeFor5_Ghz, &element, sizeof(element));
}

int CTI_WLAN_AdapterAPI::SetEAPType(int32_t value) {
    if (value == 0) return -1;
    const uint32_t word = static_cast<uint32_t>(value);  // -1 (no EAP method) goes as 0xFFFFFFFF
    return SendSet(TI_Op::SetEAPType, &word, sizeof(word));
}

int CTI_WLAN_AdapterAPI::SetEncryptionType(uint32_t value) {
    uint32_t word = kEncryptionDefault;
    for (const EncryptionMapping& m : kEncryption)
        if (m.type == value) word = m.driver;
    return SendSet(TI_Op::SetEncryptionType, &word, sizeof(word));
}

int CTI_WLAN_AdapterAPI::GetEncryptionType(uint32_t* buffer) {
    const TI_Operation& row = TI_OperationRow(TI_Op::GetEncryptionType);
    if (!IsValidBuffer(buffer, sizeof(*buffer))) return row.refused;
    uint32_t driver = 0;
    int rc = SendRequest(row.code, nullptr, 0, &driver, sizeof(driver), nullptr);
    if (rc != 0) return rc;
    for (const EncryptionMapping& m : kEncryption) {
        if (m.driver == driver) {
            *buffer = m.type;
            return 0;
        }
    }
    return -1;
}

// A text goes with its NUL; a null text sends the code alone.
int CTI_WLAN_AdapterAPI::SendText(uint32_t code, const char* text) {
    if (text == nullptr) return SendRequest(code, nullptr, 0, nullptr, 0, nullptr);
    return SendRequest(code, text, static_cast<uint32_t>(std::strlen(text) + 1), nullptr, 0, nullptr);
}

int CTI_WLAN_AdapterAPI::SetCredentials(const char* user_name, const char* password) {
    // Two independent steps; an empty text sends nothing. The result is the last
    // request's, unless the first one failed: a lost user name is not a success.
    int rc = -1;
    bool first_failed = false;
    if (user_name == nullptr || *user_name != '\0') {
        rc = SendText(TI_OperationRow(TI_Op::SetCredentials).code, user_name);
        first_failed = rc != 0;
    }
    if (password == nullptr || *password != '\0') {
        const int last = SendText(kTIPasswordCode, password);
        if (!first_failed) rc = last;
    }
    return rc;
}

int CTI_WLAN_AdapterAPI::SetPSK(const char* pass_phrase) {
    if (pass_phrase != nullptr && *pass_phrase == '\0') return -1;
    return SendText(TI_OperationRow(TI_Op::SetPSK).code, pass_phrase);
}

int CTI_WLAN_AdapterAPI::Set_223470(const void* buffer, uint32_t value) {
    constexpr uint32_t kDataBytes = 20;
    const TI_Operation& row = TI_OperationRow(TI_Op::Set_223470);
    if (!IsValidBuffer(buffer, kDataBytes)) return row.refused;
    wlan::WipedBuffer msg;
    if (!msg.allocate(row.size)) return -6;
    std::memcpy(msg.data(), &value, sizeof(value));
    std::memcpy(msg.data() + sizeof(value), buffer, kDataBytes);
    return SendSet(TI_Op::Set_223470, msg.data(), msg.size());
}

int CTI_WLAN_AdapterAPI::SetCertificateParameters(const char* cert_file, uint32_t flag,
                                                  const char* key_file) {
    int first = 0;
    if (cert_file != nullptr) {
        // u32 flag, then the certificate file name with its NUL.
        const size_t n = std::strlen(cert_file) + 1;
        wlan::WipedBuffer rec;
        if (n > kIpcMaxSetGet || !rec.allocate(sizeof(flag) + n)) return -6;
        std::memcpy(rec.data(), &flag, sizeof(flag));
        std::memcpy(rec.data() + sizeof(flag), cert_file, n);
        first = SendSet(TI_Op::SetCertificateParameters, rec.data(), rec.size());
    }
    // The private-key file name is always sent; an empty name as its NUL alone. A failed
    // certificate request stays the result even when the key-file name went through.
    const int last = SendText(kTIKeyFileCode, key_file);
    return first != 0 ? first : last;
}

int CTI_WLAN_AdapterAPI::RegisterEvent(ipc_event_params_t* params) {
    if (params == nullptr) return -1;
    return request_.RegisterEvent(params);
}

int CTI_WLAN_AdapterAPI::UnRegisterEvent(ipc_event_params_t* params) {
    if (params == nullptr) return -1;
    return request_.UnRegisterEvent(params);
}

int CTI_WLAN_AdapterAPI::SetMode4x(uint32_t value) { return store_->Query("Mode4x", value); }

int CTI_WLAN_AdapterAPI::Query_223820(uint32_t value, uint32_t* result) {
    if (result == nullptr) return -1;
    parameter_record_t rec{kParameterRecordWord, value, 0};
    const uint32_t code = TI_OperationRow(TI_Op::Query_223820).code;
    int rc = SendRequest(code, &rec, sizeof(rec), &rec, sizeof(rec), nullptr);
    *result = rc == 0 ? rec.second : 0;
    return rc;
}

int CTI_WLAN_AdapterAPI::Set_223824(uint32_t first, uint32_t second) {
    parameter_record_t rec{kParameterRecordWord, first, second};
    return SendSet(TI_Op::Set_223824, &rec, sizeof(rec));
}

int CTI_WLAN_AdapterAPI::ResetRequestSocket() {
    // The new socket becomes the process's request socket and is closed at once; this
    // adapter's requests answer -2 from now on.
    const bool opened = ipc_Transport().OpenRequestSocket();
    request_.Close();
    return opened ? 0 : -1;
}

int CTI_WLAN_AdapterAPI::YRT_HVDPRequest(const void* buffer) {
    constexpr uint32_t kHeader = 8;  // u32 first word, u32 length of the data
    if (buffer == nullptr) return -1;
    uint32_t length = 0;
    std::memcpy(&length, static_cast<const uint8_t*>(buffer) + sizeof(uint32_t), sizeof(length));
    if (length > UINT32_MAX - kHeader) return -1;
    return SendSet(TI_Op::YRT_HVDPRequest, buffer, kHeader + length);
}
