#pragma once

// TOutput.h uses std::string without including it.
#include <thrift/TOutput.h>

#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// Receives Thrift's own diagnostic lines while it lives, as a handler an app installs would;
// once it is gone they are dropped again. One at a time.
class ThriftLines {
public:
    ThriftLines() {
        std::lock_guard<std::mutex> lock(mutex());
        store().clear();
        apache::thrift::GlobalOutput.setOutputFunction(receive);
    }
    ~ThriftLines() {
        apache::thrift::GlobalOutput.setOutputFunction([](const char*) {});
    }
    ThriftLines(const ThriftLines&) = delete;
    ThriftLines& operator=(const ThriftLines&) = delete;

    std::vector<std::string> received() const {
        std::lock_guard<std::mutex> lock(mutex());
        return store();
    }

private:
    static void receive(const char* line) {
        std::lock_guard<std::mutex> lock(mutex());
        store().emplace_back(line);
    }
    static std::mutex& mutex() {
        static std::mutex instance;
        return instance;
    }
    static std::vector<std::string>& store() {
        static std::vector<std::string> instance;
        return instance;
    }
};

}  // namespace testing_support
