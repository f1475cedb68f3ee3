// Compiled once per layout of PublicLayout.h (tests/CMakeLists.txt), QLROUTER_LAYOUT_NAME
// naming which.
#include "tests/layout/PublicLayout.h"

#include <qlrouter/MessagingService.h>
#include <qlrouter/qlrouter.h>
#include <sys/types.h>

#include <ctime>

// The # operator turns the argument into text as it is spelled, so router::Plugin is recorded as
// "router::Plugin", namespace included. The three values follow the member order of TypeLayout,
// and sizeof and alignof need the type to be complete, so its defining header must be included
// above.
#define QLROUTER_LAYOUT_OF(type) \
    TypeLayout { #type, sizeof(type), alignof(type) }

namespace testing_support {

// The macro must expand to one of the two function names declared in the header, and to a
// different one in each build, or the linked program would define the same function twice. The
// sizes are fixed while this unit is compiled, so they reflect its own time_t and off_t: a 4-byte
// time_t gives timeBytes 4, a 64-bit one 8. Both builds share this list, so a type added here
// enters both layouts at the same position.
PublicLayout QLROUTER_LAYOUT_NAME() {
    return {sizeof(time_t),
            sizeof(off_t),
            {
                QLROUTER_LAYOUT_OF(router::ApplicationInfo),
                QLROUTER_LAYOUT_OF(ConfigUtils),
                QLROUTER_LAYOUT_OF(DataCenterSDKHandler),
                QLROUTER_LAYOUT_OF(router::DataTransfer),
                QLROUTER_LAYOUT_OF(router::DeviceInfo),
                QLROUTER_LAYOUT_OF(router::RouterInfo),
                QLROUTER_LAYOUT_OF(router::DeviceManager),
                QLROUTER_LAYOUT_OF(router::DownloadResult),
                QLROUTER_LAYOUT_OF(router::Downloader),
                QLROUTER_LAYOUT_OF(IPluginAction),
                QLROUTER_LAYOUT_OF(IThriftNotifier),
                QLROUTER_LAYOUT_OF(JsonHelper),
                QLROUTER_LAYOUT_OF(KRApp),
                QLROUTER_LAYOUT_OF(router::MediaFile),
                QLROUTER_LAYOUT_OF(router::ImageMediaFile),
                QLROUTER_LAYOUT_OF(router::VideoMediaFile),
                QLROUTER_LAYOUT_OF(router::AudioMediaFile),
                QLROUTER_LAYOUT_OF(router::Plugin),
                QLROUTER_LAYOUT_OF(router::PluginTools),
                QLROUTER_LAYOUT_OF(router::PrivacyTools),
                QLROUTER_LAYOUT_OF(router::ProxyTools),
                QLROUTER_LAYOUT_OF(router::SdkUtils),
                QLROUTER_LAYOUT_OF(router::VpnInfo),
                QLROUTER_LAYOUT_OF(router::VpnControllor),
                QLROUTER_LAYOUT_OF(WebRequest),
                QLROUTER_LAYOUT_OF(datacenter::DataCenterClient),
                QLROUTER_LAYOUT_OF(datacenter::DataCenter_request_args),
                QLROUTER_LAYOUT_OF(datacenter::DataCenter_notify_args),
                QLROUTER_LAYOUT_OF(quelmo::mqtt::MessagingServiceClient),
            }};
}

}  // namespace testing_support
