// The SHA-1 jobs of the data-checker thread as their posters see them: the job
// block, the result a listener receives, and the two interfaces between a poster
// and the thread. Posting, results and cancels run on the poster's engine thread
// (the download thread); only the hashing runs elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

struct _tag_ctx_sha1;

// One run of bytes of a job that hashes memory it does not own.
struct CalcPiece {
  const char* data;
  uint32_t len;
};

// The parameter block of a message of type 1001. Allocated by the poster; the
// response step on the poster's thread frees it.
struct DataCalcJob {
  // Bytes the job owns (a block read back from disk, the block hashes of a file
  // digest, the content-id samples); null for a job over pieces.
  void* data = nullptr;
  uint32_t data_len = 0;  // bytes hashed: data's length, or the pieces' total
  // Bytes the job hashes in order without owning them (a block straight from the
  // buffers of the writes that put it on disk). The poster keeps them alive until
  // release runs.
  std::vector<CalcPiece> pieces;
  // Runs on the poster's thread once the job is over, however it ended (hashed,
  // withdrawn, refused by a stopping thread): the poster lets go of the pieces then.
  void (*release)(void* cookie) = nullptr;
  void* cookie = nullptr;
  // A step of a running digest (a block hashed as its bytes reach the disk in order):
  // the pieces are appended to this context, which the poster keeps alive until
  // release runs and hands to one step at a time. Begun afresh when stream_begin; the
  // digest is written only by the last step (the one given a digest buffer).
  _tag_ctx_sha1* stream = nullptr;
  bool stream_begin = false;
  uint64_t stream_total = 0;  // bytes the digest holds after this step; any other count: not hashed
  void* digest = nullptr;    // receives the digest; owned by the job (null: a step that is not the last)
  uint32_t digest_len = 0;   // its capacity (20 here)
  uint32_t hashed_len = 0;   // set by the hashing thread: 20 once the digest is written
  bool done = false;         // set by the hashing thread once the bytes are hashed
  // Set by the poster when it withdraws the job, read by the hashing thread before it
  // starts: a withdrawn job is not hashed. The withdrawal itself (the id leaving the
  // poster's registry) decides that no result is used.
  std::atomic<bool> cancel{false};
};

// What a listener receives for a hashed job. It takes over data and digest.
struct SHA1_CALC_RESULT {
  void* data;           // the job's own bytes, or null for a job over pieces
  uint32_t data_len;    // bytes hashed
  void* digest;         // the digest buffer; null for a step of a running digest that is not its last
  uint32_t digest_len;  // 20, or 0 with no digest
};

class IDataCheckerEventListener {
 public:
  virtual ~IDataCheckerEventListener() = default;
  // A job posted by this listener was hashed; the listener owns result's buffers.
  // Only jobs that were neither withdrawn nor refused arrive here.
  virtual void OnCalcFinish(SHA1_CALC_RESULT* result, uint64_t msgId) = 0;
};

class ICalculator {
 public:
  virtual ~ICalculator() = default;
  // Posts one SHA-1 job over data_len bytes of data. 0 with the message id: the job
  // owns both buffers. Otherwise an error code and the caller keeps them.
  virtual int CalcBlock(void* data, unsigned dataLen, void* digest, unsigned digestLen,
                        unsigned long long* msgId) = 0;
  // Withdraws a job; nothing of it reaches the listener afterwards.
  virtual void CancelCalc(long long msgId) = 0;
  // Posts one SHA-1 job over pieces hashed in order, which the job does not own.
  // 0 with the message id: the job owns digest, and release(cookie) runs on this
  // thread once the job is over. Otherwise an error code; the caller keeps digest
  // and release does not run.
  virtual int CalcPieces(const CalcPiece* pieces, uint32_t count, void (*release)(void*), void* cookie,
                         void* digest, unsigned digestLen, unsigned long long* msgId) = 0;
  // Posts one step of a running digest over ctx (as CalcPieces, pieces not owned):
  // begin starts the digest afresh; total is the byte count of the digest after this
  // step. With a digest buffer the step is the last and writes the digest; without
  // one the listener hears of the step with no digest. Steps run one at a time in
  // posting order on the data-checker thread itself; a step after one of its context
  // that was never hashed is not hashed either. 0 with the message id, else an error code (the caller keeps digest,
  // release does not run).
  virtual int CalcStreamStep(_tag_ctx_sha1* ctx, bool begin, uint64_t total, const CalcPiece* pieces,
                             uint32_t count, void (*release)(void*), void* cookie, void* digest,
                             unsigned digestLen, unsigned long long* msgId) = 0;
};
