#include "engine/http_sources/dispatch/IConnectDispatcher.h"

#include "engine/http_sources/resource/ResourceManager.h"

void IConnectDispatcher::CloseAndAbandon(ResourceManager& resources, IResource* resource) {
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
