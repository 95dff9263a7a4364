/*
 * Turns configuration messages into settings for the supplicant. ConfigMessageHandler looks up the
 * leading 4-byte code in a table, checks that the payload is complete and runs the matching
 * setter, mainly on the single TIS_Manager. The setters stage values; SetSSID applies them to the
 * identity, the adapter and the network parameters and then restores the defaults, so it has to be
 * the last message of a round. The private-key password and the file names live outside the
 * manager, so they outlast that reset.
 */
#include "keysmith_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "CTI_WLAN_AdapterAPI.h"
#include "TI_OAL.h"
#include "crypto/dcfSHA1.h"
#include "keysmith_handover.h"
#include "supp_trace.h"
#include "vzstk_trace.h"
#include "wlan_platform.h"

namespace {

// Not owned here: no code below deletes it. Users load it once into a local and test that for
// null, so one call works with one supplicant throughout.
std::atomic<TISMgrSupplicant*> g_supplicant{nullptr};

// Process-wide data beside the manager.
std::mutex g_password_lock;
// Separate from the manager's password_, which SetDefaults clears after each SetSSID. This one
// stays until it is replaced or TerminateTIS_Manager clears it.
dcfSecureStringHolder g_pszPassword;  // guarded by g_password_lock
// Stored by SetSSID just before CreateIdentity, so a reader asking during that call gets the new
// value. validation_ itself is back at 0 once SetSSID ends.
std::atomic<bool> g_validation{false};
std::atomic<bool> g_initialised{false};
// Non-null while an instance is held, which keeps GetInstance and ReleaseInstance paired across
// repeated starts and stops.
TI_OAL* g_oal = nullptr;
// SetDefaults leaves both names in place and lowers certificate_flag_ instead, so an old name is
// not handed to an identity unless SetCertificate was called again in that round.
char g_certificate_store[kFileNameStore] = {};
char g_private_key_store[kFileNameStore] = {};

// Cuts the name to kFileNameStore - 1 bytes and zeroes the rest, so the store stays terminated and
// keeps no tail of a longer earlier name. Null gives an empty name.
void StoreName(char (&store)[kFileNameStore], const char* name) {
    const size_t n = name != nullptr ? strnlen(name, kFileNameStore - 1) : 0;
    std::memcpy(store, name != nullptr ? name : "", n);
    std::memset(store + n, 0, kFileNameStore - n);
}

void SetKeyPassword(const char* text) {
    std::lock_guard<std::mutex> guard(g_password_lock);
    g_pszPassword.Set(text);
}

// Gives null without a supplicant as well as for a supplicant that returns no adapter, so callers
// need one test.
CTI_WLAN_AdapterAPI* ServiceAdapter() {
    TISMgrSupplicant* s = g_supplicant.load();
    return s != nullptr ? s->Adapter() : nullptr;
}

// Value tables of the number setters: {received, stored}.
struct Mapping {
    uint32_t from;
    int32_t to;
};
constexpr Mapping kBSSTypes[] = {{0, 1}, {1, 2}};
// Received values may share a stored one: 3 and 4 both become 3, 6 and 7 both become 4. The value
// 2 is accepted and stores -1, while the unlisted 5 is refused and stores 0.
constexpr Mapping kAuthModes[] = {{0, 1}, {1, 2}, {2, -1}, {3, 3}, {4, 3}, {6, 4}, {7, 4}};
constexpr Mapping kEncryptions[] = {{0, 1}, {1, 0}, {4, 2}, {6, 3}};
constexpr Mapping kKeyTypes[] = {{0, 1}, {1, 2}};

// A refused value still overwrites the field. After SetEncryptionType(4) has stored 2,
// SetEncryptionType(5) returns -1 and leaves 0, not the earlier 2.
template <size_t N>
int Map(const Mapping (&table)[N], uint32_t value, int32_t refused, int32_t& field) {
    for (const Mapping& m : table) {
        if (m.from == value) {
            field = m.to;
            return 0;
        }
    }
    field = refused;
    return -1;
}

}  // namespace

