// A link with no socket under it: the session reads a script of bytes and every byte it sends
// is kept, so that what the session does can be checked byte for byte, without timing.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "fake_target.h"
#include "gdb/link.h"

namespace gdb_test {

class ScriptedLink : public halcyra::gdb::Link {
public:
    ScriptedLink(std::string in, const FakeTarget& target) : in_(std::move(in)), target_(target) {}

    int get() override { return at_ < in_.size() ? static_cast<unsigned char>(in_[at_++]) : -1; }
    void put(std::string_view data) override { out += data; }
    void begin_run() override {
        EXPECT_FALSE(running_) << "a run begun twice";
        running_ = true;
        resumes_at_begin_ = target_.resumes;
        ++runs;
    }
    void end_run() override {
        EXPECT_TRUE(running_) << "a run ended that had not begun";
        running_ = false;
        // Exactly the one resume() inside the run.
        if (target_.resumes != resumes_at_begin_ + 1) {
            ADD_FAILURE() << "resume() called " << target_.resumes - resumes_at_begin_
                          << " times inside a run";
        }
    }

    std::string out;
    int runs = 0;

private:
    std::string in_;
    std::size_t at_ = 0;
    const FakeTarget& target_;
    bool running_ = false;
    int resumes_at_begin_ = 0;
};

} // namespace gdb_test
