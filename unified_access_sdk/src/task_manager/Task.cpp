#include "unified_access_sdk/src/task_manager/Task.h"

#include "unified_access_sdk/src/communication_task/CommunicationTask.h"
#include "unified_access_sdk/src/http_dns_task/GSLBParser.h"
#include "unified_access_sdk/src/http_dns_task/HttpDNSTask.h"

namespace zvuagc {
namespace {

// The client's own tasks and server selection.
TaskMakers DefaultTaskMakers() {
  TaskMakers m;
  m.http_dns = [](const TaskBaseInfo& base, const std::map<std::string, int>& hosts, ThreadHelper* thread) {
    return std::unique_ptr<Task>(new HttpDNSTask(base, hosts, thread));
  };
  m.communication = [](const TaskBaseInfo& base, const CommunicationInfo& info, const std::vector<char>& body,
                       ThreadHelper* thread) {
    return std::unique_ptr<Task>(new CommunicationTask(base, info, body, thread));
  };
  m.gslb_parser = [](ThreadHelper* thread, StatHelper* stat) {
    return std::unique_ptr<IGSLBParser>(new GSLBParser(thread, stat));
  };
  return m;
}

TaskMakers g_makers = DefaultTaskMakers();

}  // namespace

void SetTaskMakers(const TaskMakers& makers) { g_makers = makers; }

const TaskMakers& GetTaskMakers() { return g_makers; }

}  // namespace zvuagc