// The atomic covers the pointer, not the object, so a supplicant must outlive the calls that have
// already loaded it.
void TISMgrSetSupplicant(TISMgrSupplicant* supplicant) { g_supplicant.store(supplicant); }

// ---- the manager ----

TIS_Manager::TIS_Manager() {
    // Set here because SetDefaults leaves yrt_flag_ alone: it has to carry over from one SetSSID
    // to the next.
    yrt_flag_ = false;
    driver_param_flag_ = false;
    SetDefaults();
}

TIS_Manager& TISManager() {
    static TIS_Manager manager;
    return manager;
}

const char* TIS_Manager::CertificateFile() const { return g_certificate_store; }
const char* TIS_Manager::PrivateKeyFile() const { return g_private_key_store; }

// Runs at construction and at the end of SetSSID, so a setting that is not sent again for the next
// network falls back to these values. The numbers are in the stored form: bss_type_ 2 is what a
// received 1 maps to.
void TIS_Manager::SetDefaults() {
    peap_list_ = nullptr;
    peap_count_ = 0;
    fast_list_ = nullptr;
    fast_count_ = 0;
    eap_flag_ = false;
    certificate_flag_ = false;
    driver_param_flag_ = false;
    bss_type_ = 2;
    auth_mode_ = 0;
    dot1x_ = 0;
    key_type_ = 1;
    encryption_ = 0;
    pass_phrase_.Set(nullptr);
    user_name_.Set(nullptr);
    password_.Set(nullptr);
    validation_ = 0;
    // Clears the present marks along with the keys. Unlike a plain memset, explicit_bzero is not
    // optimised away.
    explicit_bzero(wep_, sizeof(wep_));
    yrt_network_eap_ = 0;
    yrt_configuration_ = 0;
    driver_param_ = 0;
    eap_type_ = -1;
}

int TIS_Manager::SetBSSType(uint32_t value) { return Map(kBSSTypes, value, 0, bss_type_); }
int TIS_Manager::SetAuthenticationMode(uint32_t value) { return Map(kAuthModes, value, 0, auth_mode_); }
int TIS_Manager::SetEncryptionType(uint32_t value) { return Map(kEncryptions, value, 0, encryption_); }
int TIS_Manager::SetKeyType(uint32_t value) { return Map(kKeyTypes, value, 1, key_type_); }

// The flag goes up before the value is examined, so even a refused type sends the next SetSSID
// down its EAP branch, with eap_type_ as it was.
int TIS_Manager::SetEAPType(uint32_t value) {
    eap_flag_ = true;
    switch (static_cast<int32_t>(value)) {
        case 13:
            eap_type_ = 13;
            // Drops the inner list that an earlier type 25 may have left, since SetSSID passes the
            // list whatever the outer type is.
            peap_list_ = nullptr;
            peap_count_ = 0;
            return 0;
        case 6:
        case 26:
            // Accepted without touching eap_type_: the type set before, or the default -1, stays
            // in force.
            return 0;
        case 17:
            eap_type_ = 17;
            dot1x_ = 1;
            return 0;
        case 25:
            eap_type_ = 25;
            dot1x_ = 1;
            peap_list_ = kPeapInner;
            peap_count_ = 2;
            return 0;
        case 43:
            eap_type_ = 43;
            dot1x_ = 1;
            fast_list_ = kFastInner;
            fast_count_ = 1;
            return 0;
        default:
            SUPP_TRACE(WARNING, SERVICE, "SetEAPType:Set Unknown type\n");
            return -1;
    }
}

int TIS_Manager::SetUserName(const char* text) {
    user_name_.Set(text);
    return 0;
}

// One text serves two places: password_ for the next identity, and the private-key password, which
// outlasts SetSSID.
int TIS_Manager::SetPassword(const char* text) {
    password_.Set(text);
    // An empty password leaves no private-key password, so the fallback answers; an absent
    // one keeps it.
    if (text != nullptr) SetKeyPassword(*text != '\0' ? text : nullptr);
    return 0;
}

int TIS_Manager::SetPSK(const char* text) {
    pass_phrase_.Set(text);
    return 0;
}

