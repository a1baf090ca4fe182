/*
 * Copies the service's key array into a vector of strings.
 */
#include "ServiceKeyTexts.h"

#include "service/fetchwell/DSKey.h"

std::vector<std::string> ServiceKeyTexts() { return std::vector<std::string>(std::begin(kDSKeyAll), std::end(kDSKeyAll)); }
