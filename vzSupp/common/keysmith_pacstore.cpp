#include "keysmith_pacstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "wlan_platform.h"

namespace {

enum : uint16_t {
    kRecordType = 1,
    kFieldIdentity = 1,
    kFieldAid = 2,
    kFieldPac = 3,
    kFieldExpiration = 4,
    kFieldResult = 5,
    kFieldAttempts = 6,
};
constexpr size_t kTlvHeader = 4;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
int32_t Le32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}
void PutLe16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
}
void PutTlv(std::string& out, uint16_t type, const void* value, uint16_t length) {
    PutLe16(out, type);
    PutLe16(out, length);
    out.append(static_cast<const char*>(value), length);
}
void PutNumber(std::string& out, uint16_t type, int32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(uint32_t(v) >> 8), uint8_t(uint32_t(v) >> 16),
                          uint8_t(uint32_t(v) >> 24)};
    PutTlv(out, type, b, sizeof(b));
}

// Two identities are the same when both are absent or both have the same text.
bool SameIdentity(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

// One record, or nothing when it cannot be written in a 16-bit length.
bool AppendRecord(std::string& image, const PACDATA& pac) {
    const char* id = pac.pszIdentity.Get();
    const size_t id_len = id != nullptr ? std::strlen(id) : 0;
    const size_t fields = (id != nullptr ? kTlvHeader + id_len : 0) + 2 * kTlvHeader + pac.pA_ID.Length() +
                          pac.pPAC.Length() + 3 * (kTlvHeader + 4);
    if (fields > 0xFFFF) return false;
    // Room for the whole record first: a growing string would leave copies of the PAC behind
    // in the memory it gives back.
    image.reserve(image.size() + kTlvHeader + fields);
    PutLe16(image, kRecordType);
    PutLe16(image, uint16_t(fields));
    if (id != nullptr) PutTlv(image, kFieldIdentity, id, uint16_t(id_len));
    PutTlv(image, kFieldAid, pac.pA_ID.Data(), uint16_t(pac.pA_ID.Length()));
    PutTlv(image, kFieldPac, pac.pPAC.Data(), uint16_t(pac.pPAC.Length()));
    PutNumber(image, kFieldExpiration, pac.tExpiration);
    PutNumber(image, kFieldResult, pac.nAuthResult);
    PutNumber(image, kFieldAttempts, pac.nIncompleteAttempts);
    return true;
}

// Wipes the image (it holds the PACs) when it goes.
struct WipedImage {
    std::string bytes;
    ~WipedImage() { explicit_bzero(bytes.data(), bytes.size()); }
};

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

std::string PacStore::Path() const { return path_.empty() ? wlan_path(kPacFilePath) : path_; }

PACDATA* PacStore::FindInQueue(const char* identity, const SuppBuffer& a_id) {
    if (queue_.empty() && ReadFile() != 0) return nullptr;
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        PACDATA& p = **it;
        const char* stored = p.pszIdentity.Get();
        if (p.pPAC.Empty() || !(p.pA_ID == a_id)) continue;
        if (stored != nullptr && (identity == nullptr || std::strcmp(stored, identity) != 0)) continue;
        if (it != queue_.begin()) {
            queue_.splice(queue_.begin(), queue_, it);
            changed_ = true;
        }
        return &p;
    }
    return nullptr;
}

PACDATA* PacStore::FindCachedPac(const char* identity, const SuppBuffer& a_id) {
    PACDATA* found = FindInQueue(identity, a_id);
    if (changed_) WriteFile();
    return found;
}

void PacStore::CachePac(const char* identity, const SuppBuffer& a_id, const SuppBuffer& pac,
                        int32_t expiration) {
    if (const PACDATA* old = FindInQueue(identity, a_id)) {
        // Copy the key first: deleting frees the element it lives in.
        dcfStringHolder old_identity(old->pszIdentity.Get());
        SuppBuffer old_aid(old->pA_ID.Data(), old->pA_ID.Length());
        Delete(old_identity.Get(), old_aid);
    }
    std::unique_ptr<PACDATA> p(new (std::nothrow) PACDATA);
    if (p) {
        try {
            p->pszIdentity.Set(identity);
            p->pA_ID.Make(a_id.Data(), a_id.Length());
            p->pPAC.Make(pac.Data(), pac.Length());
            p->tExpiration = expiration;
            Insert(std::move(p), true);
        } catch (...) {
            // Out of memory: the store stays without this PAC.
        }
    }
    if (changed_) WriteFile();
}

void PacStore::FreePacData(const PACDATA* pac) {
    if (pac == nullptr) return;
    dcfStringHolder identity(pac->pszIdentity.Get());
    SuppBuffer a_id(pac->pA_ID.Data(), pac->pA_ID.Length());
    Delete(identity.Get(), a_id);
    if (changed_) WriteFile();
}

