// HttpFileNameAdvice: what a task hands its data manager so that the file-name advice
// can use this toolkit (the content-type tables, and the reading of a response head and
// of the HTTP source that received it) without the data side linking it.
#pragma once

#include "engine/data_manager/manager/P2spDataManager.h"

P2spDataManager::FileNameAdviceTools HttpFileNameAdviceTools();
