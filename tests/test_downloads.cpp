// router::Downloader against the substitute router: the requests byte for byte, the order of the
// checks before them, and how every kind of reply turns into result codes and records.
#include <qlrouter/Downloader.h>
#include <qlrouter/detail/Json.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/RouterTest.h"

using router::DownloadResult;
using sim::Reply;
using testing_support::kTestToken;
using testing_support::writeManifest;

namespace router {
// Lets gtest print records in failure messages.
void PrintTo(const DownloadResult& r, std::ostream* out) {
    *out << "{code " << r.errorCode << ", id \"" << r.id << "\", total " << r.fileTotalSize
         << ", downloaded " << r.fileDownloadedSize << ", status " << r.downloadStatus << "}";
}
// Covers all five fields, so comparing with a short record such as record(5, "b") also demands
// zero sizes and a zero status. Being in namespace router, it is found by lookup when gtest
// compares vectors of results.
bool operator==(const DownloadResult& a, const DownloadResult& b) {
    return a.errorCode == b.errorCode && a.id == b.id && a.fileTotalSize == b.fileTotalSize &&
           a.fileDownloadedSize == b.fileDownloadedSize && a.downloadStatus == b.downloadStatus;
}
}  // namespace router

namespace {

// Answers to the capability check, call 614. The exact text matters as well, because a refused
// reply is echoed to stdout and compared there.
constexpr const char* kGranted = R"({"code":0,"isValid":true})";
constexpr const char* kRefused = R"({"code":0,"isValid":false})";

// Builds an expected result in one expression. The defaults stand for "nothing was reported", so
// record(0, "") is a bare success and record(4, "") a bare failure.
DownloadResult record(int32_t code, const std::string& id, int64_t total = 0,
                      int64_t downloaded = 0, int32_t status = 0) {
    DownloadResult r;
    r.errorCode = code;
    r.id = id;
    r.fileTotalSize = total;
    r.fileDownloadedSize = downloaded;
    r.downloadStatus = status;
    return r;
}

}  // namespace

class DownloaderTest : public RouterTest {
protected:
    // The manifest's id "P" reappears in the expected requests, both as the appid and inside
    // rewritten paths. The grant lets each operation get past its first check unless a test
    // replaces that reply.
    void SetUp() override {
        RouterTest::SetUp();
        writeManifest("P", kTestToken);
        router.pluginCenter.reply(614, Reply{kGranted});
    }

    // The parameters of every DataCenter call so far.
    std::vector<std::string> sent() const {
        std::vector<std::string> texts;
        for (const sim::Call& call : router.dataCenter.calls()) texts.push_back(call.parameter);
        return texts;
    }

    router::Downloader downloader;
};

// Each operation, with the request it must send and its result code for the reply {"code":0}.
struct Operation {
    const char* name;
    // Takes the Downloader as a parameter instead of capturing one, so the same table serves both
    // fixtures. Each entry reduces its operation to the result code, whether that is returned
    // directly or sits inside a record.
    std::function<int32_t(router::Downloader&)> run;
};

std::vector<Operation> everyOperation(const std::string& url, const std::string& ids) {
    std::vector<std::string> idList;
    // Empty ids must give an empty list. A list holding one empty string would be something else:
    // a change request with one blank id.
    if (!ids.empty()) idList.push_back(ids);
    // The closures that need arguments capture by copy, because they outlive this function's local
    // list and possibly the strings passed in. For GetDownloadList the type of the local variable,
    // string or vector, selects the overload.
    return {
        {"multiDownload",
         [=](router::Downloader& d) {
             std::vector<DownloadResult> results;
             return d.multiDownload(url, "/userdata/dl", results);
         }},
        {"GetDownloadList text",
         [](router::Downloader& d) {
             std::string list;
             return d.GetDownloadList(list);
         }},
        {"GetDownloadList records",
         [](router::Downloader& d) {
             std::vector<DownloadResult> list;
             return d.GetDownloadList(list);
         }},
        {"GetDownloadProgress",
         [=](router::Downloader& d) { return d.GetDownloadProgress(ids, false).errorCode; }},
        {"PauseDownloadItems",
         [=](router::Downloader& d) { return d.PauseDownloadItems(idList).errorCode; }},
        {"ResumeDownloadItems",
         [=](router::Downloader& d) { return d.ResumeDownloadItems(idList).errorCode; }},
        {"DeleteDownloadItems",
         [=](router::Downloader& d) { return d.DeleteDownloadItems(idList, true).errorCode; }},
        {"DownloadToUserData",
         [=](router::Downloader& d) {
             std::string output;
             return d.DownloadToUserData(url, "/userdata/dl", false, "", output).errorCode;
         }},
        {"Download",
         [=](router::Downloader& d) {
             return d.Download(url, "a.bin", false, "", false).errorCode;
         }},
    };
}

