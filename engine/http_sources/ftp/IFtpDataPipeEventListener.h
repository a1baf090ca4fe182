// IFtpDataPipeEventListener: how an FTP pipe reports to its resource. Called
// synchronously from the pipe's network callbacks on the download thread; the
// resource turns what concerns the dispatcher into posted events.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/types/range.h"

class FtpDataPipe;

class IFtpDataPipeEventListener {
 public:
  // The control connection is up.
  virtual void OnConnectSuccess(FtpDataPipe* pipe) = 0;
  // Logged in, image type set and the file size known: the pipe takes ranges.
  virtual void OnReady(FtpDataPipe* pipe) = 0;
  virtual void OnConnectFailure(FtpDataPipe* pipe, int32_t code) = 0;
  virtual void OnGetUserName(std::string& name) = 0;
  virtual void OnGetPassWord(std::string& password) = 0;
  // The SIZE answer: 0, or 119223 when another pipe learnt a different size.
  virtual int32_t OnPipeGetFileSize(FtpDataPipe* pipe, uint64_t size) = 0;
  // A block of the assigned range; the buffer belongs to the resource from here.
  virtual void OnRecvData(FtpDataPipe* pipe, char* buffer, const range& block) = 0;
  // The assigned range is complete; whole: it was the whole file ({0, nlength}).
  virtual void OnAllDataRecved(FtpDataPipe* pipe, const range& block, bool whole) = 0;
  virtual void OnError(FtpDataPipe* pipe, int32_t code) = 0;
  // The server refused every form of the path.
  virtual void OnResourceNotExist(FtpDataPipe* pipe) = 0;
  virtual void OnDnsParseError() = 0;
  virtual void OnConnectTimeMs(uint64_t ms) = 0;

 protected:
  ~IFtpDataPipeEventListener() = default;
};
