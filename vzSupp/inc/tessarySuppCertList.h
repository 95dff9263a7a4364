// Certificate lists: the toolkit's counted, ordered collections of DER certificates that
// belong to one context, and the evaluation of a server's chain through the context's
// chain engine into one result from 0 (trusted) to 8 (other problem).
#pragma once

#include <cstdint>

#include "collections/dcfPrimitiveArray.h"
#include "dcf/dcfRefCount.h"
#include "dcf/dcfcom.h"
#include "tessarySuppContext.h"
#include "vzCertUtility.h"

// One certificate: an owned copy of its DER bytes, never changed after creation.
class tessarySuppCert : public dcfRefCount {
  public:
    // A new entry with a copy of the bytes (none for length 0) and the caller's reference.
    static tessarySuppCert* Create(const byte* bytes, uint32_t length);

    const dcfPrimitiveArray<byte>& GetBytes() const { return m_bytes; }
    // The SHA-1 of the bytes: a DER certificate's thumbprint.
    void GetThumbprint(byte out[20]) const;

  private:
    friend int32_t EvaluateServerChain(tessarySuppContext*, tessarySuppCertList*, tessarySuppCertList**);
    tessarySuppCert() = default;
    ~tessarySuppCert() override = default;
    dcfPrimitiveArray<byte> m_bytes;
};

class tessarySuppCertListBase : public dcfRefCount {
  public:
    // The result of judging the list as a server's chain; the chain built goes to *out.
    virtual int32_t EvaluateChain(tessarySuppCertList** out) = 0;
    // *out is the entry at the index with a reference for the caller, or NULL.
    virtual void GetCert(uint32_t index, tessarySuppCert** out) = 0;

  protected:
    ~tessarySuppCertListBase() override = default;
};

// Holds a counted reference to the owning object for the child's life; it may be NULL.
template <class Parent>
class tessarySuppChild {
  public:
    Parent* GetParent() const { return m_parent; }

  protected:
    explicit tessarySuppChild(Parent* parent) : m_parent(parent) {}
    ~tessarySuppChild() = default;

  private:
    dcfComPtr<Parent> m_parent;
};

class tessarySuppCertList : public tessarySuppCertListBase, public tessarySuppChild<tessarySuppContext> {
  public:
    // An empty list for the context (NULL allowed) with the caller's reference.
    static tessarySuppCertList* Create(tessarySuppContext* context);
    // A list with one new entry per record, in array order.
    static void CreateFromBuffers(tessarySuppContext* context, const vzCertUtility::CertBuffer* buffers,
                                  uint32_t count, tessarySuppCertList** out);

    // Appends a new entry with a copy of the bytes.
    void AddCertBytes(const byte* bytes, uint32_t length);
    // Appends an existing entry, adding a reference to it.
    void AppendCert(tessarySuppCert* entry);
    uint32_t GetNumCerts() const { return m_entries.GetSize(); }

    // -1, *out untouched, when the list has no context.
    int32_t EvaluateChain(tessarySuppCertList** out) override;
    void GetCert(uint32_t index, tessarySuppCert** out) override;
    // The entry at the index without a reference; the caller keeps the index inside.
    tessarySuppCert* At(uint32_t index) const { return *m_entries.ElementAt(index); }

  private:
    explicit tessarySuppCertList(tessarySuppContext* context) : tessarySuppChild(context) {}
    ~tessarySuppCertList() override;
    void Append(tessarySuppCert* owned);

    dcfPrimitiveArray<tessarySuppCert*> m_entries;  // one reference each
};

// Builds the list's chain for TLS server use with the context's engine, adds the checks of
// its own and answers vzCertChainEvaluator of the trust bits; the chain built goes to *out
// as a new list of the context (NULL when none could be built, with result 8). A failure of
// the certificate library is traced and answers 8 as well.
int32_t EvaluateServerChain(tessarySuppContext* context, tessarySuppCertList* list,
                            tessarySuppCertList** out);

// Trust bits of a chain to a result 0-8, printing the message of the bit that decides.
int32_t vzCertChainEvaluator(uint32_t trust);
