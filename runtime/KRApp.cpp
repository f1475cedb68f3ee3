/*
 * Tracks the current KRApp in one process-wide pointer, set by every constructor, and gives the
 * callbacks empty bodies.
 */
#include <qlrouter/KRApp.h>

namespace {
KRApp* gAppState = nullptr;
}

KRApp** GetAppState() { return &gAppState; }

KRApp::KRApp() { *GetAppState() = this; }

// Copies nothing from the source; the copy becomes current.
KRApp::KRApp(const KRApp&) : KRApp() {}

// After constructing A then B, destroying A keeps B current; destroying B leaves null.
KRApp::~KRApp() {
    if (*GetAppState() == this) *GetAppState() = nullptr;
}

void KRApp::onExit() {}
std::string KRApp::onParameterRecieved(const std::string&) { return std::string(); }
void KRApp::onUDiskAdded(const std::string&) {}
void KRApp::onUDiskRemoved(const std::string&) {}
void KRApp::onFileSystemChanged(const std::string&, KRAppfilesystem::FileSystemChangedType) {}
void KRApp::onDeviceConnected(const std::string&) {}
void KRApp::onAccessAllDiskIpsChanged(const std::string&) {}
std::string KRApp::getPluginId() { return std::string(); }
