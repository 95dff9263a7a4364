#include "vzlibFailureMap.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "vzlib.h"

namespace {

struct ReasonRow {
    int reason;
    int code;
};

// Reasons the linked build no longer has are absent; every other reason gives 39.
constexpr ReasonRow kReasons[] = {
    {ERR_R_BUF_LIB, 2},
    {ERR_R_MALLOC_FAILURE, 2},
    {ERR_R_BN_LIB, 40},
    {ERR_R_RSA_LIB, 41},
    {ERR_R_DSA_LIB, 42},
    {ERR_R_DH_LIB, 43},
    {ERR_R_ASN1_LIB, 44},
    {ERR_R_PEM_LIB, 45},
    {ERR_R_X509_LIB, 46},
    {ERR_R_EVP_LIB, 47},
    // 48: a message out of place
    {SSL_R_APP_DATA_IN_HANDSHAKE, 48},
    {SSL_R_CCS_RECEIVED_EARLY, 48},
    {SSL_R_DATA_BETWEEN_CCS_AND_FINISHED, 48},
    {SSL_R_GOT_A_FIN_BEFORE_A_CCS, 48},
    {SSL_R_UNEXPECTED_MESSAGE, 48},
    {SSL_R_UNEXPECTED_RECORD, 48},
    // 49: bad record MAC
    {SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC, 49},
    // 51: no certificate from the peer
    {SSL_R_MISSING_RSA_CERTIFICATE, 51},
    {SSL_R_NO_CERTIFICATES_RETURNED, 51},
    {SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE, 51},
    // 52: a malformed message
    {SSL_R_BAD_HELLO_REQUEST, 52},
    {SSL_R_BAD_DIGEST_LENGTH, 52},
    {SSL_R_BAD_PACKET_LENGTH, 52},
    {SSL_R_BAD_PROTOCOL_VERSION_NUMBER, 52},
    {SSL_R_CA_DN_LENGTH_MISMATCH, 52},
    {SSL_R_CERT_LENGTH_MISMATCH, 52},
    {SSL_R_EXTRA_DATA_IN_MESSAGE, 52},
    {SSL_R_LENGTH_MISMATCH, 52},
    {SSL_R_LENGTH_TOO_SHORT, 52},
    {SSL_R_NO_COMPRESSION_SPECIFIED, 52},
    {SSL_R_WRONG_SIGNATURE_LENGTH, 52},
    // 53: a signature or decryption that does not check
    {SSL_R_BAD_SIGNATURE, 53},
    {SSL_R_DIGEST_CHECK_FAILED, 53},
    // 54
    {SSL_R_BAD_CHANGE_CIPHER_SPEC, 54},
    {SSL_R_EXCESSIVE_MESSAGE_SIZE, 54},
    {SSL_R_SIGNATURE_FOR_NON_SIGNING_CERTIFICATE, 54},
    {SSL_R_UNKNOWN_ALERT_TYPE, 54},
    {SSL_R_UNSUPPORTED_COMPRESSION_ALGORITHM, 54},
    // 55: the cipher the server returned
    {SSL_R_OLD_SESSION_CIPHER_NOT_RETURNED, 55},
    {SSL_R_UNKNOWN_CIPHER_RETURNED, 55},
    {SSL_R_WRONG_CIPHER_RETURNED, 55},
    {SSL_R_ATTEMPT_TO_REUSE_SESSION_IN_DIFFERENT_CONTEXT, 55},
    // 56, 57: no ciphers
    {SSL_R_NO_CIPHERS_SPECIFIED, 56},
    {SSL_R_NO_SHARED_CIPHER, 57},
    {SSL_R_REQUIRED_CIPHER_MISSING, 57},
    {SSL_R_WRONG_SSL_VERSION, 58},
    // 59: lengths beyond the record limits
    {SSL_R_COMPRESSED_LENGTH_TOO_LONG, 59},
    {SSL_R_DATA_LENGTH_TOO_LONG, 59},
    {SSL_R_ENCRYPTED_LENGTH_TOO_LONG, 59},
    {SSL_R_PACKET_LENGTH_TOO_LONG, 59},
    // 60: missing keys or certificates for the key exchange
    {SSL_R_BAD_RSA_ENCRYPT, 60},
    {SSL_R_MISSING_DSA_SIGNING_CERT, 60},
    {SSL_R_MISSING_RSA_ENCRYPTING_CERT, 60},
    {SSL_R_MISSING_RSA_SIGNING_CERT, 60},
    {SSL_R_MISSING_TMP_DH_KEY, 60},
    {SSL_R_UNKNOWN_CIPHER_TYPE, 60},
    {SSL_R_UNKNOWN_KEY_EXCHANGE_TYPE, 60},
    {SSL_R_UNKNOWN_PKEY_TYPE, 60},
    // 62: decryption
    {SSL_R_BLOCK_CIPHER_PAD_IS_WRONG, 62},
    {SSL_R_DECRYPTION_FAILED, 62},
};

struct VerifyRow {
    long result;
    int code;
};

constexpr VerifyRow kVerify[] = {
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, 66},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 66},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, 66},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, 66},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, 66},
    {X509_V_ERR_CERT_CHAIN_TOO_LONG, 66},
    {X509_V_ERR_UNABLE_TO_GET_CRL, 67},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, 50},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE, 50},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, 50},
    {X509_V_ERR_CRL_NOT_YET_VALID, 50},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, 50},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, 50},
    {X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, 50},
    {X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, 50},
    {X509_V_ERR_CERT_NOT_YET_VALID, 64},
    {X509_V_ERR_CERT_HAS_EXPIRED, 65},
    {X509_V_ERR_OUT_OF_MEM, 2},
    {X509_V_ERR_CERT_REVOKED, 63},
    {X509_V_ERR_APPLICATION_VERIFICATION, 68},
};

}  // namespace

int vzlibMapVerifyResult(long verify_result) {
    for (const VerifyRow& r : kVerify)
        if (r.result == verify_result) return r.code;
    return 69;
}

int vzlibMapFailure(unsigned long error, long verify_result) {
    if (error == 0) return vzlibOk;
    const int reason = ERR_GET_REASON(error);
    if (ERR_GET_LIB(error) == ERR_LIB_SSL && reason == SSL_R_CERTIFICATE_VERIFY_FAILED)
        return vzlibMapVerifyResult(verify_result);
    if (!ERR_SYSTEM_ERROR(error)) {
        for (const ReasonRow& r : kReasons)
            if (r.reason == reason) return r.code;
    }
    return 39;
}
