// The form in which a Wi-Fi BSSID leaves the engine in statistics: never the BSSID
// itself (it locates the user's network), only a salted MD5 of it.
#pragma once

#include <string>

// Empty for an empty BSSID; otherwise the MD5 of the salt followed by the BSSID as 32
// upper-case hexadecimal digits. The salt is the setting "stat" / "bssid_salt"
// (default "Qmbtuvarlgpz"), so a deployment can change it without a new build. Any
// thread.
std::string GetReportBssid(const std::string& bssid);
