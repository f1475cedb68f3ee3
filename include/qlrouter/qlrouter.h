#pragma once

// The whole SDK in one include.
#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/JsonHelper.h>
#include <qlrouter/ThriftClient.h>
