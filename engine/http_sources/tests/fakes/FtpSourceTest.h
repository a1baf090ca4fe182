// FtpSourceTest: the fixture of tests that drive one FTP resource and its pipes on a
// download thread, with a SinkFake as the task around them (it hands each pipe that
// opens or goes idle the next range of its script). Everything made on the thread is
// destroyed there before it stops.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "PipeThread.h"
#include "SinkFake.h"
#include "engine/http_sources/ftp/FtpDataPipe.h"
#include "engine/http_sources/ftp/FtpResource.h"
#include "runtime/net/zv_net_reactor.h"

namespace http_fakes {

class FtpSourceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseSource();
    thread_.Stop();
    zv_net_set_tls_extra_ca_file("");
  }
  // Starts the download thread; a CA file to trust first, for FTPS servers.
  void StartThread(const std::string& caFile = "") {
    if (!caFile.empty())
      zv_net_set_tls_extra_ca_file(caFile);
    ASSERT_EQ(thread_.Start(), 0);
  }
  SinkFake& NewSink(const std::string& served) {
    sink_ = std::make_unique<SinkFake>(served);
    return *sink_;
  }
  // On the thread: the resource for url (false when none is built) and pipes pipes,
  // each opened.
  bool OpenSource(const std::string& url, int pipes = 1) {
    bool ok = false;
    thread_.Run([&] {
      Uri uri;
      if (!Uri::ParseUrl(url, uri))
        return;
      SinkFake* s = sink_.get();
      resource_ = static_cast<FtpResource*>(FtpResource::Create(s, s, uri, s));
      if (resource_ == nullptr)
        return;
      resource_->m_comeFrom = RCF_ORIGIN;
      for (int i = 0; i < pipes; ++i) {
        IDataPipe* pipe = nullptr;
        DataPipeContext c{s, s, s, s};
        if (resource_->CreateDataPipe(&pipe, c) != 0)
          return;
        pipes_.push_back(static_cast<FtpDataPipe*>(pipe));
        pipe->Open();
      }
      ok = true;
    });
    return ok;
  }
  // On the thread: pipes more pipes of the resource OpenSource made, each opened.
  bool OpenMorePipes(int pipes = 1) {
    bool ok = false;
    thread_.Run([&] {
      if (resource_ == nullptr)
        return;
      SinkFake* s = sink_.get();
      for (int i = 0; i < pipes; ++i) {
        IDataPipe* pipe = nullptr;
        DataPipeContext c{s, s, s, s};
        if (resource_->CreateDataPipe(&pipe, c) != 0)
          return;
        pipes_.push_back(static_cast<FtpDataPipe*>(pipe));
        pipe->Open();
      }
      ok = true;
    });
    return ok;
  }
  // Reads fn(pipe number i) on the thread.
  template <class T>
  T OnPipe(size_t i, const std::function<T(FtpDataPipe*)>& fn) {
    T value{};
    thread_.Run([&] { value = fn(pipes_.at(i)); });
    return value;
  }
  void CloseSource() {
    if (!thread_.started())
      return;
    thread_.Run([this] {
      if (resource_ != nullptr) {
        for (FtpDataPipe* p : pipes_)
          resource_->DeleteDataPipe(p);
        delete resource_;
      }
      resource_ = nullptr;
      pipes_.clear();
    });
  }

  std::unique_ptr<SinkFake> sink_;
  PipeThread thread_;
  FtpResource* resource_ = nullptr;
  std::vector<FtpDataPipe*> pipes_;
};

}  // namespace http_fakes
