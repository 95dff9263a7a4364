#include "VzCertStore.h"

#include <dirent.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "VzCert.h"
#include "strings/dcfNarrowString.h"
#include "strings/dcfStringUtilityImplementation.h"
#include "vzCertBoundary.h"
#include "vzCertOutput.h"
#include "wlan_platform.h"

namespace {

constexpr char kStoreFile[] = "vzCert/vzCert_O/VzCertStore";
enum StoreLine {
    kStoreGetFactory = 29,
    kGetCertByHash = 54,
    kGetCertByName = 79,
    kCheckCertFile = 93,
    kAddCertBlob = 126,
    kGetEnumeration = 151,
    kSetSecurityProvider = 162
};
constexpr char kEnumFile[] = "vzCert/vzCert_O/VzCertStoreEnumeration";
enum EnumLine { kEnumGetFactory = 31, kEnumGetCert = 79, kEnumGetCertHash = 125 };

constexpr uint32_t kThumbprintSize = 20;

// Directory entries are read with the 64-bit interface: on a 32-bit build the plain one
// fails on file systems with large inode numbers.
// Closes a directory or a file on every way out.
struct Dir {
    DIR* d;
    ~Dir() {
        if (d != nullptr) closedir(d);
    }
};
struct File {
    FILE* f;
    ~File() {
        if (f != nullptr) std::fclose(f);
    }
};

bool EndsWith(const char* name, const char* suffix) {
    const size_t n = std::strlen(name), m = std::strlen(suffix);
    return n >= m && std::strcmp(name + n - m, suffix) == 0;
}

// A certificate file of a store directory: more than four characters, ending in ".cer".
bool IsCertEntry(const char* name) {
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || std::strcmp(name, "lost+found") == 0)
        return false;
    return std::strlen(name) > 4 && EndsWith(name, ".cer");
}

// A file name the caller gives: at least four characters ending in the suffix.
bool HasSuffix(const char* name, const char* suffix) {
    return name != nullptr && std::strlen(name) >= 4 && EndsWith(name, suffix);
}

void PrintOpenFailure(const char* path) {
    vzCertPrint("failed to open '%s' with error '%s'\n", path, std::strerror(errno));
}

// A file of a store (or one a caller names) opened for reading without waiting on it: a
// path that is no regular file (a FIFO, a device) is reported and skipped; a failed open is
// reported only when `report_failure`.
FILE* OpenStoreFile(const char* path, bool report_failure) {
    bool not_regular = false;
    FILE* f = wlan_fopen_regular(path, &not_regular);
    if (not_regular)
        vzCertPrint("'%s' is not a regular file, skipped\n", path);
    else if (f == nullptr && report_failure)
        PrintOpenFailure(path);
    return f;
}

X509* ReadCert(FILE* f) { return d2i_X509_fp(f, nullptr); }

bool Matches(X509* x, const dcfPrimitiveArray<byte>& wanted) {
    if (x == nullptr) return false;
    dcfPrimitiveArray<byte> hash;
    vzOpenSslCertContext::Thumbprint(x, hash);
    return hash.GetSize() != 0 && hash == wanted;
}

}  // namespace

vzCertStoreImpl::vzCertStoreImpl() = default;
vzCertStoreImpl::~vzCertStoreImpl() = default;

void vzCertStoreImpl::EntryPath(const char* entry, dcfPrimitiveArray<char>& path) const {
    dcfNarrowString name;
    name = m_Name.m_str;
    path.Assign("./", 2);
    path.Append(name, name.GetLength());
    path.Add('/');
    if (entry != nullptr) path.Append(entry, uint32_t(std::strlen(entry)));
    path.Add('\0');
}

template <class Visit>
bool vzCertStoreImpl::ForEachCertFile(Visit&& visit) const {
    dcfPrimitiveArray<char> dirPath;
    EntryPath(nullptr, dirPath);
    Dir dir{opendir(dirPath.GetData())};
    if (dir.d == nullptr) return false;
    while (const dirent64* entry = readdir64(dir.d)) {
        if (!IsCertEntry(entry->d_name)) continue;
        dcfPrimitiveArray<char> path;
        EntryPath(entry->d_name, path);
        File file{OpenStoreFile(path.GetData(), true)};
        if (file.f == nullptr) continue;
        vzOpenSslCertContext cert;
        cert.Attach(ReadCert(file.f));
        if (visit(cert, path)) break;
    }
    return true;
}

