// Writes the seed corpus of the reader fuzz target into the given folder,
// one file per seed.
#include <fstream>
#include <iostream>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "fuzz/SeedCorpus.h"

int main(int argc, char** argv) {
    // Returns 2 for wrong usage, 1 at the first failure below, and 0 once every seed file is
    // written.
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <folder>\n";
        return 2;
    }
    try {
        // Creates the folder and any missing parents; in an existing folder, same-named files are
        // overwritten.
        Poco::File(argv[1]).createDirectories();
        for (const auto& seed : vexa_server::SeedCorpus::make()) {
            const std::string path = Poco::Path(argv[1]).append(seed.name).toString();
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
            // Checked after the write, so a failed open or write stops the run and leaves earlier
            // files in place.
            if (!out) {
                std::cerr << "cannot write " << path << "\n";
                return 1;
            }
        }
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText() << "\n";
        return 1;
    }
    return 0;
}
