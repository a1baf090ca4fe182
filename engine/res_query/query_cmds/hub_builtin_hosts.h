// The built-in host names of the index, server-resource and report hubs: the
// defaults of their "server" settings. They lie under ".invalid" and never resolve,
// so an engine whose settings name no hub dials nothing; the settings query or the
// settings file supplies the real names.
#pragma once

#include <cstdint>

// The index hub: the resource information and BCID queries, and the query module.
inline constexpr const char kIndexHubHost[] = "index.hub.fetchwell.invalid";
// The server-resource hub: the mirror query.
inline constexpr const char kServerResHubHost[] = "mirror.hub.fetchwell.invalid";
// The report hub: the insert, vote and URL change reports.
inline constexpr const char kReportHubHost[] = "report.hub.fetchwell.invalid";
// The port of every hub unless its setting names another.
inline constexpr int32_t kHubDefaultPort = 80;
// The ed2k hub: the content identity of a file named by an ed2k link (by its ed2k
// hash and size).
inline constexpr const char kEd2kHubHost[] = "ed2k.hub.fetchwell.invalid";
