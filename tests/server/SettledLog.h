#pragma once

#include <string>

#include <Poco/Thread.h>

#include "tests/master/LogCapture.h"

// How many lines of that priority and text log holds, once at least expected
// of them arrived or two seconds passed: handlers log their success line
// after the reply went out, so it may lag behind the reply a client reads.
// An absence cannot be settled this way: with expected 0 it returns at once.
inline int settledCount(const LogCapture& log, Poco::Message::Priority priority, const std::string& text,
                        int expected) {
    for (int waited = 0; waited < 2000 && log.count(priority, text) < expected; waited += 10) {
        Poco::Thread::sleep(10);
    }
    return log.count(priority, text);
}
