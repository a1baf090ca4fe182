// The peer maker the engine start-up hands to the resource builder
// (ResourceFactories::p2p): every peer a hub or service returns becomes a
// P2pResource whose pipes run the peer protocol.
#pragma once

#include "engine/ptl/P2pResource.h"

class IDataMemoryManager;
class IDataManagerWriteData;
class IResourceEvents;

P2pResource* NewP2pResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const P2P_RESOURCE& record,
                            IResourceEvents* events);
