#include "CTI_WLAN_AdapterAPI.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <vector>

namespace {

// A list the driver answers longer than the buffer is fetched again with the length it
// asks for; a driver that keeps asking for more gives up after this many rounds.
constexpr int kListAttempts = 4;

// A list is a 32-bit count and entries that each begin with their own 32-bit length. Zeroes
// what follows the last entry that lies wholly in the buffer, so that nothing of a cut
// entry is left to be read; the count stays as the driver gave it. Returns the bytes kept.
uint32_t ClearCutEntry(uint8_t* list, uint32_t size) {
    uint32_t claimed = 0;
    std::memcpy(&claimed, list, sizeof(claimed));
    uint32_t at = sizeof(claimed);
    for (uint32_t i = 0; i < claimed && size - at >= sizeof(uint32_t); ++i) {
        uint32_t length = 0;
        std::memcpy(&length, list + at, sizeof(length));
        if (length < sizeof(length) || length > size - at) break;
        at += length;
    }
    std::memset(list + at, 0, size - at);
    return at;
}

// One registry entry per registered interface name, newest first.
struct RegistryEntry {
    CTI_WLAN_AdapterAPI* adapter;
    std::string name;
    int references;
};

struct Registry {
    Registry() : section(TI_OSCreateCriticalSection()) {}
    ~Registry() { TI_OSDestroyCriticalSection(section); }
    TI_OSWrapCriticalSection* section;
    std::list<RegistryEntry> entries;
};

Registry& registry() {
    static Registry r;
    return r;
}

class SectionGuard {
  public:
    explicit SectionGuard(TI_OSWrapCriticalSection* s) : s_(s) { TI_OSEnterCriticalSection(s_); }
    ~SectionGuard() { TI_OSLeaveCriticalSection(s_); }
    SectionGuard(const SectionGuard&) = delete;
    SectionGuard& operator=(const SectionGuard&) = delete;

  private:
    TI_OSWrapCriticalSection* s_;
};

}  // namespace

int TI_ConfigurationStore::Query(const char*, uint32_t) { return 1; }

// ---- construction and the registry ----

CTI_WLAN_AdapterAPI::CTI_WLAN_AdapterAPI(const char* name)
    : oal_(TI_OAL::GetInstance()), store_(std::make_unique<TI_ConfigurationStore>()) {
    if (name == nullptr) return;
    const size_t n = std::strlen(name);
    name_ = std::make_unique<char[]>(n + 1);  // zeroed
    std::memcpy(name_.get(), name, n);
    request_.Open(name_.get());
}

CTI_WLAN_AdapterAPI::~CTI_WLAN_AdapterAPI() {
    request_.Close();
    store_.reset();
    TI_OAL::ReleaseInstance();
    oal_ = nullptr;
    name_.reset();
    supplicant_.reset();  // removes the client socket path
}

CTI_WLAN_AdapterAPI* CTI_WLAN_AdapterAPI::GetAdapter(const char* name, bool private_instance) {
    Registry& r = registry();
    SectionGuard guard(r.section);
    if (private_instance) return new CTI_WLAN_AdapterAPI(name);
    if (name == nullptr) return nullptr;
    for (RegistryEntry& e : r.entries) {
        if (e.name == name) {
            ++e.references;
            return e.adapter;
        }
    }
    r.entries.push_front(RegistryEntry{nullptr, name, 1});
    r.entries.front().adapter = new CTI_WLAN_AdapterAPI(name);
    return r.entries.front().adapter;
}

int CTI_WLAN_AdapterAPI::ReleaseAdapter(bool private_instance) {
    Registry& r = registry();
    SectionGuard guard(r.section);
    if (private_instance) {
        delete this;
        return 0;
    }
    for (auto it = r.entries.begin(); it != r.entries.end(); ++it) {
        if (it->adapter != this) continue;
        if (--it->references == 0) {
            r.entries.erase(it);
            delete this;
        }
        return 0;
    }
    // Not registered (also when the registry is empty): nobody else can hold it.
    delete this;
    return -1;
}

// ---- requests ----

int CTI_WLAN_AdapterAPI::SendRequest(uint32_t code, const void* in, uint32_t in_size, void* out,
                                     uint32_t out_size, uint32_t* bytes_returned) {
    if (supplicant_mode_ != 0 && TI_IsSupplicantCode(code)) {
        if (!supplicant_) return -1;
        return supplicant_->Send(code, in, in_size);
    }
    // Leaving the network ends what the supplicant daemon was asked to join.
    if (supplicant_ && code == TI_OperationRow(TI_Op::Disassociate).code) supplicant_->Withdraw();
    return request_.Request(code, in, in_size, out, out_size, bytes_returned);
}

bool CTI_WLAN_AdapterAPI::IsValidBuffer(const void* buffer, uint32_t size) {
    return buffer != nullptr && size != 0 && oal_->CheckMemory(buffer, size) == 0;
}

