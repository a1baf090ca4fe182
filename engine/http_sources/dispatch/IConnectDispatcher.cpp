#include "engine/http_sources/dispatch/IConnectDispatcher.h"

#include "engine/http_sources/dispatch/IDispatchResources.h"

void IConnectDispatcher::CloseAndAbandon(IDispatchResources& resources, IResource* resource) {
  if (!resource)
    return;
  std::vector<IDataPipe*> pipes;
  for (auto& [pipe, info] : m_dispatchInfo.pipeInfos)
    if (info.resource == resource)
      pipes.push_back(pipe);
  for (IDataPipe* pipe : pipes) ClosePipe(pipe);
  m_dispatchInfo.resInfos.erase(resource);
  resources.AbandonResource(resource);
}
