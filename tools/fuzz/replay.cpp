// Runs a fuzz target's entry point once on each file named, or on each file in each folder
// named: the seed corpus in the test suite, or a finding to reproduce under a debugger.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Defined by the fuzz target this is linked with; the C linkage must match there or the link
// fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    const std::string me = std::filesystem::path(argv[0]).filename().string();
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::printf("usage: %s FILE|FOLDER...\n"
                    "Runs the fuzz target once on each file named, and on each file in each "
                    "folder named.\n",
                    me.c_str());
        return 0;
    }
    // A lone "-" passes as a path, and only the first argument is checked for options.
    if (first.size() > 1 && first[0] == '-') {
        std::fprintf(stderr, "%s: unknown option %s; %s --help says what it takes\n", me.c_str(),
                     first.c_str(), me.c_str());
        return 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "%s: a FILE or FOLDER is needed; %s --help says what it takes\n",
                     me.c_str(), me.c_str());
        return 2;
    }
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path path = argv[i];
        if (fs::is_directory(path)) {
            // Not recursive: files in subfolders are left out.
            for (const auto& entry : fs::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    inputs.push_back(entry.path());
                }
            }
        } else {
            inputs.push_back(path);
        }
    }
    // A folder is listed in no set order, so sorting makes runs repeatable; a file named twice
    // still runs twice.
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        // Stops at the first file that can't be opened; the inputs before it have already run.
        if (!in) {
            std::fprintf(stderr, "%s: %s: cannot open\n", me.c_str(), path.c_str());
            return 2;
        }
        // The extra parentheses keep this from being read as a function declaration. An empty file
        // gives size 0.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        // The result is ignored: a failing input shows by ending the process.
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs ran\n", inputs.size());
    // With only empty folders named this gives 1, so a test whose corpus is empty does not pass.
    return inputs.empty() ? 1 : 0;
}