TEST_F(DownloaderTest, EveryRequestIsSentExactly) {
    // Declared outside the table because the closures below hold references to them and run later,
    // in the loop.
    std::string output;
    std::string listText;
    std::vector<DownloadResult> results;
    // Requests are compared as text, so member order, spacing and the escaped slash "\/" all
    // count. Note the two path members: Download rewrites "/userdata/music/a.mp3" to
    // "/userdisk/data/music/a.mp3" and sends it as "path", while DownloadToUserData and
    // multiDownload pass the caller's path on unchanged as "pathForUserData".
    struct Case {
        const char* name;
        std::function<void()> run;
        const char* request;
    } cases[] = {
        {"Download",
         [&] { downloader.Download("http://h/f", "/userdata/music/a.mp3", true, "d1", false); },
         R"({ "api": 504, "url": "http:\/\/h\/f", "type": 1, "redownload": 1, "dupId": "d1", )"
         R"("hidden": false, "path": "\/userdisk\/data\/music\/a.mp3", "appid": "P" })"},
        {"Download hidden, no redownload", [&] { downloader.Download("u", "", false, "", true); },
         R"({ "api": 504, "url": "u", "type": 1, "redownload": 0, "dupId": "", "hidden": true, )"
         R"("path": "", "appid": "P" })"},
        {"DownloadToUserData",
         [&] { downloader.DownloadToUserData("u", "/userdata/x", true, "d", output); },
         R"({ "api": 504, "url": "u", "type": 1, "redownload": 1, "dupId": "d", )"
         R"("pathForUserData": "\/userdata\/x", "appid": "P" })"},
        {"multiDownload", [&] { downloader.multiDownload("u1;u2", "/userdata/x", results); },
         R"({ "api": 520, "urls": "u1;u2", "pathForUserData": "\/userdata\/x" })"},
        {"GetDownloadList text", [&] { downloader.GetDownloadList(listText); },
         R"({ "api": 503 })"},
        {"GetDownloadList records", [&] { downloader.GetDownloadList(results); },
         R"({ "api": 503 })"},
        {"GetDownloadProgress", [&] { downloader.GetDownloadProgress("t1;t2", true); },
         R"({ "api": 515, "ids": "t1;t2", "hidden": true })"},
        {"PauseDownloadItems",
         [&] {
             downloader.PauseDownloadItems({"a", "b", "c"});
         },
         R"({ "api": 505, "idList": "a;b;c" })"},
        {"ResumeDownloadItems", [&] { downloader.ResumeDownloadItems({"a"}); },
         R"({ "api": 506, "idList": "a" })"},
        {"DeleteDownloadItems",
         [&] {
             downloader.DeleteDownloadItems({"a", "b"}, true);
         },
         R"({ "api": 507, "idList": "a;b", "deletefile": true })"},
        {"DeleteDownloadItems keep file", [&] { downloader.DeleteDownloadItems({"a"}, false); },
         R"({ "api": 507, "idList": "a", "deletefile": false })"},
    };
    for (const Case& c : cases) {
        // Both journals are emptied first, so the comparisons below show that one operation causes
        // exactly one request and one capability check, with nothing left from the previous case.
        router.dataCenter.clearJournal();
        router.pluginCenter.clearJournal();
        c.run();
        EXPECT_EQ(sent(), std::vector<std::string>{c.request}) << c.name;
        // The capability check came first, for this plug-in and this key.
        auto checks = router.pluginCenter.calls();
        ASSERT_EQ(checks.size(), 1u) << c.name;
        EXPECT_EQ(checks[0].parameter, std::string(R"({ "api": 614, "pluginID": "P", "token": ")") +
                                           testing_support::kTestTokenInJson +
                                           R"(", "key": "support_download" })")
            << c.name;
    }
}

TEST_F(DownloaderTest, RefusedCapabilityGivesTenBeforeAnyArgumentIsLookedAt) {
    router.pluginCenter.reply(614, Reply{kRefused});
    // With empty arguments these operations would otherwise give 1, or 0 for an empty id list.
    // Getting 10 from all of them shows that the capability is checked first.
    for (const Operation& op : everyOperation("", "")) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(op.run(downloader), 10) << op.name;
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(router.dataCenter.calls().empty());
}

TEST_F(DownloaderTest, EmptyArgumentGivesOneWithoutARequest) {
    // The old record shows that multiDownload empties the vector even when it turns the call down.
    // DownloadToUserData, by contrast, leaves its output string alone in the same situation.
    std::vector<DownloadResult> results{record(0, "old")};
    EXPECT_EQ(downloader.multiDownload("", "/userdata/x", results), 1);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(downloader.GetDownloadProgress("", false), record(1, ""));
    EXPECT_EQ(downloader.Download("", "a", false, "", false), record(1, ""));
    std::string output = "untouched";
    EXPECT_EQ(downloader.DownloadToUserData("", "x", false, "", output), record(1, ""));
    EXPECT_EQ(output, "untouched");
    EXPECT_TRUE(router.dataCenter.calls().empty());
    // One check for each of the four calls: an empty argument is noticed only after the capability
    // has been asked for.
    EXPECT_EQ(router.pluginCenter.calls(614).size(), 4u);
}

TEST_F(DownloaderTest, NoIdsToChangeIsSuccessWithoutARequest) {
    // An empty list has nothing to change, so it succeeds without a request, whereas an empty url
    // or ids string is an error with code 1.
    EXPECT_EQ(downloader.PauseDownloadItems({}), record(0, ""));
    EXPECT_EQ(downloader.ResumeDownloadItems({}), record(0, ""));
    EXPECT_EQ(downloader.DeleteDownloadItems({}, true), record(0, ""));
    EXPECT_TRUE(router.dataCenter.calls().empty());
}

TEST_F(DownloaderTest, IdsAreJoinedWithSemicolonsBetween) {
    struct Case {
        std::vector<std::string> ids;
        const char* idList;
    } cases[] = {
        {{"a", "b", "c"}, "a;b;c"},
        {{"a"}, "a"},
        {{"", ""}, ";"},
        {{"x;y", "z"}, "x;y;z"},
    };
    for (const Case& c : cases) {
        router.dataCenter.clearJournal();
        downloader.PauseDownloadItems(c.ids);
        auto calls = router.dataCenter.calls(505);
        ASSERT_EQ(calls.size(), 1u) << c.idList;
        // The parsed request has to stay alive through the comparison, since json-c returns a
        // pointer to text owned by the object.
        auto request = router::detail::parseJson(calls[0].parameter);
        EXPECT_STREQ(json_object_get_string(router::detail::member(request.get(), "idList")),
                     c.idList);
    }
}

