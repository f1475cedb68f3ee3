#pragma once

#include <json-c/json.h>
#include <qlrouter/Export.h>

#include <cstdint>
#include <string>
#include <vector>

namespace router {

/// One download task, or the outcome of one download operation.
struct QLROUTER_API DownloadResult {
    /// 0 on success; see Downloader for the other codes.
    int32_t errorCode = 0;
    /// The task id as DataCenter names it.
    std::string id;
    int64_t fileTotalSize = 0;
    int64_t fileDownloadedSize = 0;
    /// DataCenter's task state: 1, 2, 4, 8, 16 or 32; any other reported value reads 0.
    int32_t downloadStatus = 0;
};

/// Download tasks run by the router's DataCenter service. Holds no state; every operation is
/// one blocking exchange after the capability check, and may run on any thread.
///
/// Result codes: 0 success (or nothing to do), 1 empty url/urls/ids argument, 2 (or any other
/// nonzero value of ApplicationInfo::checkAppInfo) app identity missing, 4 reply not JSON (a
/// failed call included), 5 refused by the service, 10 capability "support_download" not
/// granted, 15 a task-level error other than 2010 (multiDownload).
///
/// Paths: `Download` takes a path under "/userdata/" (sent under "/userdisk/data/") or one
/// relative to the app's own directory; `DownloadToUserData` and `multiDownload` send theirs
/// unchanged.
class QLROUTER_API Downloader {
public:
    /// Starts several downloads; `urls` is passed through as DataCenter expects it. `results` is
    /// emptied first and then holds one record per accepted task (errorCode 0, 5 or 15).
    int32_t multiDownload(const std::string& urls, const std::string& pathForUserData,
                          std::vector<DownloadResult>& results);

    /// The task list as DataCenter's reply text, whatever it holds.
    int32_t GetDownloadList(std::string& list);
    /// The task list as records, appended after whatever `list` already holds.
    int32_t GetDownloadList(std::vector<DownloadResult>& list);

    /// Progress of the task `ids`; the record's id is left empty.
    DownloadResult GetDownloadProgress(const std::string& ids, bool hidden);

    /// The reply to these three is not examined; no ids sends nothing.
    DownloadResult PauseDownloadItems(const std::vector<std::string>& ids);
    DownloadResult ResumeDownloadItems(const std::vector<std::string>& ids);
    DownloadResult DeleteDownloadItems(const std::vector<std::string>& ids, bool deletefile);

    /// Downloads into shared storage; `output` receives the whole reply text. Any nonzero reply
    /// "code" is a refusal (5).
    DownloadResult DownloadToUserData(const std::string& url, const std::string& pathForUserData,
                                      bool redownload, const std::string& dupId,
                                      std::string& output);

    /// Downloads to `path` (see the path rules above). Only reply "code" 2010 is a refusal (5).
    DownloadResult Download(const std::string& url, const std::string& path, bool redownload,
                            const std::string& dupId, bool hidden);
};

}  // namespace router

/// One entry of DataCenter's task list as a record (errorCode 0). An entry without "id", or one
/// that is not an object, gives the default record. Does not take ownership of `entry`.
QLROUTER_API router::DownloadResult getFromJson(json_object* entry);
