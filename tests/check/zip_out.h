// Writing a zip archive with libzip, as the session writers of the captures do: one archive
// made or replaced, members added by name (text, or a source libzip reads as it writes) with a
// fast deflate, and closed with its errors said. Each failure throws, naming the file.
#pragma once

#include <zip.h>

#include <memory>
#include <string>

namespace halcyra::test::zip_out {

struct Discard {
    void operator()(zip_t* z) const {
        if (z != nullptr) {
            zip_discard(z);
        }
    }
};
using Archive = std::unique_ptr<zip_t, Discard>;

// The archive at `path`, made new (an old one is replaced when it is closed).
Archive create(const std::string& path);
// `source` as the member `name`; the source is freed on a failure.
void add(zip_t* archive, const std::string& name, zip_source_t* source);
// `text` as the member `name`.
void add_text(zip_t* archive, const std::string& name, const std::string& text);
// Writes the archive out.
void close(Archive archive, const std::string& path);

} // namespace halcyra::test::zip_out
