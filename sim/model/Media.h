#pragma once

#include "sim/model/Area.h"

// DataCenter's media library (request 55), built afresh on every request from the files under
// /userdisk/data/, sorted by path, classified by extension.
namespace sim::model {

class Media {
public:
    // The category of a file name by its extension: "image", "video", "audio" or empty.
    static std::string categoryOf(const std::string& name);
    // How many files of each category the library holds now: {"image":N,"video":N,"audio":N}.
    static std::string counts();

    bool handle(int64_t api, json_object* request, const ModelConfig& config, Notes& notes,
                std::string& reply) const;
};

}  // namespace sim::model
