// SHA-256 through BCrypt (bcrypt.dll): the file read whole and hashed in one pass.
#include "base/sha256.h"

#include "base/error.h"
#include "base/files.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

namespace ph {

std::string sha256OfFile(const std::string& path)
{
    const std::string bytes = readWholeFile(path, "the file");
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // BCrypt calls return an NTSTATUS, which is negative on failure.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
        throw Error(path + ": the system has no SHA-256 provider");
    unsigned char digest[32] = {};
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Each step runs only if the one before succeeded, and both handles are released before any
    // throw.
    bool made = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0;
    made = made && BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                                  static_cast<ULONG>(bytes.size()), 0) >= 0;
    made = made && BCryptFinishHash(hash, digest, sizeof digest, 0) >= 0;
    if (hash)
        BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (!made)
        throw Error(path + ": the SHA-256 of the file could not be made");
    std::string text;
    char pair[3];
    // Each of the 32 bytes becomes two lower-case hex digits, 64 in all. `pair` holds the two
    // digits and the NUL.
    for (unsigned char byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

} // namespace ph
