#include "unified_access_sdk/src/task_manager/Task.h"

namespace zvuagc {
namespace {

TaskMakers g_makers;

}  // namespace

void SetTaskMakers(const TaskMakers& makers) { g_makers = makers; }

const TaskMakers& GetTaskMakers() { return g_makers; }

}  // namespace zvuagc
