// The SHA-1 jobs of the data-checker thread as their posters see them: the job
// block, the result a listener receives, and the two interfaces between a poster
// and the thread. Posting, results and cancels run on the poster's engine thread
// (the download thread); only the hashing runs elsewhere.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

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
  void* digest = nullptr;    // receives the digest; owned by the job
  uint32_t digest_len = 0;   // its capacity (20 here)
  uint32_t hashed_len = 0;   // set by the hashing thread: 20 once the digest is written
  // Set by the poster when it withdraws the job, read by the hashing thread before it
  // starts: a withdrawn job is not hashed. The withdrawal itself (the id leaving the
  // poster's registry) decides that no result is used.
  std::atomic<bool> cancel{false};
};

// What a listener receives for a hashed job. It takes over data and digest.
struct SHA1_CALC_RESULT {
  void* data;           // the job's own bytes, or null for a job over pieces
  uint32_t data_len;    // bytes hashed
  void* digest;         // the digest buffer
  uint32_t digest_len;  // always 20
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
};
