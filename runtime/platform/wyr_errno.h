// Result codes of the engine runtime.
//
// Codes cross files, the stores and the IPC, so every value here is fixed. Each
// engine family keeps its codes in one header of its own; this one holds the
// runtime's (111xxx) and the message-answer codes every asynchronous caller sees.
// The socket layer additionally returns 0, WYR_WOULD_BLOCK (-2) or a platform error
// number, translated once in the platform layer.
#pragma once

enum : int {
  SUCCESS = 0,
  WYR_WOULD_BLOCK = -2,                // socket layer: the operation would block; try again on readiness

  // Answers of asynchronous operations (thread table, network and file-system threads).
  WYR_ERR_NOT_FOUND_IN_SET = 9928,     // set_find_node: no such element
  WYR_ERR_MSG_CANCELLED = 9981,        // the message id was withdrawn before the answer came back
  WYR_ERR_MSG_THREAD_STOPPING = 9983,  // the worker took the message while stopping

  WYR_ERR_THREAD_STOPPED = 111025,     // the target thread has stopped; nothing was queued
  WYR_ERR_NO_MEMORY = 111026,          // no memory for a queue, record, block or registration
  WYR_ERR_TASK_MEMORY_LIMIT = 111031,  // a task is over its data memory budget
  WYR_ERR_QUEUE_NO_FREE_NODE = 111033, // a queue has no spare node, or is full (32,767 entries)
  WYR_ERR_ALREADY_EXISTS = 111036,     // an equal element or key is present
  WYR_ERR_NOT_FOUND = 111037,          // no such element, key or message id
  WYR_ERR_SENTINEL = 111038,           // the list sentinel or tree header was given
  WYR_ERR_BUFFER_TOO_SMALL = 111039,   // output buffer or remaining bytes too short
  WYR_ERR_INVALID_ARG = 111041,        // bad radix, empty length, bad number or address text, null pointer
  WYR_ERR_NO_SOCKET = 111048,          // no usable socket descriptor
  WYR_ERR_INET_ATON = 111050,          // a dotted IPv4 text does not parse (255.255.255.255 included)
  WYR_ERR_DNS_NO_ADDRESS = 111077,     // a name lookup gave no usable address
  WYR_ERR_MKDIR = 111083,              // a directory was not made
  WYR_ERR_PATH_TOO_LONG = 111120,      // a path longer than 1023 characters
  WYR_ERR_FILE_CREATE = 111128,        // a file cannot be created
  WYR_ERR_CFG_BAD_MAGIC = 111131,      // old config record: wrong magic or file too short
  WYR_ERR_READ_SHORT = 111132,         // a record cannot be read whole
  WYR_ERR_WRITE_SHORT = 111133,        // a short write
  WYR_ERR_PARSE = 111135,              // a record or text does not parse
  WYR_ERR_CFG_TOO_SHORT = 111142,      // old config record: file shorter than its trailer
  WYR_ERR_CFG_OPEN = 111143,           // old config record: the file cannot be opened
  WYR_ERR_NO_ROOM_FOR_SLASH = 111144,  // no room for a directory path's closing '/'
  WYR_ERR_BASE64_EMPTY = 111157,       // a Base64 text decodes to nothing
  WYR_ERR_TLS_HANDSHAKE = 111169,      // TLS handshake failed
  WYR_ERR_SOCKET = 111170,             // socket failure, or a pending socket error when a watcher fired
  WYR_ERR_CONNECT = 111171,            // connect failed at once
  WYR_ERR_TLS_NO_FD = 111172,          // a TLS connection object without a descriptor
  WYR_ERR_PEER_CLOSED = 111175,        // the peer closed the connection during a receive
  WYR_ERR_NET_BUSY = 111178,           // a connection already has an operation of that direction outstanding
  WYR_ERR_TLS_UNTRUSTED = 111180,      // TLS: the server's certificate chain is not trusted
  WYR_ERR_TLS_WRONG_HOST = 111181,     // TLS: the server's certificate names another host or address
  WYR_ERR_CONN_REFUSED = 111182,       // the peer refused the connection (nothing listens on the port)
  WYR_ERR_FILE_SIZE = 111305,          // a file's size cannot be read
  WYR_ERR_INET6_PTON = 116002,         // an IPv6 address text does not parse
  WYR_ERR_TLS_IPV6 = 116003,           // a TLS connection to an IPv6 address (TLS connects are IPv4 only)

  // ThreadHelper (SEND, POST and Handler::post hand these out negated, because a
  // positive result there is a message id).
  THREADHELPER_ERR_CANCEL_NOT_FOUND = 120000,  // CANCEL: the id is neither queued nor running
  THREADHELPER_ERR_CANCEL_WAIT = 120001,       // CANCEL: waiting for the running message failed
  THREADHELPER_ERR_CANCEL_TIMEOUT = 120002,    // CANCEL: the wait limit ran out first
  THREADHELPER_ERR_CANCEL_RUNNING = 120003,    // CANCEL: running, and the caller did not want to wait
  THREADHELPER_ERR_DIFF_THREAD = 120004,       // Handler::post from a thread other than the worker
  THREADHELPER_ERR_SAME_THREAD = 120005,       // uninit or SEND on the worker thread itself
  THREADHELPER_ERR_NOT_INIT = 120006,          // uninit of a helper that is not running
  THREADHELPER_ERR_HAS_INIT = 120007,          // init of a helper that is running
  THREADHELPER_ERR_CREATE_THREAD = 120008,     // init: the worker thread cannot be created
  THREADHELPER_ERR_STOPPING = 120009,          // SEND/POST refused: not running, or stopping has begun
  THREADHELPER_ERR_NOT_RUN = 120010,           // the worker ended, or the message was withdrawn, before its handler ran
  THREADHELPER_ERR_LOOP = 120011,              // init: the worker's event loop cannot be created
};

// A callee result of this value is passed up as -1.
constexpr int WYR_RESULT_MINUS_ONE_MARK = 0x0FFFFFFF;