TEST_F(DownloaderTest, DownloadPathIsRewrittenForTheService) {
    struct Case {
        const char* path;
        const char* sent;
    } cases[] = {
        {"/userdata/music/a.mp3", "/userdisk/data/music/a.mp3"},
        {"/userdata/", "/userdisk/data/"},
        {"music/a.mp3", "/userdisk/appdata/P/music/a.mp3"},
        {"/userdata", "/userdisk/appdata/P//userdata"},
        {"/userdatax/a", "/userdisk/appdata/P//userdatax/a"},
        {"/mnt/a", "/userdisk/appdata/P//mnt/a"},
        {"/userdisk/data/a", "/userdisk/appdata/P//userdisk/data/a"},
        {"x/userdata/a", "/userdisk/appdata/P/x/userdata/a"},
        {"", ""},
    };
    for (const Case& c : cases) {
        router.dataCenter.clearJournal();
        downloader.Download("u", c.path, false, "", false);
        auto calls = router.dataCenter.calls(504);
        ASSERT_EQ(calls.size(), 1u) << c.path;
        // Reading the member from the parsed request compares the plain path, free of the "\/"
        // escapes in the sent text.
        auto request = router::detail::parseJson(calls[0].parameter);
        EXPECT_STREQ(json_object_get_string(router::detail::member(request.get(), "path")), c.sent)
            << "path " << c.path;
    }
}

// The same reply read by both ways of starting one download.
TEST_F(DownloaderTest, StartRepliesGiveCodeAndTaskId) {
    // The two operations differ in what counts as failure. Download turns only 2010 into 5 and
    // passes over other codes, so 7 gives 0; DownloadToUserData turns any nonzero code into 5. For
    // both, an absent or null code is 0, text that does not parse is 4, and valid JSON of another
    // shape is success without an id. The id is kept even beside an error code, and a number such
    // as 42 is taken as text.
    struct Case {
        const char* reply;
        DownloadResult download;
        DownloadResult toUserData;
    } cases[] = {
        {R"({"code":7,"info":{"id":"T1"}})", record(0, "T1"), record(5, "T1")},
        {R"({"code":2010,"info":{"id":"T2"}})", record(5, "T2"), record(5, "T2")},
        {R"({"code":0,"info":{"id":"T3"}})", record(0, "T3"), record(0, "T3")},
        {R"({"info":{"id":"T4"}})", record(0, "T4"), record(0, "T4")},
        {R"({"code":-1})", record(0, ""), record(5, "")},
        // 2010 + 2^32: must not pass for 2010.
        {R"({"code":4294969306})", record(0, ""), record(5, "")},
        {R"({"code":null,"info":{"id":null}})", record(0, ""), record(0, "")},
        {R"({"code":0,"info":"T5"})", record(0, ""), record(0, "")},
        {R"({"code":0,"info":[{"id":"T6"}]})", record(0, ""), record(0, "")},
        {R"({"code":0,"id":"T7"})", record(0, ""), record(0, "")},
        {R"({"code":0,"info":{"id":42}})", record(0, "42"), record(0, "42")},
        {R"({"code":0,"info":{"id":"a\u0000b"}})", record(0, std::string("a\0b", 3)),
         record(0, std::string("a\0b", 3))},
        {R"([{"code":2010}])", record(0, ""), record(0, "")},
        {"2010", record(0, ""), record(0, "")},
        {"", record(4, ""), record(4, "")},
        {"null", record(4, ""), record(4, "")},
        {"<html>busy</html>", record(4, ""), record(4, "")},
        {R"({"code":0,"info":{"id":"T8")", record(4, ""), record(4, "")},
    };
    for (const Case& c : cases) {
        // One reply serves both calls below; it stays in force until it is replaced.
        router.dataCenter.reply(504, Reply{c.reply});
        EXPECT_EQ(downloader.Download("u", "p", false, "", false), c.download) << c.reply;
        std::string output = "stale";
        EXPECT_EQ(downloader.DownloadToUserData("u", "p", false, "", output), c.toUserData)
            << c.reply;
        // The caller receives the reply word for word, even when it could not be parsed. The
        // "stale" start shows that an empty reply overwrites the string too.
        EXPECT_EQ(output, c.reply);
    }
}

TEST_F(DownloaderTest, FailedCallGivesFourOrZeroAsEachOperationReadsTheReply) {
    // Only DataCenter is stopped. PluginCenter still grants the capability, so each operation gets
    // as far as its request and fails there.
    router.dataCenter.stop();
    std::vector<DownloadResult> results;
    std::string text = "stale";
    std::string output = "stale";
    testing::internal::CaptureStdout();
    EXPECT_EQ(downloader.Download("u", "p", false, "", false).errorCode, 4);
    EXPECT_EQ(downloader.DownloadToUserData("u", "p", false, "", output).errorCode, 4);
    EXPECT_EQ(downloader.GetDownloadProgress("t", false).errorCode, 4);
    EXPECT_EQ(downloader.multiDownload("u", "p", results), 4);
    EXPECT_EQ(downloader.GetDownloadList(results), 4);
    // Operations that interpret the reply give 4. This overload merely hands the text over, and
    // the three that change tasks do not look at the answer, so for them a failed call looks like
    // success.
    EXPECT_EQ(downloader.GetDownloadList(text), 0);
    EXPECT_EQ(downloader.PauseDownloadItems({"t"}).errorCode, 0);
    EXPECT_EQ(downloader.ResumeDownloadItems({"t"}).errorCode, 0);
    EXPECT_EQ(downloader.DeleteDownloadItems({"t"}, false).errorCode, 0);
    // This one line comes from multiDownload, which prints the reply it received, here an empty
    // one. The other eight calls must add nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "output is \n");
    EXPECT_EQ(output, "");
    EXPECT_EQ(text, "");
    EXPECT_TRUE(results.empty());
}

