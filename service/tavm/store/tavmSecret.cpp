#include "service/tavm/store/tavmSecret.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/codec/wyr_base_n.h"

namespace {

constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

bool read_all(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const uint8_t* data, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

bool tavmSecret::open(const std::string& folder) {
  m_ready = false;
  const std::string path = folder + "/" + kKeyFileName;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    uint8_t extra = 0;
    m_ready = read_all(fd, m_key, sizeof(m_key)) && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    return m_ready;
  }
  if (errno != ENOENT)
    return false;
  // A new key: written to a temporary name and renamed, so a crash never leaves a
  // short key file that would make every sealed value unreadable.
  if (RAND_bytes(m_key, sizeof(m_key)) != 1)
    return false;
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  bool ok = write_all(fd, m_key, sizeof(m_key)) && ::fsync(fd) == 0;
  ::close(fd);
  if (ok)
    ok = ::link(temp.c_str(), path.c_str()) == 0;
  ::unlink(temp.c_str());
  if (!ok) {
    // Another start may have made it first: use that one.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      return false;
    ok = read_all(fd, m_key, sizeof(m_key));
    ::close(fd);
  } else {
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  m_ready = ok;
  return m_ready;
}

bool tavmSecret::isSealed(const std::string& value) { return value.compare(0, std::strlen(kPrefix), kPrefix) == 0; }

std::string tavmSecret::seal(const std::string& text) const {
  if (text.empty() || !m_ready)
    return std::string();
  std::vector<uint8_t> box(kNonceBytes + text.size() + kTagBytes);
  if (RAND_bytes(box.data(), kNonceBytes) != 1)
    return std::string();
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int n = 0, tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, m_key, box.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), box.data() + kNonceBytes, &n, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<int>(text.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), box.data() + kNonceBytes + n, &tail) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, box.data() + kNonceBytes + text.size()) != 1)
    return std::string();
  std::string out(4 * ((box.size() + 2) / 3) + 1, '\0');
  if (wyr_base64_encode(box.data(), static_cast<int32_t>(box.size()), out.data()) != 0)
    return std::string();
  out.resize(std::strlen(out.c_str()));
  return kPrefix + out;
}

bool tavmSecret::unseal(const std::string& sealed, std::string* text) const {
  if (!m_ready || !isSealed(sealed))
    return false;
  const std::string b64 = sealed.substr(std::strlen(kPrefix));
  std::vector<uint8_t> box(b64.size() + 1);
  int32_t count = 0;
  if (wyr_base64_decode(b64.c_str(), box.data(), &count) != 0 || count < 1)
    return false;
  const size_t n = static_cast<size_t>(count - 1);
  if (n < static_cast<size_t>(kNonceBytes + kTagBytes))
    return false;
  const size_t body = n - kNonceBytes - kTagBytes;
  std::string out(body, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, tail = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, m_key, box.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<uint8_t*>(out.data()), &len, box.data() + kNonceBytes,
                        static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, box.data() + kNonceBytes + body) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<uint8_t*>(out.data()) + len, &tail) != 1)
    return false;
  *text = out;
  return true;
}
