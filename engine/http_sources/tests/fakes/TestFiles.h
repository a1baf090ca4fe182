// Served-file helpers of source tests: deterministic file contents and their gzip
// and deflate forms (as servers hand them out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace http_fakes {

// n bytes of a fixed pseudo-random sequence; another seed gives another file.
std::string MakeFile(size_t n, unsigned seed);
// The gzip stream of data (zlib, default level); "" when compression failed.
std::string GzipOf(const std::string& data);
// The "deflate" content coding of data: the zlib format, or with raw the bare deflate
// stream some servers send under that name; "" when compression failed.
std::string DeflateOf(const std::string& data, bool raw);
// n bytes of numbered text lines: compresses to a small part of itself.
std::string TextFile(size_t n);

}  // namespace http_fakes
