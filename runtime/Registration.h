#pragma once

class IPluginAction;

namespace router::detail {

// The object registered by Plugin::registPlugin, or null. Safe to read from any thread.
IPluginAction* registeredAction();

}  // namespace router::detail
