// Where the access client's servers are, as the engine start-up set it with
// zvuagc_set_deployment. Read by the task manager and the queries; written only while
// the client is down.
#pragma once

#include "unified_access_sdk/zvuagc.h"

namespace zvuagc {

const ZvuagcDeployment& GetDeployment();
void SetDeployment(const ZvuagcDeployment& deployment);

}  // namespace zvuagc