int TIS_Manager::SetWEPKey(const wlan_wep_key_t& key) {
    // Masks off the top bit before the range check, so index 0x80000001 selects slot 1. The record
    // is copied whole, which keeps that bit in the stored key.
    const uint32_t slot = key.WEPKeyIndex & 0x7FFFFFFFu;
    if (slot >= kWepSlots) return -1;
    std::memcpy(&wep_[slot].key, &key, sizeof(key));
    wep_[slot].present = 1;
    return 0;
}

// Raising certificate_flag_ is what makes SetSSID pass both file names; a private key file set
// without a certificate stays in its store and is not passed on.
int TIS_Manager::SetCertificate(uint8_t flag, const char* file) {
    certificate_flag_ = true;
    StoreName(g_certificate_store, file);
    validation_ = flag;
    dot1x_ = 1;
    return 0;
}

int TIS_Manager::SetPrivateKeyFile(const char* file) {
    StoreName(g_private_key_store, file);
    return 0;
}

int TIS_Manager::SetYrtConfiguration(uint32_t value) {
    yrt_flag_ = true;
    yrt_configuration_ = value;
    return 0;
}

// Raises eap_flag_ too, because SetSSID forwards the staged values in its EAP branch.
// SetYrtConfiguration does not, so used alone it ends with SetSSID sending 0.
int TIS_Manager::SetYrtNetworkEAP(uint32_t value) {
    yrt_flag_ = true;
    eap_flag_ = true;
    yrt_network_eap_ = value;
    return 0;
}

int TIS_Manager::SetDriverParam(uint32_t value) {
    driver_param_flag_ = true;
    driver_param_ = value;
    return 0;
}

void TIS_Manager::ResetIdentity() {
    if (TISMgrSupplicant* s = g_supplicant.load()) s->ResetIdentity();
}

// Applies the staged settings in order: identity, adapter, network parameters, defaults. A null
// ssid returns before anything is touched, so the staged values are kept. Without a supplicant or
// adapter the matching steps are skipped, yet the values are still discarded and 0 is returned.
int TIS_Manager::SetSSID(const uint8_t* ssid, uint32_t length) {
    if (ssid == nullptr) return -1;
    TISMgrSupplicant* supplicant = g_supplicant.load();
    CTI_WLAN_AdapterAPI* adapter = ServiceAdapter();
    if (eap_flag_) {
        if (supplicant != nullptr) {
            // The request points to this stack array and to members that SetDefaults resets below,
            // so its pointers must not be used after SetSSID returns.
            const int32_t outer[1] = {eap_type_};
            TISMgrIdentityRequest request{};
            request.user_name = user_name_.Get();
            request.password = password_.Get();
            request.outer_types = outer;
            request.outer_count = 1;
            request.anonymous_identity = eap_type_ == 43 ? "anonymous" : nullptr;
            request.peap_types = peap_list_;
            request.peap_count = peap_count_;
            request.fast_types = fast_list_;
            request.fast_count = fast_count_;
            request.certificate_file = certificate_flag_ ? g_certificate_store : nullptr;
            request.private_key_file = certificate_flag_ ? g_private_key_store : nullptr;
            request.validate = validation_ != 0;
            supplicant->ResetIdentity();
            SUPP_TRACE(NORMAL, SERVICE, "CreateIdentity\n");
            g_validation.store(request.validate);
            supplicant->CreateIdentity(request);
        }
        if (yrt_flag_) {
            SUPP_TRACE(NORMAL, SERVICE, "SetSSID: send YRT configurations \n");
            if (adapter != nullptr) {
                // A configuration of 0 is not sent, while the network EAP value is sent even when
                // it is 0.
                if (yrt_configuration_ != 0) adapter->YRT_SetConfiguration(yrt_configuration_);
                adapter->YRT_SetNetworkEAP(yrt_network_eap_);
            }
        } else if (adapter != nullptr) {
            adapter->YRT_SetNetworkEAP(0);
        }
    } else {
        if (adapter != nullptr) adapter->YRT_SetNetworkEAP(0);
        // The flag may come from an earlier round that configured the adapter. That configuration
        // is set back to 0 once, then the flag drops so later rounds do not repeat it.
        if (yrt_flag_) {
            if (adapter != nullptr) adapter->YRT_SetConfiguration(0);
            yrt_flag_ = false;
        }
        ResetIdentity();
    }
    // Sent in each round, with 0 when no value was staged, so the value of the previous network
    // does not linger on the adapter.
    if (adapter != nullptr) adapter->Set_2234AC(driver_param_flag_ ? driver_param_ : 0);
    driver_param_ = 0;
    driver_param_flag_ = false;

    // The same limit as in PayloadFits: a length word of 40 needs just 32 bytes of payload, and 32
    // are used.
    const uint32_t ssid_length = std::min<uint32_t>(length, 32);
    if (supplicant != nullptr) {
        TISMgrNetworkParams params{bss_type_,          auth_mode_, dot1x_, key_type_,  encryption_,
                                   pass_phrase_.Get(), wep_,       ssid,   ssid_length};
        supplicant->SetNetworkInfo(params);
    }
    // Has to follow SetNetworkInfo, whose parameters point into pass_phrase_ and wep_.
    SetDefaults();
    return 0;
}

