/*
 * Builds the table of simulated analyser set-ups and judges the checker's answer to each one. The
 * grid is made in two passes: the plain rows by start, crystal and rate, then a copy of each with
 * jitter and ringing. The judge takes the exit status and report for a row and tests the verdict,
 * the measured clock and the glitch line in that order, returning at the first that is wrong.
 */
#include "healthy.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace halcyra::test {

std::vector<double> pattern_starts() {
    std::vector<double> starts;
    for (int i = 0; i < 10; ++i) {
        starts.push_back(6.5 + 0.4 * i);
    }
    return starts;
}

std::vector<HealthyRow> healthy_grid() {
    std::vector<HealthyRow> rows;
    // The starts as libsigrok's VCD export, the crystals as a session file, the rates as an
    // fx2lafw writes its sessions: each reader meets its share.
    const auto add = [&rows](const std::string& kind, double start, double rate, double ppm) {
        Analyser a;
        a.start_s = start;
        a.rate_hz = rate;
        a.crystal_ppm = ppm;
        // Seeds follow the row's place, from 1, so adding or reordering rows changes the seeds of
        // those after.
        a.seed = rows.size() + 1;
        a.file = kind == "start"     ? Analyser::File::vcd
                 : kind == "crystal" ? Analyser::File::session
                                     : Analyser::File::session16;
        rows.push_back({kind, a});
    };
    // 108 starts, 0.0 to 10.7 s, at three crystal errors make 324 rows; the crystal loop adds 41 ×
    // 10 = 410 and the rate loop 5 × 10 × 2 = 100, 834 in all before the doubling.
    for (int tenth = 0; tenth < 108; ++tenth) {
        for (const double ppm : {0.0, 50.0, -50.0}) {
            add("start", tenth / 10.0, 4e6, ppm);
        }
    }
    for (int ppm = -200; ppm <= 200; ppm += 10) {
        for (const double start : pattern_starts()) {
            add("crystal", start, 4e6, ppm);
        }
    }
    for (const double rate : {1e6, 2e6, 4e6, 12e6, 24e6}) {
        for (const double start : pattern_starts()) {
            for (const double ppm : {100.0, -100.0}) {
                add("rate", start, rate, ppm);
            }
        }
    }
    // Taken before the loop, which appends to the same vector and would otherwise never end.
    const std::size_t plain = rows.size();
    for (std::size_t i = 0; i < plain; ++i) {
        // A copy, since push_back may move the rows and leave a reference dangling.
        HealthyRow r = rows[i];
        r.kind += "+jitter";
        r.analyser.jitter = 1;
        r.analyser.ringing = true;
        // Keeps the noisy rows' seeds (100001 up) apart from the plain ones (1 to 834).
        r.analyser.seed += 100'000;
        rows.push_back(r);
    }
    return rows;
}

std::string HealthyRow::describe() const {
    std::ostringstream out;
    out << kind << ": start " << analyser.start_s << " s, " << analyser.rate_hz / 1e6 << " MHz, "
        << (analyser.crystal_ppm > 0 ? "+" : "") << analyser.crystal_ppm << " ppm"
        << (analyser.jitter > 0 ? ", a sample of jitter and ringing" : "") << ", "
        << (analyser.file == Analyser::File::vcd ? "VCD" : "session");
    return out.str();
}

std::string judge(const HealthyRow& row, int status, const std::string& report) {
    // The search starts one before the final character, so the report's closing newline isn't
    // taken for the start of the last line.
    const std::size_t last = report.find_last_of('\n', report.size() >= 2 ? report.size() - 2 : 0);
    const std::string verdict = report.substr(last == std::string::npos ? 0 : last + 1);
    if (status != 0 || verdict.rfind("ok: follows the halcyra cycle: ", 0) != 0) {
        return "status " + std::to_string(status) + ": " + verdict;
    }
    // The board's clock as measured: the analyser's error the other way round.
    const std::size_t at = verdict.rfind("board clock ");
    if (at == std::string::npos) {
        return "no board clock in: " + verdict;
    }
    // 12 is the length of "board clock "; atof stops at the text after the number.
    const double ppm = std::atof(verdict.c_str() + at + 12);
    // A crystal 200 ppm fast makes the board seem slow by 200 / 1.0002, so about -199.96 ppm is
    // wanted, within 1 ppm.
    const double want = -row.analyser.crystal_ppm / (1 + row.analyser.crystal_ppm * 1e-6);
    if (std::fabs(ppm - want) > 1) {
        return "the board clock " + std::to_string(ppm) +
               " ppm, where the analyser's error "
               "gives " +
               std::to_string(want) + ": " + verdict;
    }
    if (report.find("; no glitch\n") == std::string::npos) {
        return "glitches: " + verdict;
    }
    return "";
}

} // namespace halcyra::test
