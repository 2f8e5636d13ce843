#pragma once

#include <string>

#include "model/Config.h"

namespace vexa_test {

// Sets a configuration key of the process-wide fallback configuration for
// one test and puts the old state back when it goes out of scope.
class ConfigKey {
public:
    ConfigKey(const std::string& key, const std::string& value) : _key(key) {
        auto& config = vexa_server::Config::fallback();
        _had = config.has(key);
        if (_had) _old = config.getString(key);
        config.setString(key, value);
    }
    ~ConfigKey() {
        auto& config = vexa_server::Config::fallback();
        if (_had) {
            config.setString(_key, _old);
        } else {
            config.remove(_key);
        }
    }

    ConfigKey(const ConfigKey&) = delete;
    ConfigKey& operator=(const ConfigKey&) = delete;

private:
    std::string _key;
    bool _had = false;
    std::string _old;
};

}  // namespace vexa_test
