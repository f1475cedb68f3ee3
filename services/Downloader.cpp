/*
 * Turns download operations into JSON requests to DataCenter, and its replies into result codes
 * and records. An operation runs prologue first, and a nonzero code ends it before anything is
 * sent. Operations that take a storage path then refuse one with a ".." segment. Only after that
 * is the request built and sent, and the replies that are examined go to the parsers of
 * DownloadReplies. Pausing, resuming and deleting share changeTasks, while the two single
 * downloads differ in path handling and in how strictly they read the reply.
 */
#include <qlrouter/ApplicationInfo.h>
#include <qlrouter/ConfigUtils.h>
#include <qlrouter/Constants.h>
#include <qlrouter/Downloader.h>
#include <qlrouter/ThriftClient.h>
#include <qlrouter/detail/Config.h>
#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/Output.h>
#include <qlrouter/detail/Requests.h>
#include <qlrouter/detail/ResultCodes.h>

#include "services/DownloadReplies.h"
#include "services/StoragePaths.h"

namespace router {

namespace {

using detail::JsonRequest;

constexpr const char* kCapability = "support_download";

// The checks every operation makes first, in this order: capability, empty argument (when the
// operation has one), app identity. 0 lets the operation go on; otherwise its result code.
// With `report`, each failure also prints its line. An operation whose request carries the
// plug-in id passes its reading of the manifest, so that the call reads it once.
int32_t prologue(bool argumentEmpty, bool report = false,
                 const detail::ConfigSnapshot& manifest = detail::ConfigSnapshot(kManifestPath)) {
    if (!ThriftClient::checkCapability(kCapability, manifest)) {
        if (report) detail::writeLine("SDKPermissionDenied");
        return detail::codes::kCapabilityRefused;
    }
    // Tested before the identity, so an empty argument gives kEmptyArgument even when the identity
    // check would fail too. Operations without such an argument pass false.
    if (argumentEmpty) {
        if (report) detail::writeLine("url empty");
        return detail::codes::download::kEmptyArgument;
    }
    // A nonzero identity code is returned as it is, so callers can see the codes of checkAppInfo
    // beside those of the download group.
    const int32_t identity = ApplicationInfo::sInstance()->checkAppInfo();
    if (identity != 0 && report) detail::writeLine("checkAppInfo failed");
    return identity;
}

// Joins with ";" between ids only: {"7", "8"} gives "7;8", {"7"} gives "7", and an empty list
// gives the empty text.
std::string joinIds(const std::vector<std::string>& ids) {
    std::string joined;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) joined += ';';
        joined += ids[i];
    }
    return joined;
}

// Pausing, resuming and deleting: the reply is not examined.
DownloadResult changeTasks(int32_t api, const std::vector<std::string>& ids,
                           const bool* deletefile) {
    DownloadResult result;
    result.errorCode = prologue(false);
    // An empty list sends nothing and gives 0, but only after the checks, so a refused capability
    // is still reported for it.
    if (result.errorCode != 0 || ids.empty()) return result;
    JsonRequest request(api);
    request.add("idList", joinIds(ids));
    // A null pointer leaves the member out of the request altogether, which is not the same as
    // sending false.
    if (deletefile) request.add("deletefile", *deletefile);
    // With the reply dropped, errorCode 0 means that the checks passed and the request was handed
    // over, not that DataCenter changed the tasks.
    ThriftClient::sCallDataCenter(request.text());
    return result;
}

}  // namespace

int32_t Downloader::multiDownload(const std::string& urls, const std::string& pathForUserData,
                                  std::vector<DownloadResult>& results) {
    // Cleared before the checks, so a refused call leaves no records of an earlier batch;
    // parseBatchReply itself only appends.
    results.clear();
    if (const int32_t code = prologue(urls.empty())) return code;
    if (detail::hasParentSegment(pathForUserData)) return detail::codes::download::kPathRefused;
    const std::string reply =
        ThriftClient::sCallDataCenter(JsonRequest(detail::api::kMultiDownload)
                                          .add("urls", urls)
                                          .add("pathForUserData", pathForUserData)
                                          .text());
    detail::writeLine({"output is ", reply});
    return detail::parseBatchReply(reply, results);
}

int32_t Downloader::GetDownloadList(std::string& list) {
    if (const int32_t code = prologue(false)) return code;
    // The reply text is handed over unparsed, so 0 says nothing about its content. When the checks
    // fail, `list` is left as it was.
    list = ThriftClient::sCallDataCenter(JsonRequest(detail::api::kGetDownloadList).text());
    return 0;
}

