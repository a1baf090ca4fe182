#include "engine/task_manager/manager/TaskKindMakers.h"

namespace {
TaskKindMakers g_makers = DefaultTaskKindMakers();
}  // namespace

TaskKindMakers DefaultTaskKindMakers() { return TaskKindMakers{}; }

const TaskKindMakers& task_kind_makers() { return g_makers; }

void task_kind_set_makers(const TaskKindMakers* makers) { g_makers = makers ? *makers : DefaultTaskKindMakers(); }
