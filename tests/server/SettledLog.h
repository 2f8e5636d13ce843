#pragma once

#include <chrono>
#include <string>

#include "tests/master/LogCapture.h"
#include "tests/support/Eventually.h"

// How many lines of that priority and text log holds, once at least expected
// of them arrived or two seconds passed: handlers log their success line
// after the reply went out, so it may lag behind the reply a client reads.
// An absence cannot be settled this way: with expected 0 it returns at once.
inline int settledCount(const LogCapture& log, Poco::Message::Priority priority, const std::string& text,
                        int expected) {
    vexa_test::eventually([&] { return log.count(priority, text) >= expected; }, std::chrono::milliseconds(2000));
    return log.count(priority, text);
}
