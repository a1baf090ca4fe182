// The four functions the DHT library (dht.h) asks of its host: random bytes from the
// system (getrandom), no blacklist, MD5 digests for its tokens, and sends through the
// running DHT manager's socket. Kept apart from the manager so that a host of its own
// (the fuzz target) can supply them instead.
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/bt/dht/DhtManagerCore.h"
#include "engine/bt/dht/dht.h"

int dht_random_bytes(void* buf, size_t size) {
  auto* out = static_cast<uint8_t*>(buf);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = getrandom(out + got, size - got, 0);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    got += static_cast<size_t>(n);
  }
  return static_cast<int>(size);
}

int dht_blacklisted(const struct sockaddr*, int) { return 0; }

void dht_hash(void* hashReturn, int hashSize, const void* v1, int len1, const void* v2, int len2, const void* v3,
              int len3) {
  if (hashReturn == nullptr || hashSize <= 0)
    return;
  unsigned char digest[EVP_MAX_MD_SIZE] = {};
  unsigned int digestLength = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1) {
    if (v1 != nullptr && len1 > 0)
      EVP_DigestUpdate(ctx, v1, static_cast<size_t>(len1));
    if (v2 != nullptr && len2 > 0)
      EVP_DigestUpdate(ctx, v2, static_cast<size_t>(len2));
    if (v3 != nullptr && len3 > 0)
      EVP_DigestUpdate(ctx, v3, static_cast<size_t>(len3));
    EVP_DigestFinal_ex(ctx, digest, &digestLength);
  }
  EVP_MD_CTX_free(ctx);
  std::memset(hashReturn, 0, static_cast<size_t>(hashSize));
  std::memcpy(hashReturn, digest, std::min<size_t>(static_cast<size_t>(hashSize), 16));
}

int dht_sendto(int sockfd, const void* buf, int len, int, const struct sockaddr* to, int tolen) {
  DhtManagerCore* core = DhtManagerCore::Running();
  if (core == nullptr || sockfd <= 0)
    return -1;
  return core->SendTo(buf, len, to, tolen);
}
