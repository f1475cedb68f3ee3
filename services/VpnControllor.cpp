/*
 * Builds vpntool command lines and passes them to ThriftClient, which fills `result`. Each
 * operation names its subcommand and gives its arguments to commandLine, whose outcome goes to
 * run. When there is no line, run answers kArgumentRefused and nothing is sent. The methods hold
 * no state of their own between calls, and the VPN is named anew in each one.
 */
#include <qlrouter/ThriftClient.h>
#include <qlrouter/VpnControllor.h>
#include <qlrouter/detail/ResultCodes.h>

#include <limits>

#include "tools/CommandLine.h"

namespace router {

namespace {

using detail::codes::command::kArgumentRefused;

int32_t run(const std::optional<std::string>& line, std::string& result) {
    // On refusal `result` is left untouched, so callers must look at the code before reading it.
    return line ? ThriftClient::sCallPluginVPNCommand(*line, result) : kArgumentRefused;
}

}  // namespace

using detail::commandLine;

int32_t VpnControllor::createVpn(const VpnInfo& info, std::string& result) {
    // The order of the list is the order of the arguments on the command line, with the VPN name
    // first.
    return run(
        commandLine("vpntool set ", {info.vpn, info.param2, info.param3, info.param4, info.param5}),
        result);
}

int32_t VpnControllor::getVpnInfo(const std::string& vpn, std::string& result) {
    return run(commandLine("vpntool info ", {vpn}), result);
}

int32_t VpnControllor::openVpn(const std::string& vpn, std::string& result) {
    return run(commandLine("vpntool up ", {vpn}), result);
}

int32_t VpnControllor::closeVpn(const std::string& vpn, std::string& result) {
    return run(commandLine("vpntool down ", {vpn}), result);
}

int32_t VpnControllor::getVpnStatus(const std::string& vpn, std::string& result) {
    return run(commandLine("vpntool status ", {vpn}), result);
}

int32_t VpnControllor::registRtTable(const std::string& vpn, std::string& result) {
    return run(commandLine("vpntool rt_table_register ", {vpn}), result);
}

int32_t VpnControllor::checkRtTable(const std::string& vpn, std::string& result) {
    return run(commandLine("vpntool rt_table_check ", {vpn}), result);
}

int32_t VpnControllor::addToRtTable(const std::string& vpn, const std::string& value1,
                                    const std::string& value2, std::string& result) {
    // The VPN name comes before the two values, the same order that deleteInRtTable uses.
    return run(commandLine("vpntool adddst ", {vpn, value1, value2}), result);
}

int32_t VpnControllor::deleteInRtTable(const std::string& vpn, const std::string& value1,
                                       const std::string& value2, std::string& result) {
    return run(commandLine("vpntool deldst ", {vpn, value1, value2}), result);
}

int32_t VpnControllor::cleanRtTable(const std::string& vpn, std::string& result) {
    return run(commandLine("vpntool flushdst ", {vpn}), result);
}

int32_t VpnControllor::getRtTableList(const std::string& vpn, std::string& result, int32_t start,
                                      int32_t count) {
    // Comes before the test for zero, so start 0 with count -1 is refused and does not list
    // everything.
    if (start < 0 || count < 0) return kArgumentRefused;
    // A zero in either place means no range at all: count 0 asks for the whole list, not for none
    // of it, and start 0 with count 10 asks for the whole list too.
    if (start == 0 || count == 0) return run(commandLine("vpntool listdst ", {vpn}), result);
    // The last index, inclusive; computed wide so that a range ending past int32 is refused
    // rather than wrapped.
    const int64_t last = int64_t{start} + count - 1;
    // Start 2147483647 with count 1 ends exactly at the limit and passes; count 2 would end at
    // 2147483648 and is refused.
    if (last > std::numeric_limits<int32_t>::max()) return kArgumentRefused;
    // Start 5 with count 10 sends the indexes 5 and 14.
    return run(commandLine("vpntool listdst ", {vpn, std::to_string(start), std::to_string(last)}),
               result);
}

int32_t VpnControllor::addSrc(const std::string& vpn, const std::string& value1,
                              std::string& result) {
    return run(commandLine("vpntool addsrc ", {vpn, value1}), result);
}

int32_t VpnControllor::deleteSrc(const std::string& vpn, const std::string& value1,
                                 std::string& result) {
    return run(commandLine("vpntool delsrc ", {vpn, value1}), result);
}

int32_t VpnControllor::getSrcList(const std::string& vpn, std::string& result) {
    // Takes no range, unlike getRtTableList, so the command names only the VPN.
    return run(commandLine("vpntool listsrc ", {vpn}), result);
}

int32_t VpnControllor::changeSrc(const std::string& vpn, const std::string& value1,
                                 const std::string& value2, std::string& result) {
    // Both values go in one command, in the order the caller gave them.
    return run(commandLine("vpntool change_src ", {vpn, value1, value2}), result);
}

}  // namespace router
