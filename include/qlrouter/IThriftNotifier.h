#pragma once

#include <qlrouter/Export.h>

#include <string>

/// The answering object of the data-transfer endpoint (router::DataTransfer::start). The app owns
/// it; onRequest may run on up to three threads at once.
class QLROUTER_API IThriftNotifier {
public:
    virtual ~IThriftNotifier() = default;

    /// Every `request` of the router; the returned text is the reply.
    virtual std::string onRequest(const std::string& request) = 0;
};