bool vzCertStoreImpl::LoadFromDirectory(BSTR name) {
    m_Name = static_cast<const OLECHAR*>(name);
    if (m_Name.Length() != 0) dcfBstrToLower(m_Name.m_str, m_Name.m_str, m_Name.Length());
    // One bad or repeated file never hides the others: it is reported and skipped.
    return ForEachCertFile([this](vzOpenSslCertContext& cert, dcfPrimitiveArray<char>&) {
        if (cert.Get() == nullptr) return false;
        dcfPrimitiveArray<byte> hash;
        cert.GetThumbprint(hash);
        if (hash.GetSize() == 0) return false;
        if (m_Index.Find(&hash) != nullptr) {
            vzCertPrint("cert '%s' already in store\n",
                        static_cast<const char*>(vzCertHexText(hash.GetData(), hash.GetSize())));
            return false;
        }
        m_Index.Insert(new vzCertHashBbtNode(hash));
        if (Get() != nullptr) X509_STORE_add_cert(Get(), cert.Get());
        return false;
    });
}

void vzCertStoreImpl::MakeCert(X509* x, CVzCert** out) {
    vzOpenSslCertContext owned;
    owned.Attach(x);
    dcfComPtr<CComObject<CVzCert>> cert;
    dcfCreateInstance(&cert);
    cert->SetFactory(static_cast<CVzCertStore*>(this)->Interface());
    cert->SetSecurityProvider(m_pProvider);
    cert->Attach(owned.Detach());
    if (!cert->DeriveFriendlyName()) vzCertPrint("failed to generate friendly name from subject\n");
    *out = cert.Detach();
}

void vzCertStoreImpl::AttachKeyFile(const char* path, CVzCert* cert) {
    if (path == nullptr) return;
    File file{OpenStoreFile(path, false)};
    if (file.f == nullptr) return;
    PKCS12* p12 = d2i_PKCS12_fp(file.f, nullptr);
    if (p12 != nullptr) cert->SetPrivateKeyContainer(p12);
}

bool vzCertStoreImpl::FindInDirectory(const dcfPrimitiveArray<byte>& wanted, CVzCert** out) {
    bool found = false;
    ForEachCertFile([&](vzOpenSslCertContext& cert, dcfPrimitiveArray<char>& path) {
        if (!Matches(cert.Get(), wanted)) return false;
        MakeCert(cert.Detach(), out);
        // The key lies beside the certificate under the same base name, "pfx" for "cer".
        path.GetData()[path.GetSize() - 4] = 'p';
        path.GetData()[path.GetSize() - 3] = 'f';
        path.GetData()[path.GetSize() - 2] = 'x';
        AttachKeyFile(path.GetData(), *out);
        if ((*out)->HasKeyContainer())
            vzCertPrint("cert '%s' has private key\n",
                        static_cast<const char*>(vzCertHexText(wanted.GetData(), wanted.GetSize())));
        found = true;
        return true;
    });
    return found;
}

bool vzCertStoreImpl::FindInMemory(const dcfPrimitiveArray<byte>& wanted, CVzCert** out) {
    X509_STORE* set = Get();
    if (set == nullptr || wanted.GetSize() != kThumbprintSize) return false;
    X509* copy = nullptr;
    X509_STORE_lock(set);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(set);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* x = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (Matches(x, wanted)) {
            copy = X509_dup(x);
            break;
        }
    }
    X509_STORE_unlock(set);
    if (copy == nullptr) return false;
    MakeCert(copy, out);
    return true;
}

bool vzCertStoreImpl::FindCertByHash(const byte* hash, uint32_t count, CVzCert** out) {
    *out = nullptr;
    dcfPrimitiveArray<byte> wanted(hash, hash != nullptr ? count : 0);
    return IsNamed() ? FindInDirectory(wanted, out) : FindInMemory(wanted, out);
}

bool vzCertStoreImpl::LoadCertFromFiles(const char* certFile, const char* keyFile, CVzCert** out) {
    *out = nullptr;
    if (certFile == nullptr) return false;
    if (!HasSuffix(certFile, ".cer")) {
        vzCertPrint("Invalid cert name %s\n", certFile);
        return false;
    }
    File file{OpenStoreFile(certFile, true)};
    if (file.f == nullptr) return false;
    X509* x = ReadCert(file.f);
    if (x == nullptr) {
        vzCertPrint("Invalid Hash from cert %s", certFile);
        return false;
    }
    MakeCert(x, out);
    if (keyFile != nullptr && !HasSuffix(keyFile, ".pfx"))
        vzCertPrint("Invalid private key filename %s\n", keyFile);
    AttachKeyFile(keyFile, *out);
    vzCertPrint(
        (*out)->HasKeyContainer() ? "cert '%s' has private key\n" : "cert '%s' does not have private key\n",
        certFile);
    return true;
}