int PacStore::Insert(std::unique_ptr<PACDATA> pac, bool at_head) {
    if (!pac) return -1;
    if (queue_.size() >= kPacQueueLimit) {
        const PACDATA& last = *queue_.back();
        dcfStringHolder identity(last.pszIdentity.Get());
        SuppBuffer a_id(last.pA_ID.Data(), last.pA_ID.Length());
        Delete(identity.Get(), a_id);
    }
    try {
        if (at_head) {
            queue_.push_front(std::move(pac));
            changed_ = true;
        } else {
            queue_.push_back(std::move(pac));
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

void PacStore::Delete(const char* identity, const SuppBuffer& a_id) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if ((*it)->pA_ID == a_id && SameIdentity((*it)->pszIdentity.Get(), identity)) {
            queue_.erase(it);
            changed_ = true;
            return;
        }
    }
}

int PacStore::ReadFile() {
    const std::string path = Path();
    struct stat st {};
    const int fd = wlan_open_regular(path.c_str(), 0, &st);
    if (fd == kWlanNotRegular) std::printf("PAC file %s is not a regular file, not read\n", path.c_str());
    if (fd < 0) return -1;
    if (st.st_size <= 0 || st.st_size > 16 * 1024 * 1024) {
        ::close(fd);
        return -1;
    }
    dcfSecureByteArray image;
    try {
        image.SetSize(uint32_t(st.st_size));
    } catch (...) {
        ::close(fd);
        return -1;
    }
    size_t got = 0;
    while (got < image.GetSize()) {
        ssize_t n = ::read(fd, image.GetData() + got, image.GetSize() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    if (got != image.GetSize()) return -1;

    const uint8_t* const file = image.GetData();
    const size_t size = image.GetSize();
    size_t pos = 0;
    while (size - pos > kTlvHeader) {
        const uint16_t type = Le16(file + pos);
        const size_t length = Le16(file + pos + 2);
        const size_t end = std::min(size, pos + kTlvHeader + length);
        if (type == kRecordType && length != 0) {
            std::unique_ptr<PACDATA> pac(new (std::nothrow) PACDATA);
            if (!pac) return -1;
            bool known = false;
            try {
                size_t at = pos + kTlvHeader;
                while (at + kTlvHeader <= end) {
                    const uint16_t ft = Le16(file + at);
                    const size_t fl = Le16(file + at + 2);
                    const uint8_t* value = file + at + kTlvHeader;
                    if (fl > end - at - kTlvHeader) break;  // would reach past the record or the file
                    if (ft == kFieldIdentity) {
                        std::string id(reinterpret_cast<const char*>(value), std::min(fl, kPacIdentityMax));
                        id.resize(std::strlen(id.c_str()));  // the text ends at an embedded NUL
                        pac->pszIdentity.Set(id.c_str());
                    } else if (ft == kFieldAid) {
                        pac->pA_ID.Make(value, uint32_t(fl));
                    } else if (ft == kFieldPac) {
                        pac->pPAC.Make(value, uint32_t(fl));
                    } else if (ft >= kFieldExpiration && ft <= kFieldAttempts && fl >= 4) {
                        int32_t* target[] = {&pac->tExpiration, &pac->nAuthResult, &pac->nIncompleteAttempts};
                        *target[ft - kFieldExpiration] = Le32(value);
                    } else {
                        break;
                    }
                    known = true;
                    at += kTlvHeader + fl;
                }
            } catch (...) {
                return -1;
            }
            // A record without a known field is skipped.
            if (known && Insert(std::move(pac), false) != 0) return -1;
        }
        // Every record, known or not, is passed by its length.
        pos += kTlvHeader + length;
        if (pos >= size) break;
    }
    return 0;
}

std::string PacStore::Image() const {
    std::string image;
    image.reserve(kPacImageLimit);  // never moved while it grows (see AppendRecord)
    for (const auto& p : queue_) {
        std::string record;
        if (!AppendRecord(record, *p) || image.size() + record.size() > kPacImageLimit) {
            explicit_bzero(record.data(), record.size());
            break;
        }
        image += record;
        explicit_bzero(record.data(), record.size());
    }
    return image;
}

int PacStore::WriteFile() {
    const std::string path = Path();
    const std::string temp = path + ".new";
    WipedImage image;
    try {
        image.bytes = Image();
    } catch (...) {
        return -1;
    }
    ::unlink(temp.c_str());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, image.bytes) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return -1;
    }
    changed_ = false;
    return 0;
}

PacStore& ServicePacStore() {
    static PacStore store;
    return store;
}

PACDATA* FindCachedPac(const char* identity, const SuppBuffer& a_id) {
    return ServicePacStore().FindCachedPac(identity, a_id);
}

void CachePac(const char* identity, const SuppBuffer& a_id, const SuppBuffer& pac, int32_t expiration) {
    ServicePacStore().CachePac(identity, a_id, pac, expiration);
}

void FreePacData(const PACDATA* pac) { ServicePacStore().FreePacData(pac); }
