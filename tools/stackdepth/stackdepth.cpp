// stackdepth: the deepest call chain of the image and the stack it needs, from the call
// graphs GCC writes with -fcallgraph-info=su (one .ci file per object).
//
// Each function's own frame comes from the compiler ("N bytes (static)"). Calls the
// compiler cannot see are added by rule: the run-time start-up calls the static
// constructors (_GLOBAL__sub_I_*) through the init array. Functions without a frame size
// are outside our sources (the maths and compiler libraries): the chain names them so the
// reader knows the figure leaves their frames out.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Function {
    std::string label;
    long frame = -1; // bytes, -1 when unknown
    bool dynamic = false;
    std::set<std::string> callees;
};

std::map<std::string, Function> graph;

// COMDAT and local functions are titled "file:symbol"; the symbol is what calls name.
// The complete-object constructor or destructor (C1, D1) is an alias of the base-object one
// (C2, D2) that the compiler emits, so both are one function here.
std::string symbol_of(const std::string& title) {
    const auto colon = title.rfind(':');
    std::string name =
        (title.rfind('/', 0) == 0 && colon != std::string::npos) ? title.substr(colon + 1) : title;
    for (const char* alias : {"C1E", "D1E"}) {
        const auto at = name.find(alias);
        if (name.rfind("_ZN", 0) == 0 && at != std::string::npos) {
            name[at + 1] = '2';
        }
    }
    return name;
}

// The quoted field after `key` on the line ("key: \"VALUE\""), or nothing.
std::optional<std::string> field(const std::string& line, std::string_view key,
                                 std::size_t from = 0) {
    const std::string opening = std::string(key) + ": \"";
    const auto start = line.find(opening, from);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const auto begin = start + opening.size();
    const auto end = line.find('"', begin);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return line.substr(begin, end - begin);
}

// The frame GCC prints at the end of a label, "\nN bytes (static)" or "\nN bytes
// (dynamic...)": its size and whether it is dynamic.
struct Frame {
    long bytes = 0;
    bool dynamic = false;
};
std::optional<Frame> frame_of(const std::string& label) {
    for (auto at = label.find("\\n"); at != std::string::npos; at = label.find("\\n", at + 1)) {
        std::size_t i = at + 2;
        const std::size_t digits = i;
        while (i < label.size() && std::isdigit(static_cast<unsigned char>(label[i])) != 0) {
            ++i;
        }
        const std::string_view rest = std::string_view(label).substr(i);
        if (i == digits || rest.substr(0, 8) != " bytes (" || rest.find(')') == std::string::npos) {
            continue;
        }
        const std::string_view kind = rest.substr(8);
        if (kind.substr(0, 7) == "static)" || kind.substr(0, 7) == "dynamic") {
            return Frame{std::stol(label.substr(digits, i - digits)), kind[0] == 'd'};
        }
    }
    return std::nullopt;
}

// One .ci file: "node:" lines give a function's label and frame, "edge:" lines its calls.
void read_ci(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("node: {") != std::string::npos) {
            const auto title = field(line, "title");
            const auto label = title ? field(line, "label", line.find("label: ")) : std::nullopt;
            if (!label) {
                continue;
            }
            Function& f = graph[symbol_of(*title)];
            f.label = label->substr(0, label->find("\\n"));
            if (f.label.find('(') == std::string::npos) {
                f.label = symbol_of(*title); // GCC's label for static initialisers is cut short
            }
            if (const auto frame = frame_of(*label)) {
                f.frame = std::max(f.frame, frame->bytes);
                f.dynamic = f.dynamic || frame->dynamic;
            }
        } else if (line.find("edge: {") != std::string::npos) {
            const auto source = field(line, "sourcename");
            const auto target = source ? field(line, "targetname") : std::nullopt;
            if (target) {
                graph[symbol_of(*source)].callees.insert(symbol_of(*target));
            }
        }
    }
}

struct Depth {
    long bytes = 0;
    std::vector<std::string> chain;
};

Depth deepest(const std::string& name, std::set<std::string>& on_path, bool& recursive) {
    Depth best;
    const Function& f = graph[name];
    if (on_path.count(name) != 0) {
        recursive = true;
        return best;
    }
    on_path.insert(name);
    for (const std::string& callee : f.callees) {
        Depth d = deepest(callee, on_path, recursive);
        if (d.bytes > best.bytes || (best.chain.empty() && !d.chain.empty())) {
            best = d;
        }
    }
    on_path.erase(name);
    best.bytes += std::max(0L, f.frame);
    best.chain.insert(best.chain.begin(), name);
    return best;
}

} // namespace

namespace {

int run(int argc, char** argv) {
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::printf("usage: stackdepth ROOT FILE.ci...\n"
                    "Prints the deepest call chain from ROOT and its stack use, from GCC's call "
                    "graphs (-fcallgraph-info=su).\n");
        return 0;
    }
    if (first.size() > 1 && first[0] == '-') {
        std::fprintf(stderr,
                     "stackdepth: unknown option %s; stackdepth --help says what it takes\n",
                     first.c_str());
        return 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "stackdepth: a ROOT and at least one FILE.ci are needed; stackdepth "
                             "--help says what it takes\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        read_ci(argv[i]);
    }
    for (auto& [name, f] : graph) {
        if (name.rfind("_GLOBAL__sub_I_", 0) == 0) {
            graph["__halcyra_runtime_start"].callees.insert(name);
        }
    }
    const std::string root = argv[1];
    if (graph.count(root) == 0) {
        std::fprintf(stderr, "stackdepth: %s is in none of the call graphs\n", root.c_str());
        return 1;
    }
    std::set<std::string> on_path;
    bool recursive = false;
    const Depth d = deepest(root, on_path, recursive);
    std::printf("deepest chain from %s: %ld bytes of our own frames%s\n", root.c_str(), d.bytes,
                recursive ? " (recursion found: the figure is a lower bound)" : "");
    for (const std::string& name : d.chain) {
        const Function& f = graph[name];
        std::printf("  %5ld B%s  %s\n", std::max(0L, f.frame), f.dynamic ? "+" : " ",
                    f.label.empty() ? name.c_str() : f.label.c_str());
    }
    // Every function reachable from the root that has no frame size: library code.
    std::set<std::string> outside, seen;
    std::vector<std::string> todo = {root};
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        if (!seen.insert(name).second) {
            continue;
        }
        const Function& f = graph[name];
        if (f.frame < 0 && f.callees.empty() && name != "__indirect_call") {
            outside.insert(name);
        }
        todo.insert(todo.end(), f.callees.begin(), f.callees.end());
    }
    if (!outside.empty()) {
        std::printf("not counted, frames of library code reached:");
        for (const std::string& name : outside) {
            std::printf(" %s", name.c_str());
        }
        std::printf("\n");
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stackdepth: %s\n", e.what());
        return 2;
    }
}
