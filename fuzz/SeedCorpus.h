#pragma once

#include <string>
#include <vector>

namespace vexa_server {

// Valid inputs for the reader fuzz target: for every reader of ReaderFuzz, a
// small object of that class written in both byte orders behind its selector
// byte, and reply envelopes around a few entity kinds. Giving the fuzzer
// accepted forms to start from lets it reach the nested readers at once.
class SeedCorpus {
public:
    struct Seed {
        std::string name;  // a file name: reader, order and a short tag
        std::string bytes;
    };

    // Builds the objects anew on each call. Throws Poco::Exception only when
    // a writer refuses its object, which the replay test shows.
    static std::vector<Seed> make();
};

}  // namespace vexa_server
