// DataCenter's replies to the download and media requests, as arbitrary text: every reader must
// return one of its documented codes, append nothing on a refusal to parse, and never crash or
// leak. A broken promise traps, which libFuzzer reports as a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "services/DownloadReplies.h"
#include "services/MediaReplies.h"

namespace {

// A trap stops the run in every build, whereas an assert would vanish under NDEBUG and let a
// broken promise pass.
void require(bool promise) {
    if (!promise) __builtin_trap();
}

// Accepts zero or one single bit up to 32, so a combination such as 3 (1 and 2 together) fails,
// and so does 64.
bool knownStatus(int32_t status) {
    switch (status) {
        case 0:
        case 1:
        case 2:
        case 4:
        case 8:
        case 16:
        case 32:
            return true;
        default:
            return false;
    }
}

// Serves the start and progress replies only; batch entries may also carry 15 but not 4, so they
// have their own check below.
void checkRecord(const router::DownloadResult& r) {
    require(r.errorCode == 0 || r.errorCode == 4 || r.errorCode == 5);
    require(knownStatus(r.downloadStatus));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace router::detail;
    const std::string reply(reinterpret_cast<const char*>(data), size);

    for (bool anyCodeRefuses : {false, true}) {
        const router::DownloadResult started = parseStartReply(reply, anyCodeRefuses);
        checkRecord(started);
        require(started.fileTotalSize == 0 && started.fileDownloadedSize == 0);
    }

    std::vector<router::DownloadResult> tasks;
    const int32_t batch = parseBatchReply(reply, tasks);
    // Here 4 refuses the whole reply, which is why no single task may carry it.
    require(batch == 0 || (batch == 4 && tasks.empty()));
    for (const router::DownloadResult& task : tasks) {
        require(task.errorCode == 0 || task.errorCode == 5 || task.errorCode == 15);
    }

    // The list starts with one entry so that a refusal can be seen to leave the caller's earlier
    // content in place, neither cleared nor extended.
    std::vector<router::DownloadResult> list(1);
    const int32_t listed = parseListReply(reply, list);
    require(listed == 0 || (listed == 4 && list.size() == 1));
    for (const router::DownloadResult& entry : list) {
        require(entry.errorCode == 0);
        require(knownStatus(entry.downloadStatus));
    }

    const router::DownloadResult progress = parseProgressReply(reply, "t1");
    checkRecord(progress);
    require(progress.id.empty());

    for (int category : {0, 1, 2, 3}) {
        std::vector<boost::shared_ptr<router::MediaFile>> files(1);
        const int32_t code =
            parseMediaReply(reply, static_cast<router::MediaCategory>(category), files);
        require(code == 0 || code == 4);
        // The count may differ from the one seeded slot only after code 0, and for category 3 not
        // even then.
        require(files.size() == 1 || (code == 0 && category != 3));
        // Starts at 1 because slot 0 is the null pointer seeded above.
        for (size_t i = 1; i < files.size(); ++i) {
            require(files[i] != nullptr);
            // The prefix is 15 characters long: "/userdisk/data/a.jpg" traps, while the shorter
            // "/userdisk" compares unequal and passes.
            require(files[i]->path.compare(0, 15, "/userdisk/data/") != 0);
        }
    }
    return 0;
}