// ---- start and stop ----

bool TISMgrInitialised() { return g_initialised.load(); }

// Returns 1 when already started, otherwise the result of Initialize. Without a supplicant it
// lowers the stop flag and returns 0.
int InitTIS_Manager(const char* interface_name) {
    if (g_initialised) return 1;
    g_initialised = true;
    if (g_oal == nullptr) g_oal = TI_OAL::GetInstance();
    SUPP_TRACE(NORMAL, SERVICE, "InitTIS_Manager\n");
    VZSTK_SetTraceCallback(SuppTraceSink);
    VZSTK_SetTraceLevel(VZSTK_TRACE_DETAIL);
    TISMgrSupplicant* s = g_supplicant.load();
    if (s == nullptr) {
        SupplicantHandOver().g_bStopSupplicant.store(0);
        return 0;
    }
    s->ResetStateMachine();
    return s->Initialize(interface_name);
}

// The supplicant's thread ends before its adapter and the TI_OAL instance go. g_initialised drops
// last, so a start that arrives during the teardown still gets the "already started" answer.
void TerminateTIS_Manager() {
    SUPP_TRACE(NORMAL, SERVICE, "TerminateTIS_Manager\n");
    if (TISMgrSupplicant* s = g_supplicant.load()) {
        s->Terminate();  // sets the stop flag and waits for the supplicant thread to end
        s->ReleaseAdapter();
    } else {
        SupplicantHandOver().g_bStopSupplicant.store(1);
    }
    if (g_oal != nullptr) {
        TI_OAL::ReleaseInstance();
        g_oal = nullptr;
    }
    SetKeyPassword(nullptr);
    g_initialised = false;
}

// Reads under the lock so that a concurrent SetKeyPassword cannot change the text midway. The
// result says whether a password is set; it may still be empty, which TISMgrKeyPassword tests
// separately.
bool TISMgrCopyKeyPassword(dcfSecureStringHolder& out) {
    std::lock_guard<std::mutex> guard(g_password_lock);
    out.Set(g_pszPassword.Get());
    return g_pszPassword.Get() != nullptr;
}

bool TISMgrValidationSetting() { return g_validation.load(); }

namespace {

// The fallback key password from its settings file; false when the file is absent or not
// safely ours.
bool ReadKeyPasswordSetting(dcfSecureStringHolder& out) {
    const std::string path = wlan_path(kKeyPasswordSettingPath);
    struct stat st {};
    const int fd = wlan_open_regular(path.c_str(), O_NOFOLLOW, &st);
    // An absent file ends here without a message. A file of the wrong kind goes on with n at -1
    // and is reported below, as are a wrong owner or mode and a failed read.
    if (fd < 0 && fd != kWlanNotRegular) return false;
    char text[256];
    ssize_t n = -1;
    if (fd >= 0) {
        // No permission bit for group or others may be set: 0600 & 077 is 0 and passes, 0640 & 077
        // is 040 and is refused. One byte of the buffer is left for the terminator.
        if (st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) n = ::read(fd, text, sizeof(text) - 1);
        ::close(fd);
    }
    if (n < 0) {
        std::fprintf(stderr, "keysmith: %s is not a 0600 file of ours, not used\n", path.c_str());
        return false;
    }
    text[n] = '\0';
    // Keeps the first line only, so "abc\r\n" gives "abc". An empty file gives an empty password
    // and still counts as found.
    text[std::strcspn(text, "\r\n")] = '\0';
    out.Set(text);
    explicit_bzero(text, sizeof(text));
    return true;
}

}  // namespace

