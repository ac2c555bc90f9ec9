// The sweep of healthy captures (tools/check/sweep-captures.sh runs it): every row of
// healthy_grid() made from the emulator's VCD of the image and checked by the capture checker,
// on as many threads as asked. Prints how many pass, the first failure and when it came, and
// exits with 1 if any failed. Outside the test suite: it takes a minute or two.
//
//   capture_sweep SOURCE.vcd [--jobs N] [--only KIND] [--keep PATH]
#include "analyser.h"
#include "halcyra/capture.h"
#include "healthy.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace halcyra;

// The text test::judge reads: the report's lines, then its problems indented by two spaces, then
// the verdict as the last line.
std::string text_of(const capture::Result& r) {
    std::string out;
    for (const std::string& line : r.lines) {
        out += line + "\n";
    }
    for (const std::string& line : r.problems) {
        out += "  " + line + "\n";
    }
    return out + r.verdict + "\n";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: capture_sweep SOURCE.vcd [--jobs N] [--only KIND]\n");
        return 2;
    }
    // hardware_concurrency() may return 0 when the count is unknown. With no worker no row would
    // be checked, and the run would still exit with 0.
    unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string only, keep;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--jobs") == 0) {
            // atoi gives 0 for a word that is not a number, which becomes one thread here.
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[i + 1])));
        } else if (std::strcmp(argv[i], "--only") == 0) {
            only = argv[i + 1];
        } else if (std::strcmp(argv[i], "--keep") == 0) {
            keep = argv[i + 1]; // the first failure's capture, kept at this path
        }
    }
    const test::Waves source = test::Waves::read(argv[1]);
    std::vector<test::HealthyRow> rows;
    for (const test::HealthyRow& r : test::healthy_grid()) {
        if (only.empty() || r.kind == only) {
            rows.push_back(r);
        }
    }
    const auto began = std::chrono::steady_clock::now();
    const auto seconds = [&began] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    };
    // The workers share one queue: next++ gives each row to exactly one of them, and a worker
    // stops at its first index past the end. The lock guards first_failed, first_why and first_at.
    std::atomic<std::size_t> next{0}, passed{0};
    std::mutex lock;
    // One past the last row stands for no failure yet, so any failing row compares lower.
    std::size_t first_failed = rows.size();
    std::string first_why;
    double first_at = 0;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr ? tmp : "/tmp";
    std::vector<std::thread> workers;
    for (unsigned j = 0; j < jobs; ++j) {
        workers.emplace_back([&, j] {
            for (std::size_t i = next++; i < rows.size(); i = next++) {
                const test::Analyser& a = rows[i].analyser;
                // The process and worker numbers keep runs and threads off each other's files. A
                // worker uses its paths again for later rows, so each pass through the loop
                // removes or renames the file it wrote.
                const std::string path = folder + "/halcyra-sweep-" + std::to_string(::getpid()) +
                                         "-" + std::to_string(j) +
                                         (a.file == test::Analyser::File::vcd ? ".vcd" : ".sr");
                test::write_file(test::sample_as_written(source, a), a.file, path);
                std::string why;
                try {
                    const capture::Result r = capture::check(path, {});
                    why = test::judge(rows[i], r.ok() ? 0 : 1, text_of(r));
                } catch (const capture::Error& e) {
                    // A capture the checker refuses counts as a failure of its row; the other rows
                    // still run.
                    why = std::string("status 2: ") + e.what();
                }
                if (why.empty()) {
                    std::remove(path.c_str());
                    ++passed;
                    continue;
                }
                const std::lock_guard<std::mutex> hold(lock);
                // This comes before first_failed changes, since it needs the old value. If row 7
                // fails and then row 3, row 3's capture replaces row 7's at the kept path; a later
                // failure of row 5 is just removed.
                if (i < first_failed && !keep.empty()) {
                    std::rename(path.c_str(), keep.c_str());
                } else {
                    std::remove(path.c_str());
                }
                if (i < first_failed) {
                    // True only for the first failure found in time: with row 7 and then row 3,
                    // the time stays row 7's while the index and reason become row 3's.
                    if (first_failed == rows.size()) {
                        first_at = seconds();
                    }
                    first_failed = i;
                    first_why = why;
                }
            }
        });
    }
    // After the joins no worker is left, so the results below are read without the lock.
    for (std::thread& w : workers) {
        w.join();
    }
    std::printf("%zu of %zu healthy captures pass, in %.1f s on %u threads\n", passed.load(),
                rows.size(), seconds(), jobs);
    if (first_failed < rows.size()) {
        std::printf("first failure (found after %.1f s): %s\n  %s\n", first_at,
                    rows[first_failed].describe().c_str(), first_why.c_str());
        return 1;
    }
    return 0;
}
