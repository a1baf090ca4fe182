// The play server's view of the engine's tasks: the finder the task manager registers
// with the play server when it starts it (SetPlayTaskFinder). It answers the task
// whose target path is a file name, through the task manager's instance. Download
// thread; the view answered is good until the next lookup.
#pragma once

#include <string>

class IPlayTask;

IPlayTask* FindTaskForPlay(const std::string& fileName);
