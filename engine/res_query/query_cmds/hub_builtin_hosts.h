// The built-in host names of the hubs: the defaults of their "server" settings.
// They lie under ".invalid" and never resolve, so an engine whose settings name no
// hub dials nothing; the settings query or the settings file supplies the real names.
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
// The peer hub: the peer query, and the online query of the local-resource commands.
inline constexpr const char kPeerHubHost[] = "peer.hub.fetchwell.invalid";
// The DPhub owner query: the owner node of this peer's region.
inline constexpr const char kDphubOwnerQueryHost[] = "owner.dphub.fetchwell.invalid";
// The local-resource hub: the content-id store's queries and reports.
inline constexpr const char kLocalResHubHost[] = "cidstore.hub.fetchwell.invalid";
// The tracker hub: the tracker query and report.
inline constexpr const char kTrackerHubHost[] = "tracker.hub.fetchwell.invalid";
// The DCDN hub: the DCDN peer query without a range (and the byte accounts report),
// and the one with a range.
inline constexpr const char kDcdnHubHost[] = "dcdn.hub.fetchwell.invalid";
inline constexpr const char kDcdnRangeHubHost[] = "dcdn-range.hub.fetchwell.invalid";
// The torrent information hub and the torrent pool.
inline constexpr const char kBtHubHost[] = "bt.hub.fetchwell.invalid";
inline constexpr const char kBtPoolHubHost[] = "bt-pool.hub.fetchwell.invalid";
// The collector of finished downloads.
inline constexpr const char kCollectorHost[] = "collector.hub.fetchwell.invalid";
// The flow-control server: the remote settings query.
inline constexpr const char kFlowCtrlHost[] = "ctrl.hub.fetchwell.invalid";
// The CDN manager: the CDN query of the anti-hijack sources.
inline constexpr const char kQueryCdnHost[] = "cdn.hub.fetchwell.invalid";