TEST_F(DownloaderTest, ChangingTasksIgnoresTheReply) {
    // Code 2010 becomes 5 in the operations that start downloads. Getting 0 here shows that the
    // answer is not read, and the three journal entries show that the requests were still sent.
    router.dataCenter.replyDefault(Reply{R"({"code":2010})"});
    EXPECT_EQ(downloader.PauseDownloadItems({"t"}), record(0, ""));
    EXPECT_EQ(downloader.ResumeDownloadItems({"t"}), record(0, ""));
    EXPECT_EQ(downloader.DeleteDownloadItems({"t"}, true), record(0, ""));
    EXPECT_EQ(router.dataCenter.calls().size(), 3u);
}

TEST_F(DownloaderTest, BatchRepliesGiveOneRecordPerTaskWithAnOutcome) {
    // An entry yields a record only if it has an id and an integer datacenterErrorCode: 0 stays 0,
    // 2010 becomes 5 and any other integer 15. Text, 2010.0, null and true are not integers here,
    // so those entries are skipped. Out-of-range values must not wrap: 4294969306 is 2^32 + 2010
    // and has to give 15, not 5. A top-level code is ignored, so {"code":2010} gives 0 and no
    // records.
    struct Case {
        const char* reply;
        int32_t code;
        std::vector<DownloadResult> results;
    } cases[] = {
        {R"({"tasks":[{"id":"a","datacenterErrorCode":0},{"id":"b","datacenterErrorCode":2010},)"
         R"({"id":"c","datacenterErrorCode":3},{"id":"d","datacenterErrorCode":-2010}]})",
         0,
         {record(0, "a"), record(5, "b"), record(15, "c"), record(15, "d")}},
        {R"({"tasks":[{"id":"a"}]})", 0, {}},
        {R"({"tasks":[{"datacenterErrorCode":0},{"id":"b","datacenterErrorCode":0}]})",
         0,
         {record(0, "b")}},
        {R"({"tasks":[{"id":"a","datacenterErrorCode":"0"},{"id":"b","datacenterErrorCode":2010.0},)"
         R"({"id":"c","datacenterErrorCode":null},{"id":"d","datacenterErrorCode":true}]})",
         0,
         {}},
        {R"({"tasks":[{"id":"a","datacenterErrorCode":4294969306},)"
         R"({"id":"b","datacenterErrorCode":18446744073709551615}]})",
         0,
         {record(15, "a"), record(15, "b")}},
        {R"({"tasks":[null,5,"x",[{"id":"a","datacenterErrorCode":0}]]})", 0, {}},
        {R"({"tasks":{"id":"a","datacenterErrorCode":0}})", 0, {}},
        {R"({"tasks":"[]"})", 0, {}},
        {R"({"code":2010})", 0, {}},
        {R"([{"id":"a","datacenterErrorCode":0}])", 0, {}},
        {"", 4, {}},
        {"tasks", 4, {}},
    };
    for (const Case& c : cases) {
        router.dataCenter.reply(520, Reply{c.reply});
        // The leftover record must be gone in every case, also when the result is 4.
        std::vector<DownloadResult> results{record(0, "left by the caller")};
        testing::internal::CaptureStdout();
        EXPECT_EQ(downloader.multiDownload("u", "p", results), c.code) << c.reply;
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("output is ") + c.reply + "\n");
        EXPECT_EQ(results, c.results) << c.reply;
    }
}

TEST_F(DownloaderTest, ListRepliesBecomeRecordsAfterTheCallersOwn) {
    // Records are added only when "code" is present and 0; a different or absent code still
    // returns 0 but adds nothing. Each entry of the list gives one record, and one without an id
    // gives an empty record whose sizes are ignored. A size of 2^64 - 1 is held at INT64_MAX and
    // -1 is kept. The status 4294967298 is 2^32 + 2 and must become 0, not 2.
    struct Case {
        const char* reply;
        int32_t code;
        std::vector<DownloadResult> added;
    } cases[] = {
        {R"({"code":0,"list":[{"id":"a","fileTotalSize":100,"fileDownloadedSize":40,)"
         R"("downloadStatus":2},{"name":"no id","fileTotalSize":5},{"id":"b"}]})",
         0,
         {record(0, "a", 100, 40, 2), record(0, ""), record(0, "b")}},
        {R"({"code":0,"list":[{"id":"big","fileTotalSize":9223372036854775807,)"
         R"("fileDownloadedSize":18446744073709551615,"downloadStatus":4294967298}]})",
         0,
         {record(0, "big", INT64_MAX, INT64_MAX, 0)}},
        {R"({"code":0,"list":[{"id":"neg","fileTotalSize":-1,"downloadStatus":-1}]})",
         0,
         {record(0, "neg", -1, 0, 0)}},
        {R"({"code":0,"list":[null,7,"x",{"id":null,"fileTotalSize":3}]})",
         0,
         {record(0, ""), record(0, ""), record(0, ""), record(0, "")}},
        {R"({"code":3,"list":[{"id":"a"}]})", 0, {}},
        {R"({"list":[{"id":"a"}]})", 0, {}},
        {R"({"code":0,"list":[]})", 0, {}},
        {R"({"code":0,"list":{"id":"a"}})", 0, {}},
        {R"({"code":0,"list":"a"})", 0, {}},
        {R"([{"id":"a"}])", 0, {}},
        {"", 4, {}},
        {"{{", 4, {}},
    };
    for (const Case& c : cases) {
        router.dataCenter.reply(503, Reply{c.reply});
        std::vector<DownloadResult> list{record(9, "kept")};
        EXPECT_EQ(downloader.GetDownloadList(list), c.code) << c.reply;
        // The caller's record stays in front and the new ones follow, unlike multiDownload, which
        // clears first. A caller that reuses a vector has to empty it between calls.
        std::vector<DownloadResult> expected{record(9, "kept")};
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(list, expected) << c.reply;

        std::string text = "stale";
        // The text overload gives 0 for every one of these replies and returns them unaltered,
        // including "{{", for which the record overload gives 4.
        EXPECT_EQ(downloader.GetDownloadList(text), 0) << c.reply;
        EXPECT_EQ(text, c.reply);
    }
}