// Tries the password that was set, then the settings file, then kKeyPasswordDefault. An empty set
// password counts as none, but an empty settings file is an answer and keeps the default out.
void TISMgrKeyPassword(dcfSecureStringHolder& out) {
    if (TISMgrCopyKeyPassword(out) && out.GetLength() != 0) return;
    if (!ReadKeyPasswordSetting(out)) out.Set(kKeyPasswordDefault);
}

// The result must have room for the 20 bytes of a SHA-1 digest. It stays untouched on failure and
// nothing is returned, so a caller has to fill it beforehand to tell the cases apart.
void GetMyCertificate(uint8_t* result, const char* name) {
    if (result == nullptr || name == nullptr) return;
    std::string path = std::string("my/") + name;
    if (path.size() > 255) path.resize(255);
    bool not_regular = false;
    FILE* f = wlan_fopen_regular(path.c_str(), &not_regular);
    if (f == nullptr) {
        if (not_regular)
            std::printf("GetMyCertificate: %s is not a regular file, skipped\n", path.c_str());
        else
            std::printf("GetMyCertificate: Failed to open file '.cer'\n");
        return;
    }
    std::vector<uint8_t> bytes;
    // Each step runs only if the one before succeeded, and all paths meet at fclose. A short read
    // counts as failure, so part of a file is never hashed.
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size >= 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.resize(size_t(size));
        ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    }
    std::fclose(f);
    if (!ok) return;
    dcfSHA1Digest(result, bytes.data(), bytes.size());
    std::printf("GetMyCertificate: File hash: ");
    for (int i = 0; i < 20; ++i) std::printf("%x ", result[i]);
    std::printf("\n");
}

// ---- the dispatcher ----

