#include "engine/bt/BtRegisterHooks.h"

#include <new>

#include "engine/bt/BtHooks.h"
#include "engine/bt/DHTManager.h"
#include "engine/bt/Velmoraz.h"
#include "engine/bt/data/BtPieceManager.h"
#include "engine/bt/dispatch/BtSubTaskConnectDispatcher.h"
#include "engine/bt/dispatch/BtSubTaskDispatchStrategy.h"
#include "engine/bt/resource/BtResource.h"
#include "engine/bt/wire/BTModule.h"
#include "engine/http_sources/dispatch/DownloadDispacher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"

namespace {

Velmoraz* MakeVelmoraz(const char* path) { return new (std::nothrow) Velmoraz(path); }

BtResource* MakeBtResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const std::string& address,
                           uint32_t port, int64_t filePos, Velmoraz* torrent, IBtPexEvent* pex) {
  return new (std::nothrow) BtResource(memory, dataWrite, address, port, filePos, torrent, pex);
}

// The pair of a BitTorrent sub-task (strategy 6); any other type gets none here.
bool MakeDispatchPair(int32_t strategyType, DispatchInfo& info, ResourceManager& resources,
                      IDataPipeEvents* pipeEvents, uint64_t taskId, uint32_t reportId, DcdnControler* dcdn,
                      IConnectDispatcher** connect, IDispatchStrategy** strategy) {
  if (strategyType != DOWNLOAD_STRATEGY_BT_SUB_TASK || !connect || !strategy)
    return false;
  auto* c = new (std::nothrow) BtSubTaskConnectDispatcher(info, resources, pipeEvents, taskId, reportId, dcdn);
  if (!c)
    return false;
  auto* s = new (std::nothrow) BtSubTaskDispatchStrategy(info, *c, taskId, reportId, dcdn);
  if (!s) {
    delete c;
    return false;
  }
  *connect = c;
  *strategy = s;
  return true;
}

void UpdateCrossFilePieceRange(BtPieceManager* manager, uint64_t fileSize) {
  if (manager != nullptr)
    manager->SetUpCrossFilePieces(fileSize);
}

void ModuleInit(const uint8_t* peerId) { BT::BTModule::Init(peerId); }

bool DhtInit() {
  DHTManager* dht = DHTManager::GetInstance();
  return dht != nullptr && dht->Start();
}
void DhtUninit() {
  if (DHTManager* dht = DHTManager::GetInstance())
    dht->Stop();
}
bool DhtInsertNode(const uint8_t* nodeId, const tagWYR_SOCKADDR& address) {
  DHTManager* dht = DHTManager::GetInstance();
  return dht != nullptr && dht->Insert(nodeId, address);
}
void DhtDestroy(DHTManager* dht) { dht->Destroy(); }
void ModuleUninit() { BT::BTModule::Uninit(); }

}  // namespace

void BtRegisterHooks() {
  BtHooks hooks = bt_hooks();
  hooks.make_velmoraz = &MakeVelmoraz;
  hooks.update_cross_file_piece_range = &UpdateCrossFilePieceRange;
  hooks.module_init = &ModuleInit;
  hooks.module_uninit = &ModuleUninit;
  hooks.make_dispatch_pair = &MakeDispatchPair;
  hooks.dht_init = &DhtInit;
  hooks.dht_uninit = &DhtUninit;
  hooks.dht_insert_node = &DhtInsertNode;
  hooks.dht_destroy = &DhtDestroy;
  bt_set_hooks(&hooks);
  ResourceFactories factories = ResourceBuilder::GetFactories();
  factories.bt = &MakeBtResource;
  ResourceBuilder::SetFactories(&factories);
}

void BtClearHooks() {
  bt_set_hooks(nullptr);
  ResourceFactories factories = ResourceBuilder::GetFactories();
  factories.bt = nullptr;
  ResourceBuilder::SetFactories(&factories);
}
