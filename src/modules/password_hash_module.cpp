/*
 * Passes the derivation to OpenSSL under an unmangled exported name; the final assertion stops the
 * build when the signature differs from the header's function type.
 */
#include "modules/password_hash_module.h"

#include <QtGlobal>

#include <openssl/evp.h>

#include <type_traits>

extern "C" Q_DECL_EXPORT bool halvixPbkdf2Sha256(const char *password, int passwordLength, const unsigned char *salt,
    int saltLength, int iterations, unsigned char *key, int keyLength)
{
    return PKCS5_PBKDF2_HMAC(password, passwordLength, salt, saltLength, iterations, EVP_sha256(), keyLength, key) == 1;
}

static_assert(std::is_same_v<decltype(&halvixPbkdf2Sha256), PasswordHashFunction>);
