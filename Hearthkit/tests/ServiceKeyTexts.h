// The service's own key texts, as a program that links both the service's client side
// and Hearthkit holds them (ServiceKeyTexts.cpp includes the service's key header,
// which no file that includes Hearthkit's catalogue can).
#pragma once

#include <string>
#include <vector>

std::vector<std::string> ServiceKeyTexts();
