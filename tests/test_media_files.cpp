// router::DataTransfer::getMediaFiles against the substitute router, and the MediaFile records.
#include <qlrouter/DataTransfer.h>
#include <qlrouter/MediaFile.h>
#include <qlrouter/detail/Json.h>

#include <climits>
#include <string>
#include <vector>

#include "tests/support/RouterTest.h"

using router::AudioMediaFile;
using router::DataTransfer;
using router::ImageMediaFile;
using router::MediaCategory;
using router::MediaFile;
using router::VideoMediaFile;
using sim::Reply;
using Files = std::vector<boost::shared_ptr<MediaFile>>;

// Tests that call getMediaFiles use this fixture for its substitute router; those that only parse
// records are plain tests without one.
class MediaFilesTest : public RouterTest {};

namespace {

// One item parsed by the record class `T`.
template <typename T>
T parsed(const std::string& item) {
    auto json = router::detail::parseJson(item);
    // The record is default-initialized, so a field its item does not mention shows the initial
    // value given by the class itself.
    T record;
    record.parseFromJson(json.get());
    return record;
}

}  // namespace

TEST_F(MediaFilesTest, RequestCarriesCategoryAndPagingAsIntegers) {
    // The expected request is compared as exact text, so member order, spacing and unquoted
    // numbers are all part of the check. The last case casts 3, which matches no category, and
    // expects an empty category name with the paging values still sent.
    struct Case {
        MediaCategory category;
        int64_t cursor, count, ts;
        const char* request;
    } cases[] = {
        {MediaCategory::Image, 0, 20, 0,
         R"({ "api": 55, "category": "image", "cursor": 0, "count": 20, "ts": 0 })"},
        {MediaCategory::Video, 40, 20, 1700000000,
         R"({ "api": 55, "category": "video", )"
         R"("cursor": 40, "count": 20, "ts": 1700000000 })"},
        // A millisecond timestamp (2100-01-01) and the extremes of 64 bits, whatever the width of
        // long (32 bits on 32-bit routers).
        {MediaCategory::Image, 4102444800000, 5000000000, 4102444800123,
         R"({ "api": 55, "category": "image", "cursor": 4102444800000, "count": 5000000000, )"
         R"("ts": 4102444800123 })"},
        {MediaCategory::Audio, INT64_MAX, -1, INT64_MIN,
         R"({ "api": 55, "category": "audio", "cursor": 9223372036854775807, "count": -1, )"
         R"("ts": -9223372036854775808 })"},
        {static_cast<MediaCategory>(3), 1, 2, 3,
         R"({ "api": 55, "category": "", "cursor": 1, "count": 2, "ts": 3 })"},
    };
    for (const Case& c : cases) {
        // Without clearing, calls from earlier cases would stay in the journal and the count of
        // one below would fail from the second case on.
        router.dataCenter.clearJournal();
        Files files;
        testing::internal::CaptureStdout();
        EXPECT_EQ(DataTransfer::getMediaFiles(c.category, c.cursor, c.count, c.ts, files), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        auto calls = router.dataCenter.calls();
        ASSERT_EQ(calls.size(), 1u) << c.request;
        EXPECT_EQ(calls[0].parameter, c.request);
    }
    // No capability check for the media library.
    EXPECT_TRUE(router.pluginCenter.calls().empty());
}

TEST_F(MediaFilesTest, EachCategoryYieldsItsOwnRecordClass) {
    // One reply serves all three calls, so the record class can only come from the category asked
    // for. The image item carries "duration_" too, which must not matter.
    router.dataCenter.reply(55, Reply{R"({"items":[{"path":"/userdisk/data/a","duration_":7}]})"});
    Files files;
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Image, 0, 10, 0, files), 0);
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Video, 0, 10, 0, files), 0);
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Audio, 0, 10, 0, files), 0);
    // Each call appends to the same vector, so the position in `files` follows the order of the
    // calls: image, video, audio.
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(dynamic_cast<ImageMediaFile*>(files[0].get()), nullptr);
    auto* video = dynamic_cast<VideoMediaFile*>(files[1].get());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->duration_, 7);
    auto* audio = dynamic_cast<AudioMediaFile*>(files[2].get());
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->duration_, 7);
    EXPECT_EQ(audio->path, "/userdata/a");
    auto requests = router.dataCenter.calls(55);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[2].parameter.find(R"("category": "audio")"), std::string::npos);
}

TEST_F(MediaFilesTest, CategoryOutsideTheEnumerationYieldsNoRecords) {
    router.dataCenter.reply(55, Reply{R"({"items":[{"path":"/userdisk/data/a"},{}]})"});
    // One record is put in beforehand. The reply holds two items, so a size that stays at 1 shows
    // that nothing was appended and nothing was removed.
    Files files{boost::shared_ptr<MediaFile>(new MediaFile)};
    for (int category : {-1, 3, 1000}) {
        EXPECT_EQ(
            DataTransfer::getMediaFiles(static_cast<MediaCategory>(category), 0, 10, 0, files), 0)
            << category;
        EXPECT_EQ(files.size(), 1u) << category;
    }
    // The reply is still parsed when the category is unknown: text that is not JSON gives 4, not
    // the 0 of the calls above.
    router.dataCenter.reply(55, Reply{"not json"});
    EXPECT_EQ(DataTransfer::getMediaFiles(static_cast<MediaCategory>(3), 0, 10, 0, files), 4);
}

