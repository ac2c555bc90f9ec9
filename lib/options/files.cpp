#include "halcyra/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace halcyra::options {

namespace {

// Where a file is: its device and inode when it exists, else the path it would be created at.
struct Place {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string path;
    bool shared = false; // a character device (/dev/null, a terminal): any number may write it
};

std::string absolute(const std::string& path) {
    if (!path.empty() && path.front() == '/') {
        return path;
    }
    char here[PATH_MAX];
    return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + path : path;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The path a file that does not exist yet would be created at: a dangling link followed to
// its target, the folder it is in resolved (links, "..").
std::string resolved(const std::string& path) {
    std::string at = absolute(path);
    struct stat link {};
    for (int hops = 0; hops < 40 && lstat(at.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
         ++hops) {
        char target[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
        if (n <= 0) {
            break;
        }
        const std::string to(target, static_cast<std::size_t>(n));
        if (to.front() == '/') {
            at = to;
        } else {
            at = folder_of(at);
            at += "/";
            at += to;
        }
    }
    const std::string folder = folder_of(at);
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real) == nullptr) {
        return at;
    }
    const std::string name = at.substr(at.rfind('/') + 1);
    return std::string(real) == "/" ? "/" + name : std::string(real) + "/" + name;
}

Place place_of(const File& file) {
    Place p;
    struct stat s {};
    const bool found = file.fd >= 0 ? fstat(file.fd, &s) == 0 : stat(file.path.c_str(), &s) == 0;
    if (found) {
        p.exists = true;
        p.device = s.st_dev;
        p.inode = s.st_ino;
        p.shared = S_ISCHR(s.st_mode);
    } else if (file.fd < 0) {
        p.path = resolved(file.path);
    }
    return p;
}

bool same(const Place& a, const Place& b) {
    if (a.exists != b.exists || a.shared || b.shared) {
        return false;
    }
    return a.exists ? a.device == b.device && a.inode == b.inode
                    : !a.path.empty() && a.path == b.path;
}

std::string name_of(const File& file) {
    return file.fd >= 0 ? file.option : file.option + " " + file.path;
}

} // namespace

std::string one_file_problem(std::initializer_list<File> files) {
    std::vector<std::pair<const File*, Place>> seen;
    for (const File& file : files) {
        if (file.fd < 0 && file.path.empty()) {
            continue; // not given
        }
        if (file.fd >= 0) {
            struct stat s {};
            if (fstat(file.fd, &s) != 0 || !S_ISREG(s.st_mode)) {
                continue; // standard output counts where it is a file the two would share
            }
        }
        const Place p = place_of(file);
        for (const auto& [other, where] : seen) {
            if (same(where, p)) {
                return name_of(*other) + " and " + name_of(file) +
                       " are the same file: give each a file of its own";
            }
        }
        seen.emplace_back(&file, p);
    }
    return {};
}

} // namespace halcyra::options