TEST_F(DownloaderTest, OnlyTheServicesTaskStatesPassThrough) {
    // Besides 0, only the single values 1, 2, 4, 8, 16 and 32 survive; everything else becomes 0.
    // So 3 is not read as 1 and 2 combined, and 4294967297, which is 2^32 + 1, does not pass for
    // 1. The keys are 64-bit so that such values can be written down.
    const std::map<int64_t, int32_t> expected = {
        {0, 0},   {1, 1},   {2, 2},  {3, 0},  {4, 4},   {5, 0},          {8, 8},
        {16, 16}, {32, 32}, {64, 0}, {-1, 0}, {-32, 0}, {2147483648, 0}, {4294967297, 0},
    };
    for (const auto& [reported, stored] : expected) {
        const std::string entry = R"({"id":"t","downloadStatus":)" + std::to_string(reported) + "}";
        auto parsed = router::detail::parseJson(entry);
        EXPECT_EQ(getFromJson(parsed.get()).downloadStatus, stored) << "reported " << reported;
    }
    // A null object gives a default record, so callers may pass a failed parse or an absent entry
    // directly.
    EXPECT_EQ(getFromJson(nullptr), record(0, ""));
}

TEST_F(DownloaderTest, ProgressComesFromTheEntriesOfTheWholeId) {
    // The ids argument is compared whole with each entry's id, so "x;y" matches neither x nor y,
    // and the result's own id stays empty. Code 2010 gives 5; any other code, or none, gives 0
    // without progress.
    struct Case {
        const char* ids;
        const char* reply;
        DownloadResult result;
    } cases[] = {
        {"x",
         R"({"code":0,"list":[{"id":"x","fileTotalSize":10,"fileDownloadedSize":5,)"
         R"("downloadStatus":4}]})",
         record(0, "", 10, 5, 4)},
        // Every matching entry is applied; a later one overrides only what it carries.
        {"x",
         R"({"code":0,"list":[{"id":"x","fileTotalSize":10,"downloadStatus":2},)"
         R"({"id":"y","fileTotalSize":99},{"id":"x","fileDownloadedSize":7,"downloadStatus":64}]})",
         record(0, "", 10, 7, 0)},
        {"x;y", R"({"code":0,"list":[{"id":"x","fileTotalSize":10},{"id":"y","fileTotalSize":9}]})",
         record(0, "")},
        {"x", R"({"code":0,"list":[{"id":"xx","fileTotalSize":10},{"fileTotalSize":9},null]})",
         record(0, "")},
        {"x", R"({"code":2010,"list":[{"id":"x","fileTotalSize":10}]})", record(5, "")},
        {"x", R"({"code":3,"list":[{"id":"x","fileTotalSize":10}]})", record(0, "")},
        {"x", R"({"list":[{"id":"x","fileTotalSize":10}]})", record(0, "")},
        {"x", R"({"code":0,"list":{"id":"x","fileTotalSize":10}})", record(0, "")},
        {"x", R"({"code":0})", record(0, "")},
        {"x", R"([{"id":"x","fileTotalSize":10}])", record(0, "")},
        {"x", "", record(4, "")},
        {"x", "[", record(4, "")},
    };
    for (const Case& c : cases) {
        router.dataCenter.reply(515, Reply{c.reply});
        EXPECT_EQ(downloader.GetDownloadProgress(c.ids, false), c.result) << c.reply;
    }
}

TEST_F(DownloaderTest, OnlyDownloadToUserDataPrintsItsEarlyFailures) {
    std::string output;
    testing::internal::CaptureStdout();
    downloader.DownloadToUserData("", "p", false, "", output);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "url empty\n");

    testing::internal::CaptureStdout();
    // The same early failure that printed "url empty" above must be silent here, and so must the
    // two reading calls after it.
    downloader.Download("", "p", false, "", false);
    std::vector<DownloadResult> list;
    downloader.GetDownloadList(list);
    downloader.GetDownloadProgress("t", false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // On refusal the expected output is a fixed sequence: the error line, the request, the raw
    // reply and the closing line. The printed request has no token member, although the request
    // actually sent carries one; that difference must be kept so the token does not reach stdout.
    router.pluginCenter.reply(614, Reply{kRefused});
    testing::internal::CaptureStdout();
    downloader.DownloadToUserData("u", "p", false, "", output);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "checkCapability Error!\n"
              R"({ "api": 614, "pluginID": "P", "key": "support_download" })"
              "\n" +
                  std::string(kRefused) + "\nSDKPermissionDenied\n");
}

