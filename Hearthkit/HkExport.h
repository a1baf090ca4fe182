// HK_EXPORT marks what Hearthkit's users see: the library is built with hidden
// symbols, so a class or function without it stays inside libhearthkit.so.1.
// A class marked HK_EXPORT also exports its vtable and type information, which is
// what lets a plug-in's dynamic_cast and a host's responds-to test work on objects
// made on the other side of the boundary.
#pragma once

#define HK_EXPORT __attribute__((visibility("default")))
