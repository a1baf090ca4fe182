// Rows of the hostile origin that run into the real data manager of a task: what the
// pipe hands on goes through the task's sink into P2spDataManager, which writes it to
// the data file. A server whose file is longer than the task's must not get a byte
// past the task's size into the file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "HostileOrigin.h"
#include "PipeThread.h"
#include "SinkFake.h"
#include "TestFiles.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/data_manager/tests/manager/dm_manager_fixture.h"
#include "engine/http_sources/http/HttpDataPipe.h"
#include "engine/http_sources/http/HttpResource.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/threads/TaskDataMemroy.h"

using http_fakes::HostileOrigin;

namespace {

constexpr uint64_t kTaskId = dm_manager_test::kTaskId;

// The task between the pipe and its data manager: task data memory and the sink that
// passes each block to ComiteWriteOperator.
class TaskSink : public IDataMemoryManager, public IDataMemoryFree, public IDataManagerWriteData {
 public:
  bool CanAllocDataBuffer(uint32_t) override { return true; }
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t, const char*, int32_t) override {
    *buffer = data_memory_alloc_buffer(kTaskId, length);
    return *buffer != nullptr ? 0 : 111026;
  }
  int32_t FreeDataBuffer(char* buffer) override {
    data_memory_free_buffer(buffer);
    return 0;
  }
  int32_t OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position, uint32_t length) override {
    return dm->ComiteWriteOperator(source, buffer, position, length);
  }
  P2spDataManager* dm = nullptr;
};

class DataManagerRows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(thread_.Start(), 0);
    fs_ = zv_alloc_file_system();
    int rc = -1;
    thread_.Run([&] {
      zv_init_thread_task_memory_manager();
      rc = zv_start_file_system_thread(fs_);
      zv_set_thread_file_system(fs_);
    });
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(DataCheckerFactory::CreateInstance()->init(1), 0);
  }
  void TearDown() override {
    thread_.Run([&] {
      if (resource_ != nullptr) {
        if (pipe_ != nullptr) resource_->DeleteDataPipe(pipe_);
        delete resource_;
      }
      dm_.reset();
    });
    thread_.Run([] {});
    thread_.Run([&] { zv_stop_file_system_thread(fs_); });
    DataCheckerFactory::ReleaseInstance();
    thread_.Run([] { zv_uninit_thread_task_memory_manager(); });
    thread_.Stop();
    zv_free_file_system(fs_);
  }

  std::unique_ptr<http_fakes::SinkFake> events_;  // outlives the thread's last callbacks
  http_fakes::PipeThread thread_;
  TAG_FILE_SYSTEM* fs_ = nullptr;
  FsysTempDir dir_;
  dm_manager_test::FakeIndex index_;
  dm_manager_test::FakeTask task_;
  std::unique_ptr<P2spDataManager> dm_;
  TaskSink sink_;
  HttpResource* resource_ = nullptr;
  IDataPipe* pipe_ = nullptr;
};

TEST_F(DataManagerRows, BytesPastTheTaskSizeNeverReachTheFile) {
  // The task knows the file as 1000 bytes; the server's file has grown to 1500.
  const std::string served = http_fakes::MakeFile(1500, 5);
  HostileOrigin origin;
  origin.Script({HostileOrigin::Serve(served)});
  events_ = std::make_unique<http_fakes::SinkFake>(served);
  events_->Script({{900, range::nlength}});
  std::string path = dir_.file("target.bin");
  Uri uri;
  ASSERT_TRUE(Uri::ParseUrl(origin.Url("/f.bin"), uri));
  thread_.Run([&] {
    dm_ = std::make_unique<P2spDataManager>(&task_, kTaskId, 0, false, &index_);
    dm_->Init();
    dm_->SetFileName(path);
    dm_->SetTaskSize(1000);
    sink_.dm = dm_.get();
    resource_ = new HttpResource(&sink_, &sink_, uri, events_.get());
    resource_->m_comeFrom = RCF_MIRROR;
    DataPipeContext c{events_.get(), &sink_, &sink_, &sink_};
    ASSERT_EQ(resource_->CreateDataPipe(&pipe_, c), 0);
    EXPECT_EQ(pipe_->Open(), 0);
  });
  ASSERT_TRUE(events_->WaitForEnd()) << "the pipe neither failed nor finished";
  // The data manager took what lies inside the file and nothing past it.
  // The file's answers reach the task on the download thread: read it there.
  RangeQueue received;
  uint64_t written = 0;
  thread_.Run([&] {
    dm_->GetRecvedRangeQueue(received);
    written = task_.written;
  });
  EXPECT_EQ(received.Ranges(), (std::vector<range>{range(900, 100)}));
  EXPECT_LE(written, 100u);
}

}  // namespace