// Replies DataCenter should never send: each ends in a code, never in a crash or a leak.
TEST_F(DownloaderTest, HostileRepliesEndInACode) {
    // Ten thousand nested arrays would exhaust the stack of a parser that recurses without a
    // limit. The second text puts 40 levels inside an otherwise ordinary list reply, so the depth
    // alone makes it fail.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const std::string deepObject =
        R"({"code":0,"list":)" + std::string(40, '[') + std::string(40, ']') + "}";
    // Well-formed JSON with an id of 10 << 20, or 10485760, characters. Size by itself is no
    // error, so the expected code is 0.
    const std::string huge = R"({"code":0,"info":{"id":")" + std::string(10 << 20, 'x') + "\"}}";
    struct Case {
        const char* name;
        std::string reply;
        int32_t parsed;  // the code of the operations that read the reply
    } cases[] = {
        {"deep nesting", deep, 4},
        {"nesting beyond the parser's depth", deepObject, 4},
        {"10 MB of garbage", std::string(10 << 20, '{'), 4},
        {"10 MB id", huge, 0},
        {"number", "1e308", 0},
        {"string", R"("{\"code\":2010}")", 0},
        {"binary", std::string("\x00\xff{\"code\":2010}", 15), 4},
    };
    for (const Case& c : cases) {
        // The operations below use different call numbers. A default reply answers them all
        // without one being set for each.
        router.dataCenter.replyDefault(Reply{c.reply});
        std::vector<DownloadResult> results;
        std::string output;
        testing::internal::CaptureStdout();
        EXPECT_EQ(downloader.Download("u", "p", false, "", false).errorCode, c.parsed) << c.name;
        EXPECT_EQ(downloader.DownloadToUserData("u", "p", false, "", output).errorCode, c.parsed)
            << c.name;
        // Comparing sizes keeps a failure message short where the texts would run to 10 MB.
        EXPECT_EQ(output.size(), c.reply.size()) << c.name;
        EXPECT_EQ(downloader.GetDownloadProgress("t", false).errorCode, c.parsed) << c.name;
        EXPECT_EQ(downloader.multiDownload("u", "p", results), c.parsed) << c.name;
        EXPECT_EQ(downloader.GetDownloadList(results), c.parsed) << c.name;
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(results.empty()) << c.name;
    }
    router.dataCenter.replyDefault(Reply{huge});
    // The long id has to arrive in full, not cut to some buffer size.
    EXPECT_EQ(downloader.Download("u", "p", false, "", false).id.size(), size_t(10 << 20));
}

TEST_F(DownloaderTest, TenMegabyteListGivesEveryTask) {
    std::string reply = R"({"code":0,"list":[)";
    size_t tasks = 0;
    // Adds entries until the text reaches 10 << 20 bytes, so the number of tasks follows from the
    // length of the entries. The counter doubles as the comma test and as the next id; after the
    // loop the last id is therefore tasks - 1.
    while (reply.size() < (10u << 20)) {
        if (tasks) reply += ',';
        reply += R"({"id":"task-)" + std::to_string(tasks++) +
                 R"(","fileTotalSize":1048576,"fileDownloadedSize":512,"downloadStatus":2})";
    }
    reply += "]}";
    router.dataCenter.reply(503, Reply{reply});
    std::vector<DownloadResult> list;
    ASSERT_EQ(downloader.GetDownloadList(list), 0);
    // Asserted rather than expected because the next step reads back(), which is undefined on an
    // empty vector. Checking the last record shows that the end of the reply was processed and the
    // order kept.
    ASSERT_EQ(list.size(), tasks);
    EXPECT_EQ(list.back(), record(0, "task-" + std::to_string(tasks - 1), 1048576, 512, 2));
}

class DownloaderIdentityTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        // The capability is still granted, so that calls get past that check and fail on the
        // missing identity instead.
        writeManifest("", kTestToken);  // no plug-in id
        router.pluginCenter.reply(614, Reply{kGranted});
    }
    router::Downloader downloader;
};

TEST_F(DownloaderIdentityTest, UnknownAppGivesTwoAfterTheOtherChecks) {
    // The arguments are non-empty, so the empty-argument check passes and 2 can come only from the
    // identity. Even the list calls, whose requests carry no appid, need it. Together with the
    // other tests this fixes the order: capability 10, empty argument 1, identity 2, then the path
    // or the empty id list.
    for (const Operation& op : everyOperation("u", "t")) {
        EXPECT_EQ(op.run(downloader), 2) << op.name;
    }
    // No ids to change: identity is checked before that is noticed.
    EXPECT_EQ(downloader.PauseDownloadItems({}).errorCode, 2);
    // The empty argument is checked before the identity.
    EXPECT_EQ(downloader.Download("", "p", false, "", false).errorCode, 1);
    EXPECT_TRUE(router.dataCenter.calls().empty());

    std::string output;
    testing::internal::CaptureStdout();
    downloader.DownloadToUserData("u", "p", false, "", output);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "checkAppInfo failed\n");
}

