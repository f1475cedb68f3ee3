#pragma once

// The whole SDK in one include.
#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/CommandRelay.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/DataCenterSDKHandler.h>
#include <qlrouter/DataTransfer.h>
#include <qlrouter/DeviceInfo.h>
#include <qlrouter/DeviceManager.h>
#include <qlrouter/Downloader.h>
#include <qlrouter/IPluginAction.h>
#include <qlrouter/IThriftNotifier.h>
#include <qlrouter/JsonHelper.h>
#include <qlrouter/KRApp.h>
#include <qlrouter/MediaFile.h>
#include <qlrouter/Plugin.h>
#include <qlrouter/PluginTools.h>
#include <qlrouter/PrivacyTools.h>
#include <qlrouter/ProxyTools.h>
#include <qlrouter/SdkUtils.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/VpnControllor.h>
#include <qlrouter/WebRequest.h>
