// BtRegisterHooks: fills the BitTorrent registration record (BtHooks.h) with this
// library's members and the resource builder's "bt" maker, so that the folders below
// reach the real classes. The engine start-up calls it before its threads start and
// BtClearHooks at the end.
#pragma once

// Sets the members the BitTorrent library provides; members it does not provide keep
// what they hold (a stand-in a test registered before the start, say).
void BtRegisterHooks();

// Clears the record and the resource builder's "bt" maker (the other makers stay).
void BtClearHooks();