// A DataCenter that keeps download tasks, for a whole session of one app.
class TaskService {
public:
    std::optional<Reply> handle(const sim::Call& call) {
        // Held for the whole call, because every branch reads or changes the task map and starting
        // a task also moves the counter.
        std::lock_guard<std::mutex> lock(mutex_);
        auto request = router::detail::parseJson(call.parameter);
        // Reads one member of the request as text. A missing member gives a null pointer, from
        // which a std::string must not be built, so it becomes an empty string.
        auto text = [&](const char* key) {
            const char* value = json_object_get_string(router::detail::member(request.get(), key));
            return std::string(value ? value : "");
        };
        switch (call.api) {
            case 504: {
                const std::string id = "task-" + std::to_string(++next_);
                // The values are given by position, so they depend on the field order in Task. A
                // new task starts running with nothing downloaded.
                tasks_[id] = Task{text("url"), text("path"), 0, kRunning};
                return Reply{R"({"code":0,"info":{"id":")" + id + R"("}})"};
            }
            case 503:
                return Reply{listReply()};
            case 515: {
                // Each poll of a running task advances it by a quarter.
                auto task = tasks_.find(text("ids"));
                if (task != tasks_.end() && task->second.status == kRunning) {
                    // A quarter is 1024, so polls report 1024, 2048, 3072 and 4096, and the fourth
                    // switches the task to kDone. The minimum keeps the amount from passing the
                    // total. A paused or finished task fails the test above and does not move.
                    task->second.downloaded = std::min(kSize, task->second.downloaded + kSize / 4);
                    if (task->second.downloaded == kSize) task->second.status = kDone;
                }
                // Answers with all tasks, not just the one polled; picking out the right entry is
                // left to the Downloader.
                return Reply{listReply()};
            }
            case 505:
            case 506:
            case 507: {
                for (const std::string& id : split(text("idList"))) {
                    auto task = tasks_.find(id);
                    // Unknown ids are passed over, and the rest of the list is still handled.
                    if (task == tasks_.end()) continue;
                    if (call.api == 505) task->second.status = kPaused;
                    if (call.api == 506) task->second.status = kRunning;
                    // Must stay the last use of the iterator in this loop, since erasing makes it
                    // invalid.
                    if (call.api == 507) tasks_.erase(task);
                }
                return Reply{R"({"code":0})"};
            }
        }
        // Reached for any other call number; the nonzero code keeps an unexpected request from
        // looking like a success.
        return Reply{R"({"code":1})"};
    }

    // A multiple of four, so the quarter steps end exactly on the total. The state values below
    // belong to those the Downloader passes through unchanged; another value would reach the tests
    // as 0.
    static constexpr int64_t kSize = 4096;
    static constexpr int32_t kRunning = 2;
    static constexpr int32_t kPaused = 4;
    static constexpr int32_t kDone = 8;

private:
    struct Task {
        std::string url;
        std::string path;
        int64_t downloaded;
        int32_t status;
    };

    // Takes no lock because handle already holds it, and locking a std::mutex again on the same
    // thread is undefined. The map orders tasks by the text of their ids, so "task-10" would come
    // before "task-2".
    std::string listReply() const {
        std::string list;
        for (const auto& [id, task] : tasks_) {
            if (!list.empty()) list += ',';
            list += R"({"id":")" + id + R"(","fileTotalSize":)" + std::to_string(kSize) +
                    R"(,"fileDownloadedSize":)" + std::to_string(task.downloaded) +
                    R"(,"downloadStatus":)" + std::to_string(task.status) + "}";
        }
        return R"({"code":0,"list":[)" + list + "]}";
    }

    // Undoes the joining of ids: "task-1;task-2" gives two parts. The piece after the last
    // semicolon is added after the loop, so an empty text gives one empty part, which matches no
    // task.
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t end; (end = text.find(';', start)) != std::string::npos; start = end + 1) {
            parts.push_back(text.substr(start, end - start));
        }
        parts.push_back(text.substr(start));
        return parts;
    }

    std::mutex mutex_;
    std::map<std::string, Task> tasks_;
    // Only counts upwards, so the id of a deleted task is not given out again.
    int next_ = 0;
};

