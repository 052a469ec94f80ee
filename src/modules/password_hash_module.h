#pragma once

// The entry of the password-hash module (libhalvix_password_hash.so), which brings OpenSSL's
// crypto library only when the first password is derived, not at every start: PBKDF2 with
// HMAC-SHA-256 of the password and salt bytes into `keyLength` bytes at `key`. Returns false
// when the derivation fails.
using PasswordHashFunction = bool (*)(const char *password, int passwordLength, const unsigned char *salt,
    int saltLength, int iterations, unsigned char *key, int keyLength);
inline constexpr char passwordHashFunctionName[] = "halvixPbkdf2Sha256";
