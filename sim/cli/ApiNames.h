#pragma once

#include <string>

namespace sim::cli {

// The SDK operation behind an "api" number, for the live log; 608 is told apart by its "type"
// (0 port, 1 process id). Unknown numbers give "unknown".
std::string apiName(int number, int announceType = -1);

// What a notification type means to the plug-in's endpoint.
std::string notifyName(int type);

// The names of the notification types the endpoint acts on, beside their numbers: named after
// the operation a type reaches, with the number where several reach the same one.
struct NotifyTypeName {
    const char* name;
    int type;
};
extern const NotifyTypeName kNotifyTypeNames[9];

// A notification type as a command gives it: a number (any int32) or one of the names.
bool parseNotifyType(const std::string& word, int& type);

}  // namespace sim::cli
