// Served-file helpers of source tests: deterministic file contents and their gzip
// form (a stored .gz as servers hand it out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace http_fakes {

// n bytes of a fixed pseudo-random sequence; another seed gives another file.
std::string MakeFile(size_t n, unsigned seed);
// The gzip stream of data (zlib, default level); "" when compression failed.
std::string GzipOf(const std::string& data);

}  // namespace http_fakes
