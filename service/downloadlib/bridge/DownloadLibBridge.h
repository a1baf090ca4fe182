// The unified access bridge: the client answers on its own thread; these callbacks
// carry each answer to the download thread as a posted command, where the requester
// is found by the client's task id (ZvuagcParserContainer) and its handler runs.
// When the engine's command list is closed the callback removes the entry itself
// and answers 9102 (a failed name resolution also counts a time-out statistic).
#pragma once

#include <cstdint>

#include "unified_access_sdk/zvuagc.h"

// The callbacks the engine start-up registers with ZvuagcParserContainer::SetBridge.
// Client's thread.
int32_t NoticeHttpDnsParseCallBack(const char* host, const char* address, void* handler, uint64_t task_id,
                                   int32_t error);
int32_t NoticeCommunicationCallback(const char* data, int32_t length, uint64_t task_id, void* handler,
                                    int32_t error);

// Zeroes the client's init record and fills it from GlobalInfo and the permission
// level. A value that does not fit its slot with a terminating zero is left empty
// (the client keeps its default) rather than cut: a cut path would name another folder.
void FillZvuagcInitParam(TAG_ZVUAGC_INIT_PARAM* param);
