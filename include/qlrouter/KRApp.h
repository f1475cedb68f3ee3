#pragma once

#include <qlrouter/Export.h>

#include <string>

namespace KRAppfilesystem {

/// Kinds of file-system change an app may be told about. The library neither produces nor reads
/// one; it exists for the signature of KRApp::onFileSystemChanged.
enum FileSystemChangedType {
    kFileAdded = 1,
    kFileRemoved = 2,
    kFileModified = 3,
};

}  // namespace KRAppfilesystem

/// Base class of an app's application object. Every constructor records the object in the
/// process-wide slot that GetAppState() hands out; the slot never owns it. The library never
/// calls any operation of a KRApp: whoever needs the application object reads the slot.
class QLROUTER_API KRApp {
public:
    KRApp();
    KRApp(const KRApp& other);
    KRApp& operator=(const KRApp& other) = default;
    /// Clears the slot when it still names this object, so it never names a destroyed one.
    virtual ~KRApp();

    /// Every concrete application class provides it.
    virtual void onCreate() = 0;

    /// The base versions do nothing and return the empty text.
    virtual void onExit();
    virtual std::string onParameterRecieved(const std::string& parameter);
    virtual void onUDiskAdded(const std::string& text);
    virtual void onUDiskRemoved(const std::string& text);
    virtual void onFileSystemChanged(const std::string& text,
                                     KRAppfilesystem::FileSystemChangedType type);
    virtual void onDeviceConnected(const std::string& text);
    virtual void onAccessAllDiskIpsChanged(const std::string& text);
    virtual std::string getPluginId();
};

/// The address of the application-object slot: null until the first KRApp is built, then the
/// last one built. Not locked: build the application object before starting other threads.
QLROUTER_API KRApp** GetAppState();