bool vzCertStoreImpl::CheckCertFile(const char* fileName) {
    if (fileName == nullptr) return false;
    if (!HasSuffix(fileName, ".cer")) {
        vzCertPrint("Invalid cert name %s\n", fileName);
        return false;
    }
    File file{OpenStoreFile(fileName, true)};
    if (file.f == nullptr) return false;
    vzOpenSslCertContext cert;
    cert.Attach(ReadCert(file.f));
    if (cert.Get() == nullptr) {
        vzCertPrint("failed to get common name\n");
        return false;
    }
    return true;
}

bool vzCertStoreImpl::AddCertBlob(const byte* blob, uint32_t count) {
    vzOpenSslCertContext cert;
    if (!cert.LoadDer(blob, count)) {
        vzCertPrint("error creating cert from DER blob\n");
        return false;
    }
    dcfPrimitiveArray<byte> hash;
    cert.GetThumbprint(hash);
    if (hash.GetSize() == 0) {
        vzCertPrint("error retrieving hash from certificate\n");
        return false;
    }
    const vzCertHexText hex(hash.GetData(), hash.GetSize());
    if (m_Index.Find(&hash) != nullptr) {
        vzCertPrint("cert '%s' already in store\n", static_cast<const char*>(hex));
        return true;
    }
    m_Index.Insert(new vzCertHashBbtNode(hash));
    // Fills the certificate's cached digest, which the unnamed store's lookup reads.
    X509_check_purpose(cert.Get(), -1, 0);
    if (Get() != nullptr) X509_STORE_add_cert(Get(), cert.Get());
    if (!IsNamed()) return true;

    dcfPrimitiveArray<char> path;
    char entry[sizeof(vzCertHexText::text) + 8];
    std::snprintf(entry, sizeof(entry), "%s.cer", static_cast<const char*>(hex));
    EntryPath(entry, path);
    if (File existing{OpenStoreFile(path.GetData(), false)}; existing.f != nullptr) {
        vzCertPrint("file '%s' already exists... assuming they are identical\n", path.GetData());
        return true;
    }
    // Written under a temporary name and renamed, so no partial file ever carries the
    // certificate's name.
    dcfPrimitiveArray<char> temp;
    EntryPath(".new-XXXXXX", temp);
    const int fd = mkstemp(temp.GetData());
    FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (f == nullptr) {
        const int saved = errno;
        if (fd >= 0) {
            close(fd);
            unlink(temp.GetData());
        }
        vzCertPrint("error writing certificate '%s' to disk.  error: '%s'\n", path.GetData(),
                    std::strerror(saved));
        return false;
    }
    const size_t written = std::fwrite(blob, 1, count, f);
    const bool closed = std::fclose(f) == 0;
    if (written != count || !closed) {
        unlink(temp.GetData());
        vzCertPrint("failed to write DER blob to disk (out of memory?)\n");
        return false;
    }
    if (std::rename(temp.GetData(), path.GetData()) != 0) {
        const int saved = errno;
        unlink(temp.GetData());
        vzCertPrint("error writing certificate '%s' to disk.  error: '%s'\n", path.GetData(),
                    std::strerror(saved));
        return false;
    }
    return true;
}

bool vzCertStoreImpl::BuildPositionIndex(vzCertPositionIndex& positions) {
    for (vzCertHashBbtNode* n = m_Index.GetFirst(); n != nullptr; n = m_Index.GetNext(n))
        positions.InsertAt(new vzCertHashBase(n->m_Hash));
    return true;
}

HRESULT CVzCertStore::GetStoreHandle(X509_STORE** handle) {
    if (handle == nullptr) return VZ_CERT_E_POINTER;
    *handle = Get();
    return VZ_CERT_S_OK;
}