TEST_F(MediaFilesTest, RepliesAppendOneRecordPerItem) {
    // `added` is the expected growth. An element of the array counts whatever its type, so null,
    // 5, "x" and [] give four records, while a reply without an "items" array at its top level
    // succeeds with none. An empty, null or unparsable reply gives 4.
    struct Case {
        const char* reply;
        int32_t code;
        size_t added;
    } cases[] = {
        {R"({"items":[{"path":"/userdisk/data/a"},{"path":"b"},{}]})", 0, 3},
        {R"({"items":[null,5,"x",[]]})", 0, 4},
        {R"({"items":[]})", 0, 0},
        {R"({"items":{"path":"/userdisk/data/a"}})", 0, 0},
        {R"({"items":"[{}]"})", 0, 0},
        {R"({"items":null})", 0, 0},
        {R"({"code":0,"list":[{}]})", 0, 0},
        {R"([{"items":[{}]}])", 0, 0},
        {"42", 0, 0},
        {"", 4, 0},
        {"null", 4, 0},
        {R"({"items":[{}])", 4, 0},
        {"\x01\x02", 4, 0},
    };
    for (const Case& c : cases) {
        router.dataCenter.reply(55, Reply{c.reply});
        Files files{boost::shared_ptr<MediaFile>(new ImageMediaFile)};
        // The raw pointer identifies the entry that was there before the call, so the check below
        // notices if it was replaced or moved from the front.
        MediaFile* first = files[0].get();
        EXPECT_EQ(DataTransfer::getMediaFiles(MediaCategory::Image, 0, 10, 0, files), c.code)
            << c.reply;
        // Three items give 1 + 3 = 4 entries. The assertion stops the test on a wrong size, before
        // the loop examines the appended entries.
        ASSERT_EQ(files.size(), 1 + c.added) << c.reply;
        EXPECT_EQ(files[0].get(), first) << c.reply;
        for (size_t i = 1; i < files.size(); ++i) {
            EXPECT_NE(dynamic_cast<ImageMediaFile*>(files[i].get()), nullptr) << c.reply;
        }
    }
}

TEST_F(MediaFilesTest, FailedCallGivesFourAndLeavesFilesAlone) {
    // With the service stopped the call gets no reply, and the result is the same 4 as for a reply
    // that cannot be parsed.
    router.dataCenter.stop();
    Files files{boost::shared_ptr<MediaFile>(new AudioMediaFile)};
    EXPECT_EQ(DataTransfer::getMediaFiles(MediaCategory::Audio, 0, 10, 0, files), 4);
    EXPECT_EQ(files.size(), 1u);
}