int32_t Downloader::GetDownloadList(std::vector<DownloadResult>& list) {
    std::string reply;
    // The std::string argument selects the other overload, which makes the checks and the request.
    if (const int32_t code = GetDownloadList(reply)) return code;
    // Appends to `list`, which is not cleared here, unlike the results of multiDownload.
    return detail::parseListReply(reply, list);
}

DownloadResult Downloader::GetDownloadProgress(const std::string& ids, bool hidden) {
    DownloadResult result;
    result.errorCode = prologue(ids.empty());
    if (result.errorCode != 0) return result;
    const std::string reply =
        ThriftClient::sCallDataCenter(JsonRequest(detail::api::kGetDownloadProgress)
                                          .add("ids", ids)
                                          .add("hidden", hidden)
                                          .text());
    // `ids` also serves as the filter: the parser takes sizes and state only from entries whose id
    // equals this whole text.
    return detail::parseProgressReply(reply, ids);
}

DownloadResult Downloader::PauseDownloadItems(const std::vector<std::string>& ids) {
    return changeTasks(detail::api::kPauseDownloadItems, ids, nullptr);
}

DownloadResult Downloader::ResumeDownloadItems(const std::vector<std::string>& ids) {
    return changeTasks(detail::api::kResumeDownloadItems, ids, nullptr);
}

DownloadResult Downloader::DeleteDownloadItems(const std::vector<std::string>& ids,
                                               bool deletefile) {
    // The address of the parameter stays valid, as changeTasks uses it before returning. Being
    // non-null, it makes the request carry the flag even when it is false.
    return changeTasks(detail::api::kDeleteDownloadItems, ids, &deletefile);
}

DownloadResult Downloader::DownloadToUserData(const std::string& url,
                                              const std::string& pathForUserData, bool redownload,
                                              const std::string& dupId, std::string& output) {
    DownloadResult result;
    // One snapshot serves both the capability check and the "plugin_id" sent below, so the two
    // come from the same reading of the manifest.
    const detail::ConfigSnapshot manifest(kManifestPath);
    result.errorCode = prologue(url.empty(), true, manifest);
    // The path is looked at only when the checks passed, so their code takes precedence over
    // kPathRefused.
    if (result.errorCode == 0 && detail::hasParentSegment(pathForUserData)) {
        result.errorCode = detail::codes::download::kPathRefused;
    }
    if (result.errorCode != 0) return result;
    // Set only once every check has passed, and then to the raw reply, even when the parser goes
    // on to report an error.
    output = ThriftClient::sCallDataCenter(JsonRequest(detail::api::kDownload)
                                               .add("url", url)
                                               .add("type", 1)
                                               .add("redownload", redownload ? 1 : 0)
                                               .add("dupId", dupId)
                                               .add("pathForUserData", pathForUserData)
                                               .add("appid", manifest.text("plugin_id"))
                                               .text());
    // With true, any nonzero "code" refuses. A reply with code 7 gives kRefused here, while
    // Download, which passes false, gives 0 for it and refuses only on 2010.
    return detail::parseStartReply(output, true);
}

DownloadResult Downloader::Download(const std::string& url, const std::string& path,
                                    bool redownload, const std::string& dupId, bool hidden) {
    DownloadResult result;
    const detail::ConfigSnapshot manifest(kManifestPath);
    result.errorCode = prologue(url.empty(), false, manifest);
    if (result.errorCode != 0) return result;
    const std::string target =
        detail::toServicePath(path, ApplicationInfo::sInstance()->getRealRootPath());
    // Checked after the translation, so the text tested is exactly the one sent as "path", the
    // part taken from the app's root included.
    if (detail::hasParentSegment(target)) {
        result.errorCode = detail::codes::download::kPathRefused;
        return result;
    }
    const std::string reply =
        ThriftClient::sCallDataCenter(JsonRequest(detail::api::kDownload)
                                          .add("url", url)
                                          .add("type", 1)
                                          .add("redownload", redownload ? 1 : 0)
                                          .add("dupId", dupId)
                                          .add("hidden", hidden)
                                          .add("path", target)
                                          .add("appid", manifest.text("plugin_id"))
                                          .text());
    return detail::parseStartReply(reply, false);
}

}  // namespace router
