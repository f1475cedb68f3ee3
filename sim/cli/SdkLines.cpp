#include "sim/cli/SdkLines.h"

#include <algorithm>
#include <cctype>

#include "sim/model/ModelJson.h"

namespace sim::cli {
namespace {

using sim::model::JsonPtr;
using sim::model::member;
using sim::model::parseLenient;

// Announced lines kept at most: one the SDK does not write after all must not stay for ever.
constexpr size_t kExpectedLimit = 64;

// Lines the SDK writes as they stand.
const char* const kWholeLines[] = {
    "get SIGTERM ", "plugin is NULL",      "checkCapability Error!", "SDKPermissionDenied",
    "url empty",    "checkAppInfo failed", "getDeviceId begin ",
};

// Texts the SDK begins a line with, values after them (the longer of two that share a start
// first). A few have no line end, so the next output runs on in the same line.
const char* const kLineStarts[] = {
    "server run failed,set port failed ",
    "server run failed ",
    "server run port is ",
    "server run suc ",
    "SDK input json is: ",
    "SDK thrift request fail with unknown exception",
    "SDK thrift request fail.",
    "SDK output is: ",
    "thrift request fail with unknown exception",
    "thrift request fail.",
    "output is: ",
    "output is ",
    "pid is ",
    "ParseException",
    "parseDeviceInfo. json is null",
    "array lenght is :",
    "getRouterInfo faild,code is ",
    "excuete cmd output: ",
    "excuete cmd: ",
    "excute cmd fail: ",
    "getDeviceId pluginid is ",
    "getDeviceId deviceId is ",
    "idForVendor is ",
    "doSpeedTest return ",
};

// What Thrift's default output handler puts before each of its lines.
constexpr const char* kThriftStart = "Thrift: ";

bool startsWith(const std::string& line, const char* text) { return line.rfind(text, 0) == 0; }

// A failed HTTP transfer: the URL, " FAILED! error:" and libcurl's code.
bool isTransferFailure(const std::string& line) {
    static const std::string kFailed = " FAILED! error:";
    const size_t at = line.rfind(kFailed);
    if (at == std::string::npos || at + kFailed.size() == line.size()) return false;
    return std::all_of(line.begin() + static_cast<long>(at + kFailed.size()), line.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// A directory the store could not create: "create directory ", the path and ", No space left
// on device", with no line end.
size_t noSpaceLength(const std::string& line) {
    static const std::string kNoSpace = ", No space left on device";
    if (!startsWith(line, "create directory ")) return 0;
    const size_t at = line.find(kNoSpace);
    return at == std::string::npos ? 0 : at + kNoSpace.size();
}

}  // namespace

const char* originName(LineOrigin origin) {
    switch (origin) {
        case LineOrigin::App:
            return "app";
        case LineOrigin::Sdk:
            return "sdk";
        case LineOrigin::Thrift:
            return "thrift";
    }
    return "app";
}

void SdkLines::expect(const std::string& text) {
    // Each line of it: the plug-in's output is read line by line, a carriage return before the
    // line end dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    size_t from = 0;
    for (;;) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? end : end - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        expected_.push_back(line);
        if (expected_.size() > kExpectedLimit) expected_.pop_front();
        if (end == std::string::npos) return;
        from = end + 1;
    }
}

void SdkLines::notifying(int type, const std::string& text) {
    // The SDK relays types 1 to 8 to a thread that first writes the text as a line.
    if (type >= 1 && type <= 8) expect(text);
}

void SdkLines::capabilityChecked(const std::string& request, const std::string& reply) {
    JsonPtr answer = parseLenient(reply);
    if (json_object_get_int(member(answer.get(), "code")) == 0 &&
        json_object_get_boolean(member(answer.get(), "isValid")))
        return;  // granted: the SDK writes nothing
    // Refused, or no answer it can read: its request without the token, then the reply.
    JsonPtr asked = parseLenient(request);
    if (json_object_is_type(asked.get(), json_type_object)) {
        json_object_object_del(asked.get(), "token");
        expect(json_object_to_json_string(asked.get()));
    }
    expect(reply);
}

LineKind SdkLines::classify(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = std::find(expected_.begin(), expected_.end(), line);
        if (found != expected_.end()) {
            expected_.erase(found);
            return {LineOrigin::Sdk, line.size()};
        }
    }
    for (const char* whole : kWholeLines) {
        if (line == whole) return {LineOrigin::Sdk, line.size()};
    }
    for (const char* start : kLineStarts) {
        if (startsWith(line, start))
            return {LineOrigin::Sdk, std::char_traits<char>::length(start)};
    }
    if (isTransferFailure(line)) return {LineOrigin::Sdk, line.size()};
    if (size_t length = noSpaceLength(line)) return {LineOrigin::Sdk, length};
    if (startsWith(line, kThriftStart)) return {LineOrigin::Thrift, 0};
    return {};
}

}  // namespace sim::cli
