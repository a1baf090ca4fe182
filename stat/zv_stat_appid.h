// The statistics application id carried by an application key, for the hub clients
// (request headers and the reserve block): zv_stat_get_appid of the report library.
#pragma once

#include "stat/report/interface/zv_stat.h"
