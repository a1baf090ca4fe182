// Fills the engine's doors with the control-command modules: the NAT check, the ping
// server and super node entry points the engine and the UPnP client call, and the
// transfer layer's module record (ping server, NAT server and super node starts and
// stops, the control-command dispatcher). Called by the engine start-up, before the
// engine threads run.
#pragma once

namespace ptl {

void PtlNewCmd_register_modules();

}  // namespace ptl
