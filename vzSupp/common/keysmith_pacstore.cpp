#include "keysmith_pacstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "wlan_bytes.h"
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

// The file is a list of TLVs (type, length, value; little-endian): records, whose values
// are lists of field TLVs.
using ImageWriter = wlan::ByteAppender<std::string>;

void PutTlv(ImageWriter& out, uint16_t type, const void* value, uint16_t length) {
    out.le16(type);
    out.le16(length);
    out.bytes(value, length);
}
void PutNumber(ImageWriter& out, uint16_t type, int32_t v) {
    out.le16(type);
    out.le16(4);
    out.le32(uint32_t(v));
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
    ImageWriter out(image);
    out.le16(kRecordType);
    out.le16(uint16_t(fields));
    if (id != nullptr) PutTlv(out, kFieldIdentity, id, uint16_t(id_len));
    PutTlv(out, kFieldAid, pac.pA_ID.Data(), uint16_t(pac.pA_ID.Length()));
    PutTlv(out, kFieldPac, pac.pPAC.Data(), uint16_t(pac.pPAC.Length()));
    PutNumber(out, kFieldExpiration, pac.tExpiration);
    PutNumber(out, kFieldResult, pac.nAuthResult);
    PutNumber(out, kFieldAttempts, pac.nIncompleteAttempts);
    return true;
}

// One field of a record into the PAC; false for a field the store does not know, or a
// number shorter than 4 bytes. Throws when memory runs out.
bool ReadField(uint16_t type, wlan::ByteReader value, PACDATA& pac) {
    const size_t length = value.left();
    if (type == kFieldIdentity) {
        std::string id(reinterpret_cast<const char*>(value.data()), std::min(length, kPacIdentityMax));
        id.resize(std::strlen(id.c_str()));  // the text ends at an embedded NUL
        pac.pszIdentity.Set(id.c_str());
        return true;
    }
    if (type == kFieldAid || type == kFieldPac) {
        (type == kFieldAid ? pac.pA_ID : pac.pPAC).Make(value.data(), uint32_t(length));
        return true;
    }
    int32_t* const numbers[] = {&pac.tExpiration, &pac.nAuthResult, &pac.nIncompleteAttempts};
    uint32_t number = 0;
    if (type < kFieldExpiration || type > kFieldAttempts || !value.le32(number)) return false;
    *numbers[type - kFieldExpiration] = int32_t(number);
    return true;
}

// The PAC of one record, read up to its end or to the first field that is unknown or
// reaches past it; null when not even the first field is known. Throws when memory runs out.
std::unique_ptr<PACDATA> ReadRecord(wlan::ByteReader record) {
    auto pac = std::make_unique<PACDATA>();
    bool known = false;
    uint16_t type = 0, length = 0;
    wlan::ByteReader value;
    while (record.le16(type) && record.le16(length) && record.sub(length, value) &&
           ReadField(type, value, *pac))
        known = true;
    return known ? std::move(pac) : nullptr;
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

    wlan::ByteReader file(image.GetData(), image.GetSize());
    while (file.left() > kTlvHeader) {
        uint16_t type = 0, length = 0;
        wlan::ByteReader record;
        // Every record, known or not, is passed by its length; one cut short by the file's
        // end keeps the fields it holds.
        file.le16(type);
        file.le16(length);
        file.sub(std::min<size_t>(length, file.left()), record);
        if (type != kRecordType || length == 0) continue;
        std::unique_ptr<PACDATA> pac;
        try {
            pac = ReadRecord(record);
        } catch (...) {
            return -1;
        }
        // A record without a known field is skipped.
        if (pac && Insert(std::move(pac), false) != 0) return -1;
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
