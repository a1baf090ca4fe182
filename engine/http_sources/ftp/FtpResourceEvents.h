// The notifications an FtpResource posts on its pipes. They carry the same things to
// the same listeners as those of the HTTP resource, so they are the same events under
// the FTP source's names; the data hand-over is PipeOutputDataEvent followed by
// PipeRecvDataEvent, as for every source (IResource::PostRecvData).
#pragma once

#include "engine/http_sources/http/HttpResourceEvents.h"
#include "engine/http_sources/model/PipeOutputDataEvent.h"
#include "engine/http_sources/model/PipeRecvDataEvent.h"

using FtpResourceOnCreatePipe = HttpResourceOnCreatePipe;
using FtpResourceOnPipeOpen = HttpResourceOnPipeOpen;
using FtpResourceOnFirstPipeResponse = HttpResourceOnFirstPipeResponse;
using FtpResourceOnRecvData = PipeOutputDataEvent;
using FtpDataPipeOnRecvData = PipeRecvDataEvent;
using FtpResourceOnAllDataRecved = HttpResourceOnAllDataRecved;
using FtpResourceOnErrorEvent = HttpResourceOnErrorEvent;
using FtpResourceFileNotExist = HttpResourceFileNotExist;
