// BtPieceManager: the piece bookkeeping of one file of a torrent, for the data side of
// a BitTorrent sub-task. The torrent's piece hashes cover its files as one byte
// stream; this maps between torrent positions (from the first byte of the torrent's
// first file) and file positions (torrent position = file position + P, P the file's
// position in the torrent), finds the pieces that cross the file's first or last byte,
// the neighbours' bytes those pieces need, and keeps the computed piece hashes with the
// ranges computed and found correct. It holds no data and hashes nothing. Download
// thread only.
//
// The download file (a layer below) loads the checked set and the cross-file success
// set from its config record, clears them with its own sets, and tells the file's size
// through UpdateCrossFilePieceRange, which forwards through the BitTorrent
// registration (BtHooks.h) to SetUpCrossFilePieces. Every position and length is
// 64-bit.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/bt/BtHooks.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

// One piece that crosses the file's first or last byte.
struct BtCrossFilePiece {
  uint32_t index = 0;
  RangeQueue extraRanges;  // its bytes outside the file (torrent positions)
  range ownPart;           // its bytes inside the file (file positions)
};

class BtPieceManager {
 public:
  static constexpr uint32_t kHashLen = 20;

  // pieceHashes: the torrent's concatenated 20-byte piece hashes (borrowed: they must
  // outlive the manager). reportId 0 reports no statistics.
  BtPieceManager(const char* pieceHashes, uint32_t hashLength, uint64_t pieceLength, uint64_t filePos,
                 uint64_t totalSize, uint32_t reportId);
  BtPieceManager(const BtPieceManager&) = delete;
  BtPieceManager& operator=(const BtPieceManager&) = delete;
  ~BtPieceManager() = default;

  uint64_t GetPieceLen() const { return m_pieceLength; }
  uint64_t GetSubFilePosInBt() const { return m_filePos; }
  uint64_t GetBtTotalSize() const { return m_totalSize; }
  uint32_t GetReportId() const { return m_reportId; }
  void GetPieceHashInfo(const char*& hashes, uint32_t& length) const {
    hashes = m_pieceHashes;
    length = m_hashLength;
  }
  // The torrent's hash of piece index (20 bytes), null past the last piece.
  const char* GetTorrentPieceHash(uint64_t index) const;

  // ---- Sets (file positions unless said otherwise).
  RangeQueue& GetCalcedBtHashRangeList() { return m_calcedRanges; }
  const RangeQueue& GetCalcedBtHashRangeList() const { return m_calcedRanges; }
  // Ranges whose piece hashes matched (pieces inside the file and own parts of
  // crossing pieces alike).
  RangeQueue& GetCheckedBtHashRangeList() { return m_checkedBtHashRanges; }
  const RangeQueue& GetCheckedBtHashRangeList() const { return m_checkedBtHashRanges; }
  // Torrent positions.
  const RangeQueue& GetCrossFilePieceRangeList() const { return m_crossFileRanges; }
  // Neighbours' bytes still needed by the crossing pieces (torrent positions).
  const RangeQueue& GetExtraRangeList() const { return m_extraRanges; }
  // Neighbours' bytes the piece checker holds (torrent positions).
  RangeQueue& GetCachedExtraRangeList() { return m_cachedExtraRanges; }
  const RangeQueue& GetCachedExtraRangeList() const { return m_cachedExtraRanges; }
  // Own parts of crossing pieces that were checked.
  const RangeQueue& GetCrossFileSuccessRangeList() const { return m_checkedCrossFileRanges; }
  const std::map<uint32_t, BtCrossFilePiece>& GetCrossFilePieces() const { return m_crossFilePieces; }
  // 20 bytes per piece the file touches, zero until computed.
  const std::string& GetCalcedBtPieceHash() const { return m_calcedHashes; }

  // The download file's view of the two checked sets, to load from a record and clear.
  RangeQueue& CheckedBtHashRanges() { return m_checkedBtHashRanges; }
  RangeQueue& CheckedCrossFileRanges() { return m_checkedCrossFileRanges; }

  // ---- Conversions. BtRangeToFileRange of a range starting before the file gives
  // (0, 0); FileRangeToBtRange of one reaching past the torrent's end gives (0, 0).
  range BtRangeToFileRange(const range& bt) const;
  range FileRangeToBtRange(const range& file) const;

  // The file's size became known (the download file calls this).
  void UpdateCrossFilePieceRange(uint64_t fileSize) {
    if (auto fn = bt_hooks().update_cross_file_piece_range)
      fn(this, fileSize);
  }
  // The work behind it: sets up the crossing pieces, their extra ranges and the hash
  // slots. A second call with the same size changes nothing; another size starts the
  // layout and the computed hashes afresh.
  void SetUpCrossFilePieces(uint64_t fileSize);
  // Whether the layout for a known size is in place, and that size.
  bool IsLaidOut() const { return m_laidOut; }
  uint64_t GetFileSize() const { return m_fileSize; }

  // Stores the hash computed over r (file positions) and adds r to the calculated set.
  void AddCalcedBtHash(const range& r, const char* hash, uint32_t hashLength);
  // The computed hash of the piece holding file position pos (20 bytes), null when out
  // of the file's pieces.
  const char* GetCalcedHashAt(uint64_t pos) const;
  // start and length in torrent positions.
  bool IsBtLastPiece(uint64_t start, uint64_t length) const;
  bool CanCalcBtCrossFileHash() const;
  // The crossing piece whose own part starts r (file positions) was checked: its
  // neighbours' bytes are no longer needed.
  void UpdateNeedDownloadExtraRange(const range& r);
  bool IsFileRangeInCrossFileRange(const range& r) const;
  // Bytes r (file positions) left the file after their crossing piece was checked:
  // the piece needs its neighbours' bytes again and is no longer a success.
  void ReopenCrossFilePieces(const range& r);
  void StatCrossFilePieceCheckSuccessRange();

  // Index of the piece holding torrent position pos (0 with a piece length of 0).
  uint64_t PieceIndexOfBtPos(uint64_t pos) const { return m_pieceLength == 0 ? 0 : pos / m_pieceLength; }

 private:
  void UpdateCrossFilePieceInfo(uint64_t fileSize, const range& piece, const range& extra);
  void InitCalcedPieceHash(uint64_t fileSize);
  void SetStat(const char* key, uint64_t value, int32_t add);

  const char* m_pieceHashes;
  uint32_t m_hashLength;
  uint64_t m_pieceLength;
  uint64_t m_filePos;
  uint64_t m_totalSize;
  uint32_t m_reportId;
  bool m_laidOut = false;
  uint64_t m_fileSize = ~uint64_t{0};

  RangeQueue m_calcedRanges;
  RangeQueue m_checkedBtHashRanges;
  RangeQueue m_cachedExtraRanges;
  RangeQueue m_crossFileRanges;
  RangeQueue m_extraRanges;
  std::map<uint32_t, BtCrossFilePiece> m_crossFilePieces;
  std::string m_calcedHashes;
  RangeQueue m_checkedCrossFileRanges;
};
