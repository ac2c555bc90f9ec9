/*
 * Wraps libzip's calls so that each failure becomes an exception, with the archive held by an
 * owning pointer. Members are queued by the add functions, and their data is read only when the
 * archive is closed.
 */
#include "zip_out.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace halcyra::test::zip_out {

Archive create(const std::string& path) {
    int error = 0;
    Archive archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) {
        throw std::runtime_error("cannot create " + path);
    }
    return archive;
}

void add(zip_t* archive, const std::string& name, zip_source_t* source) {
    if (source == nullptr) {
        throw std::runtime_error("cannot make a zip source for " + name);
    }
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) {
        // libzip takes over the source only when the add succeeds, so here it is still ours to
        // free.
        zip_source_free(source);
        throw std::runtime_error("cannot add " + name + ": " + zip_strerror(archive));
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
}

void add_text(zip_t* archive, const std::string& name, const std::string& text) {
    // On the heap because the last argument below has libzip free it; the extra byte keeps the
    // request above zero for empty text.
    void* copy = std::malloc(text.size() + 1);
    std::memcpy(copy, text.data(), text.size());
    add(archive, name, zip_source_buffer(archive, copy, text.size(), 1));
}

void close(Archive archive, const std::string& path) {
    // A failed close leaves the archive open, so the pointer still owns it and discards it as the
    // exception leaves.
    if (zip_close(archive.get()) != 0) {
        throw std::runtime_error("cannot write " + path + ": " + zip_strerror(archive.get()));
    }
    archive.release(); // zip_close freed it
}

} // namespace halcyra::test::zip_out
