// The toolkit's flat function interface: handles (object addresses) and 32-bit statuses.
// Every entry returns 0 unless its comment says otherwise; an exception raised below an
// entry (an allocation failure, a failure of the certificate library) never crosses it: the
// entry answers 0x80004005 instead.
#pragma once

#include <cstdint>

#include "vzstk_memory.h"
#include "vzstk_records.h"
#include "vzstk_trace.h"

extern "C" {

// Starts the TLS engine and seeds its random pool; -1 when either fails.
uint32_t VZSTK_Initialize(void);
uint32_t VZSTK_Cleanup(void);

uint32_t VZSTK_CONTEXT_Create(VZSTK_HANDLE* context);
uint32_t VZSTK_CONTEXT_SetCipherSuites(VZSTK_HANDLE context, const int32_t* suites, uint32_t count);
uint32_t VZSTK_CONTEXT_SetSessionCacheMode(VZSTK_HANDLE context, int32_t mode);
// Rebuilds the TLS crypto object; its own result is not passed on.
uint32_t VZSTK_CONTEXT_InitializeCrypto(VZSTK_HANDLE context);

uint32_t VZSTK_IDENTITY_Create(VZSTK_HANDLE context, VZSTK_HANDLE* identity);
uint32_t VZSTK_IDENTITY_SetUserName(VZSTK_HANDLE identity, const char* text);
uint32_t VZSTK_IDENTITY_SetDomain(VZSTK_HANDLE identity, const char* text);
// A text sets credential kind 2, NULL kind 1.
uint32_t VZSTK_IDENTITY_SetPassword(VZSTK_HANDLE identity, const char* text);
uint32_t VZSTK_IDENTITY_SetAnonymousIdentity(VZSTK_HANDLE identity, const char* text);
uint32_t VZSTK_IDENTITY_SetOuterIdentity(VZSTK_HANDLE identity, const char* text);
uint32_t VZSTK_IDENTITY_SetTtlsInnerAuthentication(VZSTK_HANDLE identity, int32_t value);
// outerType 0 (outer list), 21 (TTLS), 25 (PEAP) or 43 (EAP-FAST); -1 for another.
uint32_t VZSTK_IDENTITY_SetEapTypes(VZSTK_HANDLE identity, int32_t outerType, const int32_t* types,
                                    uint32_t count);
uint32_t VZSTK_IDENTITY_SetOuterEapTypes(VZSTK_HANDLE identity, const int32_t* types, uint32_t count);
uint32_t VZSTK_IDENTITY_SetTtlsEapTypes(VZSTK_HANDLE identity, const int32_t* types, uint32_t count);
uint32_t VZSTK_IDENTITY_SetPeapEapTypes(VZSTK_HANDLE identity, const int32_t* types, uint32_t count);
// The set's password flag becomes the negation of flag; -1 for another outer type.
uint32_t VZSTK_IDENTITY_SetEapTypeFlag(VZSTK_HANDLE identity, int32_t outerType, int32_t flag);
uint32_t VZSTK_IDENTITY_SetPeapEapTypeFlag(VZSTK_HANDLE identity, int32_t flag);
// A NULL certificate file changes nothing.
uint32_t VZSTK_IDENTITY_SetClientCertificate(VZSTK_HANDLE identity, const char* certificateFile,
                                             const char* privateKeyFile);
uint32_t VZSTK_IDENTITY_SetCertificateList(VZSTK_HANDLE identity, VZSTK_HANDLE list);
uint32_t VZSTK_IDENTITY_Finalize(VZSTK_HANDLE identity);

uint32_t VZSTK_CERTLIST_Create(VZSTK_HANDLE context, VZSTK_HANDLE* list);
uint32_t VZSTK_CERTLIST_AddCertificate(VZSTK_HANDLE list, const uint8_t* der, uint32_t length);
// *chain: the chain built (a new list with one reference) or NULL; *result 0 trusted, 1-8 a
// failure, -1 when the list has no context.
uint32_t VZSTK_CERTLIST_Evaluate(VZSTK_HANDLE list, VZSTK_HANDLE* chain, int32_t* result);
uint32_t VZSTK_CERTLIST_GetCount(VZSTK_HANDLE list, uint32_t* count);
// NULL when the index is not below the count.
uint32_t VZSTK_CERTLIST_GetCertificate(VZSTK_HANDLE list, uint32_t index, VZSTK_HANDLE* certificate);
// A toolkit-allocated copy of the DER bytes.
uint32_t VZSTK_CERT_GetEncoded(VZSTK_HANDLE certificate, VZSTK_BUFFER* encoded);
uint32_t VZSTK_CERT_GetThumbprint(VZSTK_HANDLE certificate, uint8_t thumbprint[20]);
// 1 when the DER file "*.cer" has a subject common name shorter than 256 bytes, copied with
// its NUL; 0 otherwise, the buffer unchanged. Messages go to standard output.
uint32_t VZSTK_GetCertificateCommonName(VZSTK_HANDLE unused, const char* fileName, char buffer[256]);

// Answers the server-certificate records (types 14 and 30) by evaluating their list; every
// other record is left as it is.
uint32_t VZSTK_DefaultCallback(VZSTK_CALLBACK* record);

// A new link that runs each operation on the caller's thread (*link: its handle, count 1;
// NULL on failure). The context is not used.
uint32_t VZSTK_LINK_CreateSynchronous(VZSTK_HANDLE context, VZSTK_HANDLE* link);
// A new link whose operations any host thread may call: they are recorded and applied by
// the worker, VZSTK_LINK_Run, on the host's thread for it (*link: count 1; NULL on failure).
// The context is not used.
uint32_t VZSTK_LINK_CreateAsynchronous(VZSTK_HANDLE context, VZSTK_HANDLE* link);

// Link entries. Only SetConfig, GetConfig and SetRoamHoldTime pass the link's refusal (-1)
// on; SetNetworkInfo answers 0x80004005 for a record of Length 0.
uint32_t VZSTK_LINK_SetCallback(VZSTK_HANDLE link, VZSTK_CALLBACK_FUNCTION callback, void* userData);
uint32_t VZSTK_LINK_Start(VZSTK_HANDLE link);
uint32_t VZSTK_LINK_Enable(VZSTK_HANDLE link);
uint32_t VZSTK_LINK_SetConfig(VZSTK_HANDLE link, const VZSTK_LINK_CONFIG* config);
// *config: a copy to release with VZSTK_Free, or NULL.
uint32_t VZSTK_LINK_GetConfig(VZSTK_HANDLE link, VZSTK_LINK_CONFIG** config);
uint32_t VZSTK_LINK_SetRoamHoldTime(VZSTK_HANDLE link, uint32_t milliseconds);
uint32_t VZSTK_LINK_PortDown(VZSTK_HANDLE link);
uint32_t VZSTK_LINK_SetNetworkInfo(VZSTK_HANDLE link, const VZSTK_NETWORK_INFO* info);
uint32_t VZSTK_LINK_SetIdentity(VZSTK_HANDLE link, VZSTK_HANDLE identity);
uint32_t VZSTK_LINK_SetResumptionLifetime(VZSTK_HANDLE link, uint32_t seconds);
uint32_t VZSTK_LINK_SetPassphrase(VZSTK_HANDLE link, const char* passphrase, const uint8_t* ssid,
                                  uint32_t ssidLength);
uint32_t VZSTK_LINK_PortUp(VZSTK_HANDLE link);
uint32_t VZSTK_LINK_Reauthenticate(VZSTK_HANDLE link);
uint32_t VZSTK_LINK_ReceiveEapol(VZSTK_HANDLE link, const uint8_t* frame, uint32_t length);
uint32_t VZSTK_LINK_AuthenticationRequest(VZSTK_HANDLE link, const VZSTK_AUTHENTICATION_REQUEST* request);
uint32_t VZSTK_LINK_PmkidCandidateList(VZSTK_HANDLE link, const VZSTK_PMKID_CANDIDATE_LIST* list);
uint32_t VZSTK_LINK_ReceivePreauthEapol(VZSTK_HANDLE link, const uint8_t* source, const uint8_t* frame,
                                        uint32_t length);
uint32_t VZSTK_LINK_HvdpStart(VZSTK_HANDLE link, const VZSTK_HVDP_START* start);
uint32_t VZSTK_LINK_SetRsnParameter(VZSTK_HANDLE link, int32_t first, int32_t second);
uint32_t VZSTK_LINK_FlushCachedSecurityAssociations(VZSTK_HANDLE link);
// *milliseconds is left as it was when the link refused.
uint32_t VZSTK_LINK_Process(VZSTK_HANDLE link, uint32_t* milliseconds);
// The asynchronous link's worker: 0 once a Stop ended it; 0x80004005 when a pass failed (the
// link lock is free again and Run may be called anew).
uint32_t VZSTK_LINK_Run(VZSTK_HANDLE link);
uint32_t VZSTK_LINK_Stop(VZSTK_HANDLE link);
uint32_t VZSTK_LINK_Disable(VZSTK_HANDLE link);

uint32_t VZSTK_AddRef(VZSTK_HANDLE handle);
uint32_t VZSTK_Release(VZSTK_HANDLE handle);
}
