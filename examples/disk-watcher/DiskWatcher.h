// disk-watcher's callback object: everything the router calls, apart from main(), so that the
// plug-in's own tests (tests/) call it directly against the substitute router.
//
// Requests it answers (the "action" member; anything else gets the status):
//   {"action":"status"}                        what it has seen so far
//   {"action":"set","key":K,"value":V}         keeps a setting (an empty value removes it)
//   {"action":"download","url":U}              downloads U into /userdata/downloads/
//   {"action":"devices"}                       connected devices and router information
//   {"action":"tools"}                         one call of each remaining SDK tool, with results
#pragma once

#include <qlrouter/qlrouter.h>

#include <cstdint>
#include <mutex>
#include <string>

// Notifications arrive on the SDK's notification threads, concurrently with requests: the
// counts are kept behind a lock.
class DiskWatcher : public IPluginAction {
public:
    std::string onRequest(const std::string& request) override;
    std::string onTerminate() override;
    // A U-disk arrived: look at what the media library holds now.
    void onUDiskAdded(const std::string& disk) override;
    void onUDiskRemoved(const std::string&) override {}
    void onFileNotify(const std::string& path, PluginNotifyType type) override;
    void onDeviceConnected(const std::string&) override {}
    void onAccessAllDiskIpsChanged(const std::string& ips) override;

private:
    void countMedia();
    std::string status();
    std::string set(const std::string& key, const std::string& value);
    std::string download(const std::string& url);
    std::string devices();
    std::string tools();

    std::mutex mutex_;
    int64_t disks_ = 0;
    int64_t images_ = 0;
    int64_t videos_ = 0;
    int64_t audio_ = 0;
    int64_t fileEvents_ = 0;
    int64_t accessChanges_ = 0;
};
