#pragma once

#include <string>

#include "model/Config.h"

namespace vexa_test {

// Sets a configuration key of the process-wide fallback configuration for
// one test, or holds it absent, and puts the old state back when it goes out
// of scope.
class ConfigKey {
public:
    ConfigKey(const std::string& key, const std::string& value) : _key(key) {
        save();
        vexa_server::Config::fallback().setString(key, value);
    }
    // Leaves key out while the result lives; other tests of the process may
    // have set it.
    static ConfigKey absent(const std::string& key) { return ConfigKey(key, Absent()); }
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
    struct Absent {};
    ConfigKey(const std::string& key, Absent) : _key(key) {
        save();
        vexa_server::Config::fallback().remove(key);
    }

    // The old value as written: getString would expand ${...} in it.
    void save() {
        auto& config = vexa_server::Config::fallback();
        _had = config.has(_key);
        if (_had) _old = config.getRawString(_key);
    }

    const std::string _key;
    bool _had = false;
    std::string _old;
};

}  // namespace vexa_test
