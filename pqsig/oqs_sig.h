// The generic signature interface that core/crypto is written against, for the
// one algorithm the node uses: "ML-DSA-87" (FIPS 204, pure, empty context).
// Calls return OQS_SUCCESS (0) or OQS_ERROR; keys and signatures are caller
// buffers of the lengths the OQS_SIG object reports. Key generation draws a
// fresh 32-byte seed and signing 32 fresh random bytes (hedged) from the
// operating system's generator. Every call is safe from any number of threads.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    OQS_ERROR = -1,
    OQS_SUCCESS = 0,
} OQS_STATUS;

typedef struct OQS_SIG {
    const char* method_name;
    size_t length_public_key;
    size_t length_secret_key;
    size_t length_signature;
} OQS_SIG;

// A new object for `method_name`, or NULL for any name but "ML-DSA-87" (or
// when memory runs out). Release it with OQS_SIG_free.
OQS_SIG* OQS_SIG_new(const char* method_name);
void OQS_SIG_free(OQS_SIG* sig);

OQS_STATUS OQS_SIG_keypair(const OQS_SIG* sig, uint8_t* public_key, uint8_t* secret_key);
// Writes length_signature bytes to `signature` and that length to *signature_len.
// Fails for a secret key whose s1 or s2 is out of range.
OQS_STATUS OQS_SIG_sign(const OQS_SIG* sig, uint8_t* signature, size_t* signature_len, const uint8_t* message,
                        size_t message_len, const uint8_t* secret_key);
// OQS_SUCCESS only for a valid signature; a signature_len other than
// length_signature fails without reading the signature.
OQS_STATUS OQS_SIG_verify(const OQS_SIG* sig, const uint8_t* message, size_t message_len, const uint8_t* signature,
                          size_t signature_len, const uint8_t* public_key);

#ifdef __cplusplus
}
#endif
