// PtlRegisterHooks: fills the transfer layer's registration record (PtlHooks.h) with
// this library's functions, so that the folders below, which call the door headers
// of this folder, reach the real modules. The engine start-up calls it beside
// PtlRegisterRuntimeHooks, before the engine threads start; it also puts the modules'
// state back to that of a new process.
#pragma once

// Sets the members this library provides; members it does not provide yet keep what
// they hold (a stand-in a test registered before the start, say).
void PtlRegisterHooks();
