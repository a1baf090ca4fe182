// The device facts the hub requests carry. On Linux the device model ("PhoneModel",
// a GlobalInfo local property that the JSON transport's header and the statistics
// read) is the DMI product name. The engine start-up calls hub_fill_phone_model once,
// before the first hub command; any thread, it blocks on one small file read.
#pragma once

#include <string>

constexpr const char* kPhoneModelProperty = "PhoneModel";
constexpr const char* kDmiProductNamePath = "/sys/class/dmi/id/product_name";
constexpr size_t kPhoneModelMaxLength = 128;

// The first line of the file at path without surrounding blanks, at most 128 bytes
// of printable characters; empty when it cannot be read.
std::string hub_read_phone_model(const char* path);
// Stores hub_read_phone_model(path) as the local property "PhoneModel".
void hub_fill_phone_model(const char* path = kDmiProductNamePath);
