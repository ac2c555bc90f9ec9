// junit: CTest's JUnit XML (ctest --output-junit) as a CI system reads it. CTest puts every
// test in one suite named "(empty)" and writes each failure as <failure message=""/>; this
// groups the tests into suites by their names (GoogleTest's suite, "build" for build.makefile)
// and gives each failure its message: the first failure GoogleTest reported (its place and
// what it found), or the first FAIL: line of a script, with every such report in the
// failure's text. Times, statuses and each test's output stay as CTest wrote them. make test
// and make sanitize run it after CTest.
//
//   junit CTEST_XML OUT_XML
//
// Exit status 0, or 1 when CTEST_XML cannot be read as CTest's JUnit XML or OUT_XML written.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* me = "junit";

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

std::string content(xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    if (value == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

xmlNode* child(xmlNode* node, const char* name) {
    for (xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (c->type == XML_ELEMENT_NODE &&
            std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0) {
            return c;
        }
    }
    return nullptr;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A test's name as its suite and its own name: all before the last '.' of the name (the
// GoogleTest suite, with the prefix it was registered under), and the rest. CTest's name of a
// parameterised test runs on with "  # GetParam() = ...", which is no part of it.
std::pair<std::string, std::string> split_name(std::string name) {
    const std::size_t comment = name.find("  # ");
    if (comment != std::string::npos) {
        name.erase(comment);
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return {name, name};
    }
    return {name.substr(0, dot), name.substr(dot + 1)};
}

// What a failed test reported, from its output: GoogleTest's failures ("FILE:LINE: Failure"
// and what follows, up to the next report), a script's "FAIL: ..." lines, or else its last
// lines. The first report, on one line, is the message.
struct Failure {
    std::string message, text;
};
Failure failure_of(const std::string& output) {
    const std::vector<std::string> lines = lines_of(output);
    std::vector<std::string> reports;
    std::string current;
    bool in_report = false;
    for (const std::string& line : lines) {
        const bool starts = line.size() > 9 && line.compare(line.size() - 9, 9, ": Failure") == 0;
        const bool ends =
            line.rfind("[  FAILED  ]", 0) == 0 || line.rfind("[       OK ]", 0) == 0 ||
            line.rfind("[ RUN      ]", 0) == 0 || line.rfind("Google Test trace:", 0) == 0;
        if (starts) {
            if (in_report) {
                reports.push_back(current);
            }
            current = line;
            in_report = true;
        } else if (in_report && ends) {
            reports.push_back(current);
            in_report = false;
        } else if (in_report) {
            current += "\n" + line;
        } else if (line.rfind("FAIL: ", 0) == 0) {
            reports.push_back(line.substr(6));
        }
    }
    if (in_report) {
        reports.push_back(current);
    }
    Failure f;
    if (reports.empty()) {
        // Neither kind: the last lines say what became of it (a crash, a timeout).
        const std::size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
        for (std::size_t i = from; i < lines.size(); ++i) {
            f.text += lines[i] + "\n";
        }
        f.message = lines.empty() ? "failed, with no output" : "failed: " + lines.back();
        return f;
    }
    for (const std::string& r : reports) {
        f.text += r + "\n\n";
    }
    // The first report on one line: "FILE:LINE: Failure" becomes "FILE:LINE: what it found".
    std::string first = reports.front();
    const std::size_t failure = first.find(": Failure\n");
    if (failure != std::string::npos) {
        first.replace(failure, 10, ": ");
    }
    for (char& c : first) {
        c = c == '\n' ? ' ' : c;
    }
    std::string squeezed;
    for (const char c : first) {
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) {
            squeezed += c;
        }
    }
    constexpr std::size_t longest = 500;
    f.message = squeezed.size() > longest ? squeezed.substr(0, longest) + " ..." : squeezed;
    return f;
}

xmlNode* add(xmlNode* parent, const char* name) {
    return xmlNewChild(parent, nullptr, reinterpret_cast<const xmlChar*>(name), nullptr);
}
void set(xmlNode* node, const char* name, const std::string& value) {
    xmlSetProp(node, reinterpret_cast<const xmlChar*>(name),
               reinterpret_cast<const xmlChar*>(value.c_str()));
}
void text_child(xmlNode* parent, const char* name, const std::string& text, xmlNode** made) {
    xmlNode* node = add(parent, name);
    xmlNodeAddContent(node, reinterpret_cast<const xmlChar*>(text.c_str()));
    if (made != nullptr) {
        *made = node;
    }
}

struct Suite {
    int tests = 0, failures = 0, skipped = 0;
    double time = 0;
    std::vector<xmlNode*> cases; // the input's, read from
};

} // namespace

int main(int argc, char** argv) {
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::printf("usage: junit CTEST_XML OUT_XML\n"
                    "Writes CTest's JUnit XML again with a suite for each test suite and each "
                    "failure's message, from what the test reported.\n");
        return 0;
    }
    if (first.size() > 1 && first[0] == '-') {
        std::fprintf(stderr, "%s: unknown option %s; %s --help says what it takes\n", me,
                     first.c_str(), me);
        return 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "%s: CTEST_XML and OUT_XML are needed; %s --help says what it takes\n",
                     me, me);
        return 2;
    }
    const std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> in(
        xmlReadFile(argv[1], nullptr,
                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE),
        xmlFreeDoc);
    xmlNode* root = in ? xmlDocGetRootElement(in.get()) : nullptr;
    if (root == nullptr ||
        std::strcmp(reinterpret_cast<const char*>(root->name), "testsuite") != 0) {
        std::fprintf(stderr, "%s: %s: not CTest's JUnit XML (no <testsuite>)\n", me, argv[1]);
        return 1;
    }
    std::map<std::string, Suite> suites;
    std::vector<std::string> order; // of the suites, as their first test came
    for (xmlNode* c = root->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE ||
            std::strcmp(reinterpret_cast<const char*>(c->name), "testcase") != 0) {
            continue;
        }
        const std::string suite = split_name(attribute(c, "name")).first;
        if (suites.count(suite) == 0) {
            order.push_back(suite);
        }
        suites[suite].cases.push_back(c);
    }

    const std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> out(
        xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")), xmlFreeDoc);
    xmlNode* all = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("testsuites"));
    xmlDocSetRootElement(out.get(), all);
    set(all, "name", "halcyra");
    int tests = 0, failures = 0, skipped = 0;
    double time = 0;
    for (const std::string& name : order) {
        Suite& s = suites[name];
        xmlNode* suite = add(all, "testsuite");
        set(suite, "name", name);
        for (xmlNode* c : s.cases) {
            const std::string status = attribute(c, "status");
            const std::string output =
                child(c, "system-out") ? content(child(c, "system-out")) : "";
            xmlNode* t = add(suite, "testcase");
            set(t, "name", split_name(attribute(c, "name")).second);
            set(t, "classname", name);
            set(t, "time", attribute(c, "time"));
            ++s.tests;
            s.time += std::strtod(attribute(c, "time").c_str(), nullptr);
            if (child(c, "failure") != nullptr || status == "fail") {
                const Failure f = failure_of(output);
                xmlNode* failure = nullptr;
                text_child(t, "failure", f.text, &failure);
                set(failure, "message", f.message);
                ++s.failures;
            } else if (child(c, "skipped") != nullptr || status == "notrun" ||
                       status == "disabled") {
                xmlNode* skip = add(t, "skipped");
                const std::string why =
                    child(c, "skipped") ? attribute(child(c, "skipped"), "message") : "";
                if (!why.empty()) {
                    set(skip, "message", why);
                }
                ++s.skipped;
            }
            if (!output.empty()) {
                text_child(t, "system-out", output, nullptr);
            }
        }
        set(suite, "tests", std::to_string(s.tests));
        set(suite, "failures", std::to_string(s.failures));
        set(suite, "skipped", std::to_string(s.skipped));
        set(suite, "time", std::to_string(s.time));
        tests += s.tests;
        failures += s.failures;
        skipped += s.skipped;
        time += s.time;
    }
    set(all, "tests", std::to_string(tests));
    set(all, "failures", std::to_string(failures));
    set(all, "skipped", std::to_string(skipped));
    set(all, "time", std::to_string(time));
    if (xmlSaveFormatFileEnc(argv[2], out.get(), "UTF-8", 1) < 0) {
        std::fprintf(stderr, "%s: %s: cannot write\n", me, argv[2]);
        return 1;
    }
    return 0;
}
