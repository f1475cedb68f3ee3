/*
 * Runs a notifier-only endpoint for DataTransfer on the calling thread; stop() ends just the loops
 * with that owner.
 */
#include <qlrouter/DataTransfer.h>

#include "runtime/Endpoint.h"

namespace router {

bool DataTransfer::start(IThriftNotifier* notifier) {
    return detail::runEndpoint(
        {detail::EndpointOwner::kDataTransfer, notifier, nullptr, &DataTransfer::setPort, false});
}

bool DataTransfer::stop() { return detail::stopEndpoints(detail::EndpointOwner::kDataTransfer); }

}  // namespace router
