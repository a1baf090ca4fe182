// SourceTest: the fixture of tests that drive one HTTP resource and its pipe on a
// download thread, with a SinkFake as the task around them. Everything the pipe made
// is destroyed on the thread before it stops, and the sinks outlive the thread (a
// connection closed on a time-out still gives its last buffer back after its
// withdrawn receive returns).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "PipeThread.h"
#include "SinkFake.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/model/IDataPipe.h"

namespace http_fakes {

class SourceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    CloseSource();
    thread_.Stop();
  }
  // A new sink for the served bytes (an earlier one is kept until the end).
  SinkFake& NewSink(const std::string& served) {
    if (sink_) spentSinks_.push_back(std::move(sink_));
    sink_ = std::make_unique<SinkFake>(served);
    return *sink_;
  }
  // On the thread: the resource for uri with the sink as memory, data sink and both
  // listeners, adjusted by setup before its pipe is made and opened. Open's result.
  int32_t OpenSource(const Uri& uri, ResComeFrom from, const std::function<void(HttpResource*)>& setup = nullptr,
                     const std::function<void(IDataPipe*)>& beforeOpen = nullptr) {
    int32_t rc = -1;
    thread_.Run([&] {
      SinkFake* s = sink_.get();
      resource_ = new HttpResource(s, s, uri, s);
      resource_->m_comeFrom = from;
      if (setup) setup(resource_);
      DataPipeContext c{s, s, s, s};
      if (resource_->CreateDataPipe(&pipe_, c) != 0) return;
      if (beforeOpen) beforeOpen(pipe_);
      rc = pipe_->Open();
    });
    return rc;
  }
  // On the thread: the pipe, then the resource.
  void CloseSource() {
    if (!thread_.started()) return;
    thread_.Run([this] {
      if (resource_ != nullptr) {
        if (pipe_ != nullptr) resource_->DeleteDataPipe(pipe_);
        delete resource_;
      }
      resource_ = nullptr;
      pipe_ = nullptr;
    });
  }

  std::unique_ptr<SinkFake> sink_;
  std::vector<std::unique_ptr<SinkFake>> spentSinks_;
  PipeThread thread_;
  HttpResource* resource_ = nullptr;
  IDataPipe* pipe_ = nullptr;
};

}  // namespace http_fakes
