// Result codes of the HTTP and FTP sources: pipe and resolution failures (1192xx) and
// the HTTP status family. The dispatcher receives a pipe's code unchanged, so every
// value here is fixed.
#pragma once

#include <cstdint>

enum : int32_t {
  HTTP_ERR_HEAD_INCOMPLETE = 119201,    // response head incomplete, more bytes needed (not a failure)
  HTTP_ERR_BODY_PAST_RANGE = 119202,    // a body block ran past the requested range; the excess was cut
  HTTP_ERR_DNS_FAILED = 119203,         // the host lookup failed
  HTTP_ERR_DNS_TIMEOUT = 119204,        // the host lookup timed out
  HTTP_ERR_CONNECT_FAILED = 119206,     // the connect failed
  HTTP_ERR_CONNECT_TIMEOUT = 119207,    // the connect timed out
  HTTP_ERR_RECV_FAILED = 119208,        // a receive failed or returned nothing
  HTTP_ERR_RECV_TIMEOUT = 119209,       // receive time-out
  HTTP_ERR_RANGE_MISMATCH = 119211,     // a range request was answered without the requested range
  HTTP_ERR_CHUNK_NO_EMPTY_LINE = 119213,  // chunked coding: a chunk not followed by an empty line
  HTTP_ERR_FILE_NOT_EXIST = 119214,     // the source says the file does not exist (or sent a text page)
  HTTP_ERR_CHUNK_BAD_SIZE = 119214,     // chunked coding: a size that is not hexadecimal or too large
  HTTP_ERR_CHUNK_EMPTY_SIZE = 119215,   // chunked coding: an empty chunk-size line
  HTTP_ERR_CHUNK_LINE_TOO_LONG = 119216,  // chunked coding: a line longer than 16,384 bytes
  HTTP_ERR_TOO_MANY_REDIRECTS = 119217, // more than 20 redirects
  HTTP_ERR_NOT_EXIST_AFTER_DATA = 119218,  // not-found reported on a resource that already had data
  HTTP_ERR_TRY_NEXT_ENCODING = 119219,  // another path encoding will be tried (not a failure)
  HTTP_ERR_NOT_MODIFIED = 119220,       // 304
  HTTP_ERR_PROXY_AUTH = 119221,         // 407
  HTTP_ERR_BAD_REDIRECT = 119222,       // redirect to another scheme, an empty host or 0.0.0.0
  HTTP_ERR_INCONSISTENT = 119223,       // disagrees with what the resource already knows
  HTTP_ERR_EMPTY_BODY = 119224,         // the body is empty (Content-Length 0)
  HTTP_ERR_HOST_CHANGED = 119226,       // a redirect changed the host while its lookup was pending
  HTTP_ERR_FTP_LISTEN = 119227,         // the active-mode listener cannot bind or listen
  HTTP_ERR_REDIRECT_PERMANENT = 119230, // redirect 300, 301 or 303, followed
  HTTP_ERR_REDIRECT_TEMPORARY = 119231, // redirect 302 or 307, followed
  HTTP_ERR_BAD_SCHEME = 119233,         // the request URI's scheme is neither http nor https
  HTTP_ERR_BAD_STATE = 119234,          // a callback arrived in a state that does not expect it
  HTTP_ERR_SEND_TIMEOUT = 119235,       // send time-out
  HTTP_ERR_REQUEST_REFUSED = 119240,    // no request could be built: every path encoding or a header value
                                        // held CR, LF or NUL (nothing was sent)
  HTTP_ERR_GZIP_REFUSED = 119241,       // a gzip-labelled response that cannot be taken as sent (a range,
                                        // a mirror or a pipe not at 0 whose range or length disagrees)
  HTTP_ERR_UNSUPPORTED_CODING = 119242, // the body's Content-Encoding is neither gzip nor deflate (br, zstd,
                                        // compress, unknown or stacked): nothing of it is stored
  HTTP_ERR_BAD_CONTENT_LENGTH = 119243, // a Content-Length that is not a number: where the body ends is unknown
  HTTP_ERR_STATUS_BASE = 130000,        // plus the HTTP status: any other status
};
