#include "Hearthkit/contract/Keys.h"

#define HK_KEY_DEFINE(name) const char* const name = #name;
HK_DSKEY_LIST(HK_KEY_DEFINE)
HK_MSKEY_LIST(HK_KEY_DEFINE)
#undef HK_KEY_DEFINE

#define HK_KEY_ENTRY(name) name,
const char* const kHkDSKeyCatalogue[kHkDSKeyCount] = {HK_DSKEY_LIST(HK_KEY_ENTRY)};
const char* const kHkMSKeyCatalogue[kHkMSKeyCount] = {HK_MSKEY_LIST(HK_KEY_ENTRY)};
#undef HK_KEY_ENTRY

// The arrays' sizes are fixed above; a list that grows or shrinks fails here.
#define HK_KEY_COUNT(name) +1
static_assert(0 HK_DSKEY_LIST(HK_KEY_COUNT) == kHkDSKeyCount);
static_assert(0 HK_MSKEY_LIST(HK_KEY_COUNT) == kHkMSKeyCount);
#undef HK_KEY_COUNT

int64_t LoginSource = 0;
