#pragma once

#include <chrono>
#include <thread>

namespace vexa_test {

// Whether pred holds within timeout, asked every 10 ms and once more at the
// end: for state another thread or process reaches in its own time.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    const std::chrono::milliseconds step(10);
    for (std::chrono::milliseconds waited(0); waited < timeout; waited += step) {
        if (pred()) return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

}  // namespace vexa_test
