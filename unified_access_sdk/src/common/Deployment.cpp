/*
 * Holds one process-wide deployment record; GetDeployment returns a reference, so a later
 * SetDeployment shows through it.
 */
#include "unified_access_sdk/src/common/Deployment.h"

namespace zvuagc {
namespace {

ZvuagcDeployment g_deployment;

}  // namespace

const ZvuagcDeployment& GetDeployment() { return g_deployment; }

void SetDeployment(const ZvuagcDeployment& deployment) { g_deployment = deployment; }

}  // namespace zvuagc
