#pragma once

// The whole SDK in one include.
#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataCenterSDKHandler.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/IPluginAction.h>
#include <qlrouter/IThriftNotifier.h>
#include <qlrouter/JsonHelper.h>
#include <qlrouter/KRApp.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/PluginTools.h>
#include <qlrouter/ThriftClient.h>