TEST_F(DownloaderTest, SessionStartListPollPauseResumeDelete) {
    TaskService service;
    // The handler holds a reference to service, so it is usable only while this test body runs.
    router.dataCenter.handle([&service](const sim::Call& call) { return service.handle(call); });

    DownloadResult started = downloader.Download("http://example.test/film.mkv",
                                                 "/userdata/films/film.mkv", false, "", false);
    // Later steps address tasks by these ids, so the test stops here if they are wrong.
    ASSERT_EQ(started.errorCode, 0);
    ASSERT_EQ(started.id, "task-1");
    DownloadResult other = downloader.Download("http://example.test/b", "b", false, "", false);
    ASSERT_EQ(other.id, "task-2");

    std::vector<DownloadResult> list;
    ASSERT_EQ(downloader.GetDownloadList(list), 0);
    EXPECT_EQ(list, (std::vector<DownloadResult>{record(0, "task-1", 4096, 0, 2),
                                                 record(0, "task-2", 4096, 0, 2)}));

    // Each of these polls moves the task on by 1024 in the service. Leaving one out or adding one
    // would shift all the amounts expected later.
    EXPECT_EQ(downloader.GetDownloadProgress("task-1", false), record(0, "", 4096, 1024, 2));
    EXPECT_EQ(downloader.GetDownloadProgress("task-1", false), record(0, "", 4096, 2048, 2));

    EXPECT_EQ(downloader.PauseDownloadItems({"task-1", "task-2"}).errorCode, 0);
    // The task stood at 2048 when it was paused. The poll reports the same amount with state 4, so
    // polling alone does not advance it.
    EXPECT_EQ(downloader.GetDownloadProgress("task-1", false), record(0, "", 4096, 2048, 4));

    EXPECT_EQ(downloader.ResumeDownloadItems({"task-1"}).errorCode, 0);
    // Resuming continues from 2048 instead of starting again: one poll gives 3072, the next 4096
    // with the state changed to 8. The second task was paused before its first poll and not
    // resumed, hence 0 and 4.
    EXPECT_EQ(downloader.GetDownloadProgress("task-1", false), record(0, "", 4096, 3072, 2));
    EXPECT_EQ(downloader.GetDownloadProgress("task-1", false), record(0, "", 4096, 4096, 8));
    EXPECT_EQ(downloader.GetDownloadProgress("task-2", false), record(0, "", 4096, 0, 4));

    EXPECT_EQ(downloader.DeleteDownloadItems({"task-1"}, true).errorCode, 0);
    // Needed because GetDownloadList appends; the two earlier records would otherwise still be in
    // front.
    list.clear();
    ASSERT_EQ(downloader.GetDownloadList(list), 0);
    EXPECT_EQ(list, std::vector<DownloadResult>{record(0, "task-2", 4096, 0, 4)});
    // The service still answers with its list, but no entry has this id. A deleted task is thus
    // reported as success with empty progress, not as an error.
    EXPECT_EQ(downloader.GetDownloadProgress("task-1", false), record(0, ""));

    auto deletes = router.dataCenter.calls(507);
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0].parameter, R"({ "api": 507, "idList": "task-1", "deletefile": true })");
    auto starts = router.dataCenter.calls(504);
    ASSERT_EQ(starts.size(), 2u);
    // Covers both path rules within the session: the shared directory is rewritten here, and the
    // relative "b" below goes under the app's own directory.
    EXPECT_NE(starts[0].parameter.find(R"("path": "\/userdisk\/data\/films\/film.mkv")"),
              std::string::npos);
    EXPECT_NE(starts[1].parameter.find(R"("path": "\/userdisk\/appdata\/P\/b")"),
              std::string::npos);
}

// A path with a whole ".." segment would leave the app's directory or the shared storage: 1 and
// nothing sent, once the common checks have passed (a refused capability still gives 10 first).
// Dots inside a name are a name.
TEST_F(DownloaderTest, PathWithAParentSegmentIsRefusedAfterTheCommonChecks) {
    // What counts is a segment consisting of exactly two dots, wherever it stands and however many
    // slashes surround it. So "a//..//b" is refused, while "...", "a..b" and "x.." are ordinary
    // names.
    struct Path {
        const char* path;
        bool refused;
    } paths[] = {
        {"../../../etc/shadow", true},
        {"/userdata/../../etc/shadow", true},
        {"..", true},
        {"a/..", true},
        {"a/../b", true},
        {"/userdata/..", true},
        {"a//..//b", true},
        {"../", true},
        {"a..b", false},
        {"...", false},
        {"..a/b..", false},
        {"/userdata/x../.y", false},
    };
    // Each closure copies the path. The string is a temporary made from a char pointer in the loop
    // header, and it may be gone by the time the closures run.
    auto operations = [this](const std::string& path) {
        std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
            {"Download",
             [this, path] { return downloader.Download("u", path, false, "", false).errorCode; }},
            {"DownloadToUserData",
             [this, path] {
                 std::string output;
                 return downloader.DownloadToUserData("u", path, false, "", output).errorCode;
             }},
            {"multiDownload",
             [this, path] {
                 std::vector<DownloadResult> results;
                 return downloader.multiDownload("u", path, results);
             }},
        };
        return calls;
    };
    // Gives accepted paths a reply that both starting operations and multiDownload read as 0, so 1
    // can come only from the path check.
    router.dataCenter.reply(504, Reply{"{\"code\":0}"});
    router.dataCenter.reply(520, Reply{"{\"code\":0}"});
    for (const Path& p : paths) {
        for (const auto& [name, call] : operations(p.path)) {
            // Emptied before each call, so that the count below is this call's own: none for a
            // refused path, one for an accepted path.
            router.dataCenter.clearJournal();
            testing::internal::CaptureStdout();
            const int32_t code = call();
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(code, p.refused ? 1 : 0) << name << " " << p.path;
            EXPECT_EQ(router.dataCenter.calls().size(), p.refused ? 0u : 1u)
                << name << " " << p.path;
            // Output is compared only for refused paths, since multiDownload prints the reply it
            // gets when the request is sent.
            if (p.refused) {
                EXPECT_EQ(printed, "") << name << " " << p.path;
            }
        }
    }
    // The last accepted path left a request in the journal; it has to go before the closing check
    // that a refused capability sends nothing.
    router.dataCenter.clearJournal();
    router.pluginCenter.reply(614, Reply{kRefused});
    for (const auto& [name, call] : operations("../x")) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(call(), 10) << name;
        testing::internal::GetCapturedStdout();
    }
    EXPECT_TRUE(router.dataCenter.calls().empty());
}

TEST_F(DownloaderIdentityTest, UnknownAppGivesTwoBeforeThePathIsLookedAt) {
    std::string output;
    std::vector<DownloadResult> results;
    // The path "../x" alone would give 1. Getting 2 places the identity check before the path
    // check in all three operations that take a path.
    EXPECT_EQ(downloader.Download("u", "../x", false, "", false).errorCode, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(downloader.DownloadToUserData("u", "../x", false, "", output).errorCode, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "checkAppInfo failed\n");
    EXPECT_EQ(downloader.multiDownload("u", "../x", results), 2);
    EXPECT_TRUE(router.dataCenter.calls().empty());
}
