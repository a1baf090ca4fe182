#include "engine/res_query/transport/hub_transport_factory.h"

#include "engine/res_query/HubTypes.h"

IHubClient* hub_make_transport(int32_t type, const std::string&, uint16_t, uint64_t) {
  switch (type) {
    default:
      return nullptr;
  }
}
