#pragma once

#include <string>

namespace sim::cli {

// The SDK operation behind an "api" number, for the live log; 608 is told apart by its "type"
// (0 port, 1 process id). Unknown numbers give "unknown".
std::string apiName(int number, int announceType = -1);

// What a notification type means to the plug-in's endpoint.
std::string notifyName(int type);

}  // namespace sim::cli
