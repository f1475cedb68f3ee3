#pragma once

#include <qlrouter/Downloader.h>

#include <cstdint>
#include <string>
#include <vector>

// Readers of DataCenter's replies to the download requests. The reply text is outside input:
// any text gives a result code, never a crash. The parsed reply is released before returning.
namespace router::detail {

// A reported task state as the library passes it on: 1, 2, 4, 8, 16 or 32 unchanged, else 0.
int32_t normaliseDownloadStatus(int32_t status);

// Reply to starting one download (504): errorCode 4 when not JSON, 5 when the reply's "code"
// refuses, else 0; `id` from "info"."id" when both are present. "code" refuses when it is 2010,
// or, with `anyCodeRefuses`, when it is present and nonzero.
DownloadResult parseStartReply(const std::string& reply, bool anyCodeRefuses);

// Reply to a batch (520): 4 when not JSON, else 0, with one record per "tasks" element that has
// an "id" and an integer "datacenterErrorCode" appended to `results`.
int32_t parseBatchReply(const std::string& reply, std::vector<DownloadResult>& results);

// Reply to the task list (503): 4 when not JSON, else 0, with one record per "list" element
// appended to `list` when "code" reads 0.
int32_t parseListReply(const std::string& reply, std::vector<DownloadResult>& list);

// Reply to a progress query (515) for the task `ids`: errorCode 4 when not JSON, 5 for "code"
// 2010, else 0; sizes and state from the "list" entries whose "id" is `ids` (the last wins).
// The record's id stays empty.
DownloadResult parseProgressReply(const std::string& reply, const std::string& ids);

}  // namespace router::detail
