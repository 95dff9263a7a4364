#include "write_profile.h"

#include <errno.h>
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "cellard_ctx.h"
#include "cellard_powerMonitor.h"
#include "cellard_xml.h"
#include "wlan_log.h"
#include "wlan_strings.h"
#include "wlan_util.h"

namespace {

constexpr size_t kMaxSecret = 64;
constexpr size_t kPassPhraseHexBytes = 64;  // a Hex pass phrase is always 64 digits
constexpr size_t kPasswordMax = WLAN_PASSWORD_SIZE - 1;
constexpr size_t kPassPhraseMax = WLAN_PASSPHRASE_SIZE - 1;
// "%f" of the largest float needs 47 characters.
constexpr size_t kFloatText = 64;

// A text field as the reader takes it back: at most limit characters, terminated, whether
// or not the record's field was.
template <size_t N>
struct BoundedText {
    char text[N + 1];
    BoundedText(const char* field, size_t limit) {
        const size_t n = strnlen(field, limit < N ? limit : N);
        memcpy(text, field, n);
        text[n] = '\0';
    }
};

// Every write of a profile goes through here, so that one failure ends the profile.
struct Writer {
    FILE* file;
    cellard_ctx_t* ctx;
    bool ok = true;

    void put(const char* format, ...) {
        if (!ok) return;
        va_list args;
        va_start(args, format);
        ok = xml_vprintf(file, format, args) >= 0;
        va_end(args);
    }
    void secret(const void* bytes, size_t n, uint32_t seed, const char* tag) {
        assert_ctx_mutex_held(ctx);  // a Writer lives inside write_wlan_profile
        if (ok) ok = write_secret(ctx, file, bytes, n, seed, tag) == 0;
    }
};

const char* yes_no(bool b) { return b ? "Yes" : "No"; }

bool mode_in(int32_t mode, std::initializer_list<int32_t> modes) {
    for (int32_t m : modes)
        if (m == mode) return true;
    return false;
}

void write_wep_keys(Writer& w, const wlan_profile_t& p) {
    w.put("<wepKeyIndex> %d </wepKeyIndex>", p.wepKeyIndex);
    for (int i = 0; i < WLAN_NUM_WEP_KEYS; ++i) {
        const wlan_wep_key_t& k = p.WEPKey[i];
        // The record's place names it in the file: the reader fills record <WEPKeyIndex>.
        // An unused record (length 0) keeps its index and length, so that it reads back
        // unused instead of as a 40-bit key of zeros.
        w.put("<WEPKey>");
        w.put("<WEPKeyIndex> %d </WEPKeyIndex>", i);
        w.put("<WEPKeyLength> %d </WEPKeyLength>", int(k.WEPKeyLength));
        const size_t n = k.WEPKeyLength < WLAN_WEP_KEY_MATERIAL ? k.WEPKeyLength : WLAN_WEP_KEY_MATERIAL;
        if (n != 0) w.secret(k.WEPKeyMaterial, n, wep_key_seed(p.number, i), "WEPKeyMaterial");
        w.put("</WEPKey>");
    }
}

void write_credentials(Writer& w, const wlan_profile_t& p) {
    const BoundedText<WLAN_USERNAME_SIZE> user(p.UserName, WLAN_USERNAME_SIZE - 1);
    w.put("<UserName> %#s </UserName>", user.text);
    w.secret(p.Password, strnlen(p.Password, kPasswordMax), password_seed(p.number), "Password");
    if (p.security_mode == WLAN_SECURITY_PEAP)
        w.put("<checkPeapServerCert> %s </checkPeapServerCert>", yes_no(p.checkPeapServerCert != 0));
}

void write_certificate(Writer& w, const wlan_profile_t& p) {
    const BoundedText<WLAN_FILENAME_SIZE> cert(p.userCertFile, WLAN_FILENAME_SIZE - 1);
    const BoundedText<WLAN_FILENAME_SIZE> keys(p.privateKeys, WLAN_FILENAME_SIZE - 1);
    w.put("<userCertFile> %#s </userCertFile>", cert.text);
    w.put("<privateKeys> %#s </privateKeys>", keys.text);
    w.put("<certType> %s </certType>", ES_WlanCertificateTypeString(p.certType));
}

void write_security(Writer& w, const wlan_profile_t& p) {
    const int32_t mode = p.security_mode;
    w.put("<security_mode> %s </security_mode>", ES_WlanSecurityModeString(mode));
    if (mode_in(mode, {WLAN_SECURITY_OPEN_WEP, WLAN_SECURITY_SHARED_KEY, WLAN_SECURITY_AKM}))
        w.put("<staticKeyStyle> %s </staticKeyStyle>", ES_StaticKeyStyleString(p.staticKeyStyle));
    if (mode_in(mode, {WLAN_SECURITY_OPEN_WEP, WLAN_SECURITY_SHARED_KEY})) write_wep_keys(w, p);
    if (mode == WLAN_SECURITY_AKM) {
        const size_t n = p.staticKeyStyle == WLAN_KEY_STYLE_ASCII ? strnlen(p.passPhrase, kPassPhraseMax)
                                                                  : kPassPhraseHexBytes;
        w.secret(p.passPhrase, n, pass_phrase_seed(p.number), "passPhrase");
    }
    if (mode >= WLAN_SECURITY_QUIB && mode <= WLAN_SECURITY_PEAP) write_credentials(w, p);
    if (mode == WLAN_SECURITY_EAP_TLS) write_certificate(w, p);
}

void write_radio(Writer& w, const wlan_profile_t& p) {
    w.put("<band> %s </band>", ES_WlanBandString(p.band));
    w.put("<voicePsp> %s </voicePsp>", ES_WlanVoicePSPString(p.voicePsp));
    w.put("<tsrs> %s </tsrs>", ES_TsrsEnableString(p.tsrs));
    w.put("<antennaSelectA> %s </antennaSelectA>", ES_WlanAntennaString(p.antennaSelectA));
    w.put("<antennaSelectG> %s </antennaSelectG>", ES_WlanAntennaString(p.antennaSelectG));
    w.put("<scanMode> %s </scanMode>", ES_ScanBehaviorString(p.scanMode));
    w.put("<ccaThresholdA> %d </ccaThresholdA>", int(p.ccaThresholdA));
    w.put("<ccaThresholdG> %d </ccaThresholdG>", int(p.ccaThresholdG));
    w.put("<uMinimumPHYRate> %d </uMinimumPHYRate>", int(p.uMinimumPHYRate));
    char surplus[kFloatText];
    snprintf(surplus, sizeof(surplus), "%f", double(p.uSurplusBandwidthAllowance));
    w.put("<uSurplusBandwidthAllowance> %s </uSurplusBandwidthAllowance>", surplus);
    w.put("<exportCredentials> %s </exportCredentials>", yes_no(p.exportCredentials != 0));
}

// The directory part of path ("." when it has none).
std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename in the directory durable; a failure only loses that guarantee.
void sync_directory(const std::string& path) {
    const int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Writes the document into the open temporary file fd and makes it durable. Closes fd.
bool write_and_sync(int fd, cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    FILE* file = fdopen(fd, "w");
    if (file == nullptr) {
        close(fd);
        return false;
    }
    bool ok = write_wlan_document(file, ctx) == 0;
    ok = fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    return fclose(file) == 0 && ok;
}

}  // namespace

int write_secret(cellard_ctx_t* ctx, FILE* file, const void* bytes, size_t length, uint32_t seed,
                 const char* tag) {
    if (length > kMaxSecret) length = kMaxSecret;
    uint8_t copy[kMaxSecret];
    memcpy(copy, bytes, length);
    int result = -1;
    if (scramble(ctx, copy, length, seed) != 0) {
        WLAN_LOG(LOG_ERR, "Station MAC address unavailable: %s cannot be stored", tag);
    } else if (xml_printf(file, "<%s> ", tag) >= 0) {
        result = 0;
        for (size_t i = 0; i < length && result == 0; ++i)
            if (xml_printf(file, "%2.2X", unsigned(copy[i])) < 0) result = -1;
        if (result == 0 && xml_printf(file, " </%s>", tag) < 0) result = -1;
    }
    wlan::wipe(copy, sizeof(copy));
    return result;
}

int write_channels(FILE* file, const uint8_t* table, int n) {
    for (int i = 0; i < n; ++i)
        if (table[i] != 0 &&
            xml_printf(file, "<channel> %d/%d </channel>", i + 1, table[i] & WLAN_CHAN_POWER_MASK) < 0)
            return -1;
    return 0;
}

int write_wlan_profile(FILE* file, cellard_ctx_t* ctx, const wlan_profile_t* profile) {
    const wlan_profile_t& p = *profile;
    if (p.number < 0 || p.number >= CELLARD_NUM_PROFILES) return 0;
    Writer w{file, ctx};
    const BoundedText<WLAN_SSID_MAX> ssid(p.ssid, WLAN_SSID_MAX);
    w.put("<profile>");
    w.put("<number> %d </number>", p.number);
    w.put("<enabled> %s </enabled>", yes_no(p.enabled != 0));
    w.put("<ssid> %#s </ssid>", ssid.text);
    write_radio(w, p);
    write_security(w, p);
    w.put("<reg_domain24>");
    if (w.ok) w.ok = write_channels(file, p.reg_domain24, WLAN_NUM_CHANNELS_24) == 0;
    w.put("</reg_domain24>");
    w.put("<reg_domain5>");
    if (w.ok) w.ok = write_channels(file, p.reg_domain5, WLAN_NUM_CHANNELS_5) == 0;
    w.put("</reg_domain5>");
    w.put("</profile>");
    return w.ok ? 0 : -1;
}

int write_wlan_document(FILE* file, cellard_ctx_t* ctx) {
    xml_document_begin(file);
    if (xml_printf(file, "<wlancfg>") < 0) return -1;
    for (int i = 0; i < CELLARD_NUM_PROFILES; ++i)
        if (ctx->profile_configured[i] && write_wlan_profile(file, ctx, &ctx->pending_profile[i]) != 0)
            return -1;
    return xml_printf(file, "</wlancfg>") < 0 ? -1 : 0;
}

namespace {

constexpr size_t kTempSuffixLength = 6;  // what mkostemp puts in place of XXXXXX

bool temp_suffix(const char* s) {
    for (size_t i = 0; i < kTempSuffixLength; ++i)
        if (!isalnum(static_cast<unsigned char>(s[i]))) return false;
    return s[kTempSuffixLength] == '\0';
}

}  // namespace

// A 32-bit readdir() or stat() fails with EOVERFLOW on a directory offset or inode number
// beyond 32 bits, so every build uses the 64-bit ones.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "64-bit file offsets and inode numbers");

int remove_profile_temporaries(const cellard_ctx_t* ctx) REQUIRES(ctx->ctx_mutex) {
    const std::string path = config_file_path(ctx);
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return 0;
    int removed = 0;
    while (const dirent* e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0 || !temp_suffix(e->d_name + prefix.size()))
            continue;
        // Only a plain file of this daemon's user: the writer never leaves anything else.
        struct stat st;
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        if (unlinkat(dirfd(d), e->d_name, 0) == 0) ++removed;
    }
    closedir(d);
    if (removed > 0) WLAN_LOG(LOG_NOTICE, "Removed %d unfinished copies of %s", removed, path.c_str());
    return removed;
}

int write_wlan_configuration(cellard_ctx_t* ctx) {
    if (!ctx->write_wlancfg) return 0;
    const std::string path = config_file_path(ctx);
    std::string temp = path + ".XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        WLAN_LOG(LOG_ERR, "Unable to open cellard configuration file");
        return -1;
    }
    // The secrets are only scrambled: nobody but the daemon's user may read them.
    const bool owner_only = fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    if (!owner_only) close(fd);
    if (!owner_only || !write_and_sync(fd, ctx)) {
        WLAN_LOG(LOG_ERR, "Unable to write cellard configuration file %s; the old one stays", path.c_str());
        unlink(temp.c_str());
        return -1;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        WLAN_LOG(LOG_ERR, "Unable to replace cellard configuration file %s: %s", path.c_str(),
                 strerror(errno));
        unlink(temp.c_str());
        return -1;
    }
    sync_directory(path);
    return 0;
}