int CTI_WLAN_AdapterAPI::Run(TI_Op op, OpArgs args) {
    const TI_Operation& row = TI_OperationRow(op);
    void* buffer = row.kind == TI_OpKind::Set ? const_cast<void*>(args.in) : args.out;
    uint32_t size = 0;
    uint32_t word = 0;
    uint8_t byte = 0;
    switch (row.data) {
        case TI_OpData::Fixed:
            size = row.size;
            break;
        case TI_OpData::Sized:
            size = args.size;
            break;
        case TI_OpData::Sized16:
            size = args.size & 0xFFFF;
            break;
        case TI_OpData::Value32:
            word = args.value;
            buffer = &word;
            size = 4;
            break;
        case TI_OpData::Const32:
            word = row.size;
            buffer = &word;
            size = 4;
            break;
        case TI_OpData::Value8:
            byte = static_cast<uint8_t>(args.value);
            buffer = &byte;
            size = 1;
            break;
        case TI_OpData::LengthWord:
            // The record says how long it is; a missing record has nothing to say.
            if (buffer == nullptr) return -1;
            std::memcpy(&size, buffer, sizeof(size));
            break;
        case TI_OpData::None:
        case TI_OpData::Special:
            break;
    }
    if ((row.refuse == TI_OpRefuse::Null && buffer == nullptr) ||
        (row.refuse == TI_OpRefuse::NullOrEmpty && !IsValidBuffer(buffer, size)))
        return row.refused;

    int rc;
    switch (row.kind) {
        case TI_OpKind::Set:
            rc = SendRequest(row.code, buffer, size, nullptr, 0, nullptr);
            break;
        case TI_OpKind::Get:
            rc = SendRequest(row.code, nullptr, 0, buffer, size, nullptr);
            break;
        case TI_OpKind::SetGet:
            rc = SendRequest(row.code, buffer, size, buffer, size, nullptr);
            break;
        case TI_OpKind::Command:
            rc = SendRequest(row.code, nullptr, 0, nullptr, 0, nullptr);
            break;
        default:
            return -1;  // operations of other kinds build their own requests
    }
    // These results are read as an unsigned byte: -1 reads 255, still non-zero.
    return row.low_byte ? static_cast<uint8_t>(rc) : rc;
}

int CTI_WLAN_AdapterAPI::SendSet(TI_Op op, const void* data, uint32_t size) {
    return SendRequest(TI_OperationRow(op).code, data, size, nullptr, 0, nullptr);
}

int CTI_WLAN_AdapterAPI::RetrieveList(uint32_t code, uint8_t** buffer, uint32_t* size,
                                      uint32_t initial_size) {
    uint32_t answered = 0;
    return RetrieveList(code, buffer, size, initial_size, &answered);
}

int CTI_WLAN_AdapterAPI::RetrieveList(uint32_t code, uint8_t** buffer, uint32_t* size, uint32_t initial_size,
                                      uint32_t* answered, bool cut_at_limit) {
    if (buffer != nullptr) *buffer = nullptr;
    if (size != nullptr) *size = 0;
    *answered = 0;
    uint32_t current = initial_size;
    for (int attempt = 0; attempt < kListAttempts; ++attempt) {
        uint8_t* list = nullptr;
        if (current != 0) {
            list = static_cast<uint8_t*>(std::calloc(current, 1));
            if (list == nullptr) return -1;
        }
        uint32_t got = 0;
        if (SendRequest(code, list, current, list, current, &got) != 0) {
            std::free(list);
            return -1;
        }
        if (got >= current && cut_at_limit && current == kIpcMaxSetGet) {
            // No request can be larger: what the largest transfer holds is the answer,
            // whether the driver says it wanted more or filled the buffer to its end.
            got = ClearCutEntry(list, current);
        } else if (got > current) {
            // The answer did not fit: ask again with room (a cut list never with more
            // than one request can carry); a truncated answer is never handed out.
            std::free(list);
            current = cut_at_limit ? std::min(got, kIpcMaxSetGet) : got;
            continue;
        }
        if (got == 0 || list == nullptr || buffer == nullptr) {
            std::free(list);
            return -1;
        }
        *buffer = list;
        if (size != nullptr) *size = current;
        *answered = got;
        return 0;
    }
    return -1;
}

int CTI_WLAN_AdapterAPI::Set_223808(uint32_t value, const void* data, uint32_t* size) {
    if (size == nullptr || *size > kIpcMaxSetGet) return -1;
    std::vector<uint8_t> msg;
    try {
        msg.assign(sizeof(value) + *size, 0);
    } catch (const std::bad_alloc&) {
        return -6;
    }
    std::memcpy(msg.data(), &value, sizeof(value));
    if (*size != 0 && data != nullptr) std::memcpy(msg.data() + sizeof(value), data, *size);
    return SendRequest(kTIValueDataCode, msg.data(), static_cast<uint32_t>(msg.size()), nullptr, 0, nullptr);
}

// ---- supplicant mode ----

int CTI_WLAN_AdapterAPI::StartSM() {
    supplicant_mode_ = 1;
    if (supplicant_) return -1;
    supplicant_ = std::make_unique<TI_IPC_Supplicant>(name_.get());
    return 0;
}

int CTI_WLAN_AdapterAPI::StopSM() {
    if (supplicant_mode_ == 0 || !supplicant_) return -1;
    supplicant_.reset();
    supplicant_mode_ = 0;
    return 0;
}
