#pragma once

#include <qlrouter/Export.h>

#include <string>

namespace router {

// Static operations: the data-transfer endpoint, the key/value store, media and device id.
class QLROUTER_API DataTransfer {
public:
    virtual ~DataTransfer() = default;
};

}  // namespace router
