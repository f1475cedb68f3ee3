#include "services/DownloadReplies.h"

#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/ReplyMembers.h>
#include <qlrouter/detail/ResultCodes.h>

namespace router::detail {

namespace {

using codes::download::kNotJson;
using codes::download::kRefused;
using codes::download::kTaskFailed;

// DataCenter's refusal, as a reply "code" and as a task's "datacenterErrorCode".
constexpr int64_t kServiceRefusal = 2010;

// The sizes and state of a task entry, each only when present; sizes are read as json-c reads a
// 64-bit integer, the state through normaliseDownloadStatus.
void readTaskState(json_object* entry, DownloadResult& record) {
    readMembers(entry, {asNumber("fileDownloadedSize", record.fileDownloadedSize),
                        asNumber("fileTotalSize", record.fileTotalSize)});
    int32_t status = 0;
    if (readMembers(entry, {asNumber("downloadStatus", status)}) == 1) {
        record.downloadStatus = normaliseDownloadStatus(status);
    }
}

}  // namespace

int32_t normaliseDownloadStatus(int32_t status) {
    switch (status) {
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
            return status;
        default:
            return 0;
    }
}

DownloadResult parseStartReply(const std::string& reply, bool anyCodeRefuses) {
    DownloadResult result;
    JsonPtr parsed = parseJson(reply);
    if (!parsed) {
        result.errorCode = kNotJson;
        return result;
    }
    int32_t code = 0;
    json_object* info = nullptr;
    readMembers(parsed.get(), {asNumber("code", code), asValue("info", info)});
    // An absent "code" reads 0, which refuses in neither reading.
    if (code == kServiceRefusal || (anyCodeRefuses && code != 0)) result.errorCode = kRefused;
    readMembers(info, {asAnyText("id", result.id)});
    return result;
}

int32_t parseBatchReply(const std::string& reply, std::vector<DownloadResult>& results) {
    JsonPtr parsed = parseJson(reply);
    if (!parsed) return kNotJson;
    json_object* tasks = nullptr;
    readMembers(parsed.get(), {asArray("tasks", tasks)});
    const size_t count = tasks ? json_object_array_length(tasks) : 0;
    for (size_t i = 0; i < count; ++i) {
        json_object* task = json_object_array_get_idx(tasks, i);
        DownloadResult result;
        // Compared as 64-bit values: a huge code must not pass for 2010 or 0.
        int64_t code = 0;
        const int read =
            readMembers(task, {asAnyText("id", result.id), asInteger("datacenterErrorCode", code)});
        // A task without both, a usable outcome, is left out.
        if (read != 2) continue;
        if (code == kServiceRefusal) {
            result.errorCode = kRefused;
        } else if (code != 0) {
            result.errorCode = kTaskFailed;
        }
        results.push_back(result);
    }
    return 0;
}

int32_t parseListReply(const std::string& reply, std::vector<DownloadResult>& list) {
    JsonPtr parsed = parseJson(reply);
    if (!parsed) return kNotJson;
    int32_t code = 0;
    if (readMembers(parsed.get(), {asNumber("code", code)}) == 0 || code != 0) return 0;
    json_object* entries = nullptr;
    readMembers(parsed.get(), {asArray("list", entries)});
    const size_t count = entries ? json_object_array_length(entries) : 0;
    list.reserve(list.size() + count);
    for (size_t i = 0; i < count; ++i)
        list.push_back(getFromJson(json_object_array_get_idx(entries, i)));
    return 0;
}

DownloadResult parseProgressReply(const std::string& reply, const std::string& ids) {
    DownloadResult result;
    JsonPtr parsed = parseJson(reply);
    if (!parsed) {
        result.errorCode = kNotJson;
        return result;
    }
    int32_t code = 0;
    if (readMembers(parsed.get(), {asNumber("code", code)}) == 0) return result;
    if (code == kServiceRefusal) result.errorCode = kRefused;
    if (code != 0) return result;

    json_object* entries = nullptr;
    readMembers(parsed.get(), {asArray("list", entries)});
    const size_t count = entries ? json_object_array_length(entries) : 0;
    // Every matching entry is applied in order, so a later one overrides an earlier one.
    for (size_t i = 0; i < count; ++i) {
        json_object* entry = json_object_array_get_idx(entries, i);
        std::string id;
        if (readMembers(entry, {asAnyText("id", id)}) == 0 || id != ids) continue;
        readTaskState(entry, result);
    }
    return result;
}

}  // namespace router::detail

router::DownloadResult getFromJson(json_object* entry) {
    using namespace router::detail;
    router::DownloadResult record;
    json_object* id = nullptr;
    json_object* status = nullptr;
    int64_t downloaded = 0;
    int64_t total = 0;
    // One read of the whole entry: a list holds many of them.
    readMembers(entry, {asValue("id", id), asNumber("fileDownloadedSize", downloaded),
                        asNumber("fileTotalSize", total), asValue("downloadStatus", status)});
    if (id == nullptr) return record;
    record.id = valueText(id);
    record.fileDownloadedSize = downloaded;
    record.fileTotalSize = total;
    if (status != nullptr)
        record.downloadStatus = normaliseDownloadStatus(json_object_get_int(status));
    return record;
}
