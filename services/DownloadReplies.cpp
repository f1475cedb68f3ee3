#include "services/DownloadReplies.h"

#include <qlrouter/detail/Json.h>
#include <qlrouter/detail/ResultCodes.h>

namespace router::detail {

namespace {

using codes::download::kNotJson;
using codes::download::kRefused;
using codes::download::kTaskFailed;

// DataCenter's refusal, as a reply "code" and as a task's "datacenterErrorCode".
constexpr int64_t kServiceRefusal = 2010;

// The text of a member value: a string's bytes, json-c's text for other values. JSON null
// counts as absent (no value), like a missing member.
std::string valueText(json_object* value) {
    if (json_object_is_type(value, json_type_string)) return stringBytes(value);
    const char* text = json_object_get_string(value);
    return text ? std::string(text) : std::string();
}

// Sets `field` from the member `key` when it is present, read as json-c reads a 64-bit integer.
void readSize(json_object* entry, const char* key, int64_t& field) {
    if (json_object* value = member(entry, key)) field = json_object_get_int64(value);
}

void readStatus(json_object* entry, int32_t& field) {
    if (json_object* value = member(entry, "downloadStatus")) {
        field = normaliseDownloadStatus(json_object_get_int(value));
    }
}

// The array member `key`, or null when it is absent or not an array.
json_object* arrayMember(json_object* object, const char* key) {
    json_object* value = member(object, key);
    return json_object_is_type(value, json_type_array) ? value : nullptr;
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
    if (json_object* code = member(parsed.get(), "code")) {
        const int32_t value = json_object_get_int(code);
        if (value == kServiceRefusal || (anyCodeRefuses && value != 0)) result.errorCode = kRefused;
    }
    if (json_object* id = member(member(parsed.get(), "info"), "id")) result.id = valueText(id);
    return result;
}

int32_t parseBatchReply(const std::string& reply, std::vector<DownloadResult>& results) {
    JsonPtr parsed = parseJson(reply);
    if (!parsed) return kNotJson;
    json_object* tasks = arrayMember(parsed.get(), "tasks");
    const size_t count = tasks ? json_object_array_length(tasks) : 0;
    for (size_t i = 0; i < count; ++i) {
        json_object* task = json_object_array_get_idx(tasks, i);
        json_object* id = member(task, "id");
        json_object* error = member(task, "datacenterErrorCode");
        // A task without a usable outcome is left out.
        if (!id || !json_object_is_type(error, json_type_int)) continue;
        DownloadResult result;
        result.id = valueText(id);
        // Compared as 64-bit values: a huge code must not pass for 2010 or 0.
        const int64_t code = json_object_get_int64(error);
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
    json_object* code = member(parsed.get(), "code");
    if (!code || json_object_get_int(code) != 0) return 0;
    json_object* entries = arrayMember(parsed.get(), "list");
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
    json_object* code = member(parsed.get(), "code");
    if (!code) return result;
    const int32_t value = json_object_get_int(code);
    if (value == kServiceRefusal) result.errorCode = kRefused;
    if (value != 0) return result;

    json_object* entries = arrayMember(parsed.get(), "list");
    const size_t count = entries ? json_object_array_length(entries) : 0;
    // Every matching entry is applied in order, so a later one overrides an earlier one.
    for (size_t i = 0; i < count; ++i) {
        json_object* entry = json_object_array_get_idx(entries, i);
        json_object* id = member(entry, "id");
        if (!id || valueText(id) != ids) continue;
        readSize(entry, "fileDownloadedSize", result.fileDownloadedSize);
        readSize(entry, "fileTotalSize", result.fileTotalSize);
        readStatus(entry, result.downloadStatus);
    }
    return result;
}

}  // namespace router::detail

router::DownloadResult getFromJson(json_object* entry) {
    using namespace router::detail;
    router::DownloadResult result;
    json_object* id = member(entry, "id");
    if (!id) return result;
    result.id = valueText(id);
    readSize(entry, "fileDownloadedSize", result.fileDownloadedSize);
    readSize(entry, "fileTotalSize", result.fileTotalSize);
    readStatus(entry, result.downloadStatus);
    return result;
}
