// TOutput.h uses std::string without including it, so <string> goes first.
// clang-format off
#include <string>
#include <thrift/TOutput.h>
// clang-format on

// Thrift reports on standard error whatever its transports and servers meet: every refused
// connection of a service call, every start and stop of the endpoint. A failed call writes
// nothing anywhere, so the library hands Thrift a handler that drops the lines, once, as it is
// loaded. An app that wants them installs a handler of its own afterwards, which replaces this
// one.
namespace {

void discard(const char*) {}

// libthrift is loaded, and its GlobalOutput constructed, before this library's initialisers run.
struct SilenceThriftOutput {
    SilenceThriftOutput() { apache::thrift::GlobalOutput.setOutputFunction(discard); }
} silenceThriftOutput;

}  // namespace
