#pragma once

#include <json-c/json.h>
#include <qlrouter/Export.h>

#include <cstdint>
#include <string>

namespace router {

/// The media library's categories; the value selects the "category" text and the record class.
/// A plain enumeration, so router::Image and router::MediaCategory::Image both name a category.
enum MediaCategory : int { Image = 0, Video = 1, Audio = 2 };

/// One file of the media library, with its path as the app sees it (under "/userdata/").
/// Members absent from the service's item keep their initial value (empty text, 0).
class QLROUTER_API MediaFile {
public:
    virtual ~MediaFile() = default;
    /// Fills the record from one item of the service's reply; does not take ownership of `item`.
    virtual void parseFromJson(json_object* item);

    std::string path;
    int64_t size = 0;
    std::string url;
    int64_t ts = 0;
};

class QLROUTER_API ImageMediaFile : public MediaFile {
public:
    ~ImageMediaFile() override = default;
    void parseFromJson(json_object* item) override;

    std::string thumb_url;
    std::string thumb_path;
    std::string thumb_720p;
    int64_t thumb_720p_size = 0;
};

class QLROUTER_API VideoMediaFile : public MediaFile {
public:
    ~VideoMediaFile() override = default;
    void parseFromJson(json_object* item) override;

    std::string movieId;
    std::string movieName;
    int64_t duration_ = 0;
};

class QLROUTER_API AudioMediaFile : public MediaFile {
public:
    ~AudioMediaFile() override = default;
    void parseFromJson(json_object* item) override;

    int64_t duration_ = 0;
};

}  // namespace router