namespace {

// How a code's payload is read.
enum class Payload {
    Number,       // 4 bytes at least
    Text,         // null, or bytes holding a NUL
    WepKey,       // 44 bytes at least
    Ssid,         // length word, then that many bytes (at most 32)
    Certificate,  // flag word, then text
    Start,        // text, required
    None,         // ignored
};

// The run function is called after PayloadFits has accepted the payload, which is why the table's
// functions read it without checking sizes.
struct Setter {
    uint32_t code;
    Payload payload;
    int (*run)(const uint8_t* payload, uint32_t size);
};

// Copies because a payload has no guaranteed alignment; the value is taken in the host's byte
// order.
uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
const char* Text(const uint8_t* p) { return reinterpret_cast<const char*>(p); }

constexpr Setter kSetters[] = {
    {kCfgSSID, Payload::Ssid,
     [](const uint8_t* p, uint32_t) { return TISManager().SetSSID(p + 4, Word(p)); }},
    {kCfgBSSType, Payload::Number,
     [](const uint8_t* p, uint32_t) { return TISManager().SetBSSType(Word(p)); }},
    {kCfgAuthenticationMode, Payload::Number,
     [](const uint8_t* p, uint32_t) { return TISManager().SetAuthenticationMode(Word(p)); }},
    {kCfgWEPKey, Payload::WepKey,
     [](const uint8_t* p, uint32_t) {
         wlan_wep_key_t key;
         std::memcpy(&key, p, sizeof(key));
         int rc = TISManager().SetWEPKey(key);
         // Wipes the stack copy of the key; the manager holds its own.
         explicit_bzero(&key, sizeof(key));
         return rc;
     }},
    {kCfgEncryption, Payload::Number,
     [](const uint8_t* p, uint32_t) { return TISManager().SetEncryptionType(Word(p)); }},
    {kCfgStart, Payload::Start,
     [](const uint8_t* p, uint32_t) { return InitTIS_Manager(Text(p)) == 1 ? 0 : 1; }},
    {kCfgStop, Payload::None,
     [](const uint8_t*, uint32_t) {
         TerminateTIS_Manager();
         return 0;
     }},
    {kCfgPassPhrase, Payload::Text, [](const uint8_t* p, uint32_t) { return TISManager().SetPSK(Text(p)); }},
    {kCfgEAPType, Payload::Number,
     [](const uint8_t* p, uint32_t) { return TISManager().SetEAPType(Word(p)); }},
    {kCfgUserName, Payload::Text,
     [](const uint8_t* p, uint32_t) { return TISManager().SetUserName(Text(p)); }},
    {kCfgPassword, Payload::Text,
     [](const uint8_t* p, uint32_t) {
         // SetPassword keeps the private-key password when the text is absent, so a message with
         // no payload is made to clear it here.
         if (p == nullptr || *p == '\0') SetKeyPassword(nullptr);
         return TISManager().SetPassword(Text(p));
     }},
    {kCfgPrivateKeyFile, Payload::Text,
     [](const uint8_t* p, uint32_t) { return p != nullptr ? TISManager().SetPrivateKeyFile(Text(p)) : -1; }},
    {kCfgKeyType, Payload::Number,
     [](const uint8_t* p, uint32_t) { return TISManager().SetKeyType(Word(p)); }},
    {kCfgYrtConfiguration, Payload::Number,
     [](const uint8_t* p, uint32_t) { return TISManager().SetYrtConfiguration(Word(p)); }},
    {kCfgYrtNetworkEAP, Payload::Number,
     [](const uint8_t* p, uint32_t) { return TISManager().SetYrtNetworkEAP(Word(p)); }},
    {kCfgCertificate, Payload::Certificate,
     [](const uint8_t* p, uint32_t) { return TISManager().SetCertificate(p[0], Text(p + 4)); }},
    {kCfgDriverParam, Payload::Number,
     [](const uint8_t* p, uint32_t) { return TISManager().SetDriverParam(Word(p)); }},
    {kCfgPrivateKeyFile2, Payload::Text,
     [](const uint8_t* p, uint32_t) { return p != nullptr ? TISManager().SetPrivateKeyFile(Text(p)) : -1; }},
};

bool HasNul(const uint8_t* p, uint32_t size) { return p != nullptr && std::memchr(p, '\0', size) != nullptr; }

// Whether the payload holds the whole record its setter reads.
bool PayloadFits(Payload kind, const uint8_t* p, uint32_t size) {
    switch (kind) {
        case Payload::Number:
            return p != nullptr && size >= 4;
        case Payload::WepKey:
            return p != nullptr && size >= sizeof(wlan_wep_key_t);
        case Payload::Ssid:
            // Testing size >= 4 first makes the length word readable and keeps size - 4 from
            // wrapping. A length word of 5 needs 9 bytes in all, one of 40 needs 36.
            return p != nullptr && size >= 4 && size - 4 >= std::min<uint32_t>(Word(p), 32);
        case Payload::Certificate:
            return p != nullptr && size > 4 && HasNul(p + 4, size - 4);
        case Payload::Start:
            return HasNul(p, size);
        case Payload::Text:
            return p == nullptr || HasNul(p, size);
        case Payload::None:
            return true;
    }
    return false;
}

}  // namespace

// Returns -1 for a malformed message, an unknown code or a payload that does not fit, otherwise
// the setter's result. A message of just 4 bytes has a null payload, which Text and None accept
// and the other kinds refuse.
int ConfigMessageHandler(const uint8_t* message, int length) {
    if (message == nullptr || length <= 0) return -1;
    if (length < 4) return -1;  // not even a code
    const uint32_t code = Word(message);
    const uint8_t* payload = length == 4 ? nullptr : message + 4;
    const uint32_t size = uint32_t(length) - 4;
    for (const Setter& s : kSetters) {
        if (s.code != code) continue;
        if (!PayloadFits(s.payload, payload, size)) return -1;
        return s.run(payload, size);
    }
    return -1;
}