HRESULT CVzCertStore::GetCertByHash(const byte* hash, int32_t count, IVzCert** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kStoreFile, kGetCertByHash, [&] {
        CVzCert* cert = nullptr;
        if (count < 0 || !FindCertByHash(hash, uint32_t(count), &cert)) return VZ_CERT_S_FALSE;
        *out = cert->Interface();
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertStore::GetCertByName(const char* certFile, const char* keyFile, IVzCert** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kStoreFile, kGetCertByName, [&] {
        CVzCert* cert = nullptr;
        if (!LoadCertFromFiles(certFile, keyFile, &cert)) return VZ_CERT_S_FALSE;
        *out = cert->Interface();
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertStore::CheckCertFile(const char* file, int32_t) {
    return vzCertBoundary(kStoreFile, kCheckCertFile, [&] {
        return vzCertStoreImpl::CheckCertFile(file) ? VZ_CERT_S_OK : VZ_CERT_S_FALSE;
    });
}

HRESULT CVzCertStore::AddCertBlob(const byte* blob, int32_t count, int32_t format, int16_t* added) {
    if (added == nullptr) return VZ_CERT_E_POINTER;
    *added = VZ_CERT_FALSE;
    return vzCertBoundary(kStoreFile, kAddCertBlob, [&] {
        if (format != VZ_CERT_EXPORT_FORMAT_DER) {
            vzCertPrint("ERROR: only VZ_CERT_EXPORT_FORMAT_DER certificate blobs are supported\n");
            return VZ_CERT_S_FALSE;
        }
        if (count > 0 && vzCertStoreImpl::AddCertBlob(blob, uint32_t(count)))
            *added = VZ_CERT_TRUE;
        else if (count <= 0)
            vzCertPrint("error creating cert from DER blob\n");
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertStore::get_Enumeration(IVzCertArray** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kStoreFile, kGetEnumeration, [&]() -> HRESULT {
        dcfComPtr<CComObject<CVzCertStoreEnumeration>> enumeration;
        dcfCreateInstance(&enumeration);
        if (enumeration == nullptr) return VZ_CERT_S_FALSE;
        enumeration->Associate(this);
        *out = static_cast<IVzCertArray*>(enumeration.Detach());
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertStore::get_Factory(IUnknown** library) {
    if (library == nullptr) return VZ_CERT_E_POINTER;
    *library = nullptr;
    return vzCertBoundary(kStoreFile, kStoreGetFactory, [&] {
        IVzCertLib* lib = m_pFactory;
        if (lib != nullptr) lib->AddRef();
        *library = lib;
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertStore::SetSecurityProvider(IVzCertSecurityProvider* provider) {
    return vzCertBoundary(kStoreFile, kSetSecurityProvider, [&] {
        m_pProvider = provider;
        return VZ_CERT_S_OK;
    });
}

bool vzCertArrayImpl::Associate(CVzCertStore* store) {
    if (store == nullptr) {
        vzCertPrint("cannot associate a cert store enumeration with a NULL cert store\n");
        return false;
    }
    m_pStore = store->Interface();
    m_pImpl = store;
    return store->BuildPositionIndex(m_Positions);
}

HRESULT CVzCertStoreEnumeration::get_NumCerts(int32_t* count) {
    if (count == nullptr) return VZ_CERT_E_POINTER;
    *count = int32_t(m_Positions.GetCount());
    return VZ_CERT_S_OK;
}

HRESULT CVzCertStoreEnumeration::get_Cert(int32_t position, IVzCert** out) {
    if (out == nullptr) return VZ_CERT_E_POINTER;
    *out = nullptr;
    return vzCertBoundary(kEnumFile, kEnumGetCert, [&] {
        if (m_pStore == nullptr || position < 0 || uint32_t(position) >= m_Positions.GetCount())
            return VZ_CERT_S_FALSE;
        const dcfPrimitiveArray<byte>& hash = m_Positions.GetAt(uint32_t(position))->m_Hash;
        CVzCert* cert = nullptr;
        if (!m_pImpl->FindCertByHash(hash.GetData(), hash.GetSize(), &cert)) return VZ_CERT_S_FALSE;
        *out = cert->Interface();
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertStoreEnumeration::get_CertHash(int32_t position, byte* buffer, uint32_t size,
                                              uint32_t* needed) {
    if (needed == nullptr) return VZ_CERT_E_POINTER;
    *needed = 0;
    if (buffer == nullptr) return VZ_CERT_E_POINTER;
    return vzCertBoundary(kEnumFile, kEnumGetCertHash, [&] {
        if (position < 0 || uint32_t(position) >= m_Positions.GetCount()) {
            vzCertPrint("array index out of bounds in CVzCertStoreEnumeration::get_CertHash\n");
            std::memset(buffer, 0, size);
            return VZ_CERT_S_FALSE;
        }
        const dcfPrimitiveArray<byte>& hash = m_Positions.GetAt(uint32_t(position))->m_Hash;
        *needed = hash.GetSize();
        if (hash.GetSize() != 0 && hash.GetSize() <= size)
            std::memcpy(buffer, hash.GetData(), hash.GetSize());
        return VZ_CERT_S_OK;
    });
}

HRESULT CVzCertStoreEnumeration::get_Factory(IUnknown** factory) {
    if (factory == nullptr) return VZ_CERT_E_POINTER;
    *factory = nullptr;
    return vzCertBoundary(kEnumFile, kEnumGetFactory, [&] {
        IVzCert_OStorePrivate* store = m_pStore;
        if (store != nullptr) store->AddRef();
        *factory = store;
        return VZ_CERT_S_OK;
    });
}