TEST(MediaFileRecord, PathIsRewrittenToTheAppsView) {
    // Only a leading "/userdisk/data/", including its final slash, is replaced by "/userdata/". So
    // "/userdisk/data" and "/userdisk/datax/a" stay as they are, a match later in the text is
    // ignored, and of a double slash the second is kept. A path that is missing or not a string
    // reads as empty.
    struct Case {
        const char* item;
        const char* path;
    } cases[] = {
        {R"({"path":"/userdisk/data/photos/a.jpg"})", "/userdata/photos/a.jpg"},
        {R"({"path":"/userdisk/data/"})", "/userdata/"},
        {R"({"path":"/mnt/x.jpg"})", "/mnt/x.jpg"},
        {R"({"path":"/userdisk/data"})", "/userdisk/data"},
        {R"({"path":"/userdisk/datax/a"})", "/userdisk/datax/a"},
        {R"({"path":"x/userdisk/data/a"})", "x/userdisk/data/a"},
        {R"({"path":"/userdisk/data//a"})", "/userdata//a"},
        {R"({"path":""})", ""},
        {R"({"path":7})", ""},
        {R"({"path":null})", ""},
        {R"({})", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed<MediaFile>(c.item).path, c.path) << c.item;
        // The derived record must give the same path as the base class, so its own parsing may not
        // skip or repeat the rewriting.
        EXPECT_EQ(parsed<ImageMediaFile>(c.item).path, c.path) << c.item;
    }
}

TEST(MediaFileRecord, FieldsComeFromTheirMembers) {
    // The item also holds "movieId", which belongs to the video record tested below; here it must
    // leave the other fields undisturbed.
    const ImageMediaFile image = parsed<ImageMediaFile>(
        R"({"path":"/userdisk/data/p/a.jpg","size":1234,"url":"http://r/a.jpg","ts":99,)"
        R"("thumb_url":"http://r/t.jpg","thumb_path":"/userdisk/data/.t/a.jpg",)"
        R"("thumb_720p":"http://r/720.jpg","thumb_720p_size":55,"movieId":"m"})");
    EXPECT_EQ(image.path, "/userdata/p/a.jpg");
    EXPECT_EQ(image.size, 1234);
    EXPECT_EQ(image.url, "http://r/a.jpg");
    EXPECT_EQ(image.ts, 99);
    EXPECT_EQ(image.thumb_url, "http://r/t.jpg");
    EXPECT_EQ(image.thumb_path, "/userdisk/data/.t/a.jpg");  // only "path" is rewritten
    EXPECT_EQ(image.thumb_720p, "http://r/720.jpg");
    EXPECT_EQ(image.thumb_720p_size, 55);

    const VideoMediaFile video = parsed<VideoMediaFile>(
        R"({"path":"/userdisk/data/v.mkv","url":"u","movieId":"m1","movieName":"Film"})");
    EXPECT_EQ(video.path, "/userdata/v.mkv");
    EXPECT_EQ(video.url, "u");
    EXPECT_EQ(video.movieId, "m1");
    EXPECT_EQ(video.movieName, "Film");
    // Neither "duration_" nor "size" is in the item, so both keep zero.
    EXPECT_EQ(video.duration_, 0);
    EXPECT_EQ(video.size, 0);

    const AudioMediaFile audio = parsed<AudioMediaFile>(R"({"duration_":180,"ts":-5})");
    EXPECT_EQ(audio.duration_, 180);
    EXPECT_EQ(audio.ts, -5);
    EXPECT_EQ(audio.path, "");
}

TEST(MediaFileRecord, MembersOfTheWrongTypeReadAsTheJsonLibraryReadsThem) {
    // Strings are taken only from JSON strings: true gives an empty url, not "true". Integers are
    // converted where possible: "77" reads as 77, and values too large for 64 signed bits stop at
    // the limit, as 1e400 and 18446744073709551615 (2^64 - 1) both do.
    const ImageMediaFile image = parsed<ImageMediaFile>(
        R"({"thumb_url":5,"thumb_path":["a"],"thumb_720p":{"a":1},"url":true,)"
        R"("size":"77","ts":1e400,"thumb_720p_size":18446744073709551615})");
    EXPECT_EQ(image.thumb_url, "");
    EXPECT_EQ(image.thumb_path, "");
    EXPECT_EQ(image.thumb_720p, "");
    EXPECT_EQ(image.url, "");
    EXPECT_EQ(image.size, 77);
    EXPECT_EQ(image.ts, INT64_MAX);
    EXPECT_EQ(image.thumb_720p_size, INT64_MAX);

    const VideoMediaFile video = parsed<VideoMediaFile>(R"({"movieName":null,"duration_":-1e400})");
    EXPECT_EQ(video.movieName, "");
    // The lower end is limited in the same way: -1e400 becomes INT64_MIN.
    EXPECT_EQ(video.duration_, INT64_MIN);

    // Not an object at all: every field keeps its initial value.
    for (const char* item : {"[1,2]", "\"text\"", "12"}) {
        const VideoMediaFile v = parsed<VideoMediaFile>(item);
        EXPECT_EQ(v.path, "") << item;
        EXPECT_EQ(v.duration_, 0) << item;
    }
    VideoMediaFile fromNull;
    // A null pointer is accepted input and leaves the record as it was constructed.
    fromNull.parseFromJson(nullptr);
    EXPECT_EQ(fromNull.movieId, "");
}

TEST_F(MediaFilesTest, HugeAndDeepRepliesAreHandled) {
    std::string big = R"({"items":[)";
    size_t items = 0;
    // The text grows to 10 * 1048576 bytes, which takes over 120,000 items. That is more than the
    // count of 100000 requested below, and every item in the reply is still kept.
    while (big.size() < (10u << 20)) {
        // The increment comes after the test, so the first item gets no comma, yet its file name
        // already uses 1. The last name therefore carries the final value of `items`, which the
        // check on files.back() relies on.
        if (items++) big += ',';
        big += R"({"path":"/userdisk/data/photos/)" + std::to_string(items) +
               R"(.jpg","size":4096,"thumb_url":"http://r/t.jpg"})";
    }
    big += "]}";
    router.dataCenter.reply(55, Reply{big});
    Files files;
    ASSERT_EQ(DataTransfer::getMediaFiles(MediaCategory::Image, 0, 100000, 0, files), 0);
    ASSERT_EQ(files.size(), items);
    EXPECT_EQ(files.back()->path, "/userdata/photos/" + std::to_string(items) + ".jpg");

    // Emptying the vector lets the last check show that the rejected reply added nothing.
    files.clear();
    // The 5000 nested arrays are well-formed but deeper than the parser accepts, so the whole
    // reply counts as unparsable and the call gives 4.
    const std::string deep = R"({"items":)" + std::string(5000, '[') + std::string(5000, ']') + "}";
    router.dataCenter.reply(55, Reply{deep});
    EXPECT_EQ(DataTransfer::getMediaFiles(MediaCategory::Image, 0, 10, 0, files), 4);
    EXPECT_TRUE(files.empty());
}
