// The session around the packets: Ctrl-C while the target runs, the ways a session ends,
// one client at a time, where the server listens, and the target description it serves.
#include <gtest/gtest.h>

#include <chrono>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <string>
#include <vector>

#include "client.h"
#include "gdb/protocol.h"

using namespace gdb_test;
using namespace std::chrono_literals;
using halcyra::gdb::Endpoint;
using halcyra::gdb::frame;
using halcyra::gdb::parse_endpoint;
using halcyra::gdb::Server;
using halcyra::gdb::ServerError;
using halcyra::gdb::SessionEnd;

// Two spellings of continue, the plain packet and the vCont form, must behave alike when
// interrupted. Each pass has its own connection, so nothing left over from the first can help the
// second.
TEST(GdbSession, CtrlCStopsARunningTarget) {
    for (const char* resume : {"c", "vCont;c"}) {
        Connected c;
        c.client.send_raw(frame(resume));
        ASSERT_EQ(c.client.read_byte(), '+');
        // The interrupt byte must arrive during the run for this case to be tested. Sent sooner,
        // it would be the situation of the next test.
        ASSERT_TRUE(c.target.wait_until_running(5s)) << resume;
        // The interrupt is a bare byte with no frame or checksum, and it gets no '+' of its own:
        // the next thing read is the stop reply.
        c.client.send_raw("\x03");
        EXPECT_EQ(c.client.read_packet(), "T02thread:1;") << resume;
        c.client.send_raw("+");
        // Stopped, and the session goes on.
        EXPECT_EQ(c.client.exchange("?"), "T02thread:1;");
        // T05 after T02 shows that the interrupt was used up by the first stop. If it were still
        // pending, the step could report signal 2 again.
        EXPECT_EQ(c.client.exchange("s"), "T05thread:1;");
    }
}

TEST(GdbSession, CtrlCRightBehindTheContinue) {
    // The interrupt byte in the same segment as the packet, before the target runs.
    Connected c;
    // Both go out in one send, with no wait for the target to run, so the session may hold the
    // interrupt byte before the run begins. It must not be dropped: without it nothing here would
    // stop the target.
    c.client.send_raw(frame("c") + "\x03");
    EXPECT_EQ(c.client.read_byte(), '+');
    EXPECT_EQ(c.client.read_packet(), "T02thread:1;");
    c.client.send_raw("+");
    EXPECT_EQ(c.client.exchange("qC"), "QC1");
}

TEST(GdbSession, ClientGoneMidPacketEndsTheSession) {
    // The cuts fall after the start mark, at the end of the body, before the checksum, between its
    // two digits, and inside a binary write that announces 4 bytes and delivers 2.
    for (const char* part : {"$", "$m0,4", "$m0,4#", "$m0,4#3", "$X10000000,4:ab"}) {
        Connected c;
        // A full exchange first proves that the session is being served, so the close hits a live
        // session and not one still starting.
        EXPECT_EQ(c.client.exchange("qC"), "QC1");
        c.client.send_raw(part);
        c.client.close();
        EXPECT_EQ(c.end(), SessionEnd::disconnected) << part;
        EXPECT_TRUE(c.target.detached) << part;
    }
}

TEST(GdbSession, ClientGoneWhileTheTargetRuns) {
    Connected c;
    c.client.send_raw(frame("c"));
    ASSERT_EQ(c.client.read_byte(), '+');
    ASSERT_TRUE(c.target.wait_until_running(5s));
    c.client.close();
    // No packet is being read at this point, so the loss of the client has to be noticed from
    // within the run.
    EXPECT_EQ(c.end(), SessionEnd::disconnected);
    EXPECT_TRUE(c.target.detached);
}

// Each block ends its session, so each needs a fresh connection. The reply is read before the end
// is checked: the client gets its answer first, then sees the close.
TEST(GdbSession, DetachAndKill) {
    {
        Connected c;
        EXPECT_EQ(c.client.exchange("D"), "OK");
        EXPECT_EQ(c.end(), SessionEnd::detached);
        EXPECT_TRUE(c.target.detached);
        EXPECT_FALSE(c.target.killed);
        EXPECT_TRUE(c.client.sees_close());
    }
    {
        Connected c;
        EXPECT_EQ(c.client.exchange("D;1"), "OK");
        EXPECT_EQ(c.end(), SessionEnd::detached);
    }
    {
        Connected c;
        // The program's exit, killed by SIGKILL, which LLDB waits for (GDB reads no reply).
        EXPECT_EQ(c.client.exchange("k"), "X09");
        EXPECT_EQ(c.end(), SessionEnd::killed);
        EXPECT_TRUE(c.target.killed);
        EXPECT_TRUE(c.client.sees_close());
    }
    {
        Connected c;
        EXPECT_EQ(c.client.exchange("vKill;1"), "OK");
        EXPECT_EQ(c.end(), SessionEnd::killed);
        EXPECT_TRUE(c.target.killed);
    }
}

TEST(GdbSession, OneClientOnly) {
    Connected c;
    EXPECT_EQ(c.client.exchange("qC"), "QC1"); // the first is being served
    // The refusal surfaces as an exception from the second client's constructor. The exchange
    // after it checks that the first session was not disturbed.
    EXPECT_THROW(Client second(c.port), std::runtime_error);
    EXPECT_EQ(c.client.exchange("qC"), "QC1");
}

TEST(GdbSession, ListeningErrors) {
    FakeTarget target;
    Server first(target);
    const std::uint16_t port = first.listen({});
    EXPECT_NE(port, 0);
    // The same argument has just succeeded, so what is refused is listening twice on one server.
    EXPECT_THROW(first.listen({}), ServerError);
    Server second(target);
    // Caught by hand because the text matters too: it has to name the host and port that were
    // asked for.
    try {
        second.listen({"127.0.0.1", port});
        ADD_FAILURE() << "a second server on port " << port;
    } catch (const ServerError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "127.0.0.1:" + std::to_string(port) + ": cannot listen: Address already in use");
    }
    EXPECT_THROW(second.serve(), ServerError); // not listening
}

TEST(GdbSession, Endpoints) {
    struct Case {
        const char* text;
        const char* host; // nullptr: refused
        std::uint16_t port;
    };
    // A missing host means loopback, but empty brackets are refused. Brackets are stripped from
    // the IPv6 host. 65535 is the last port accepted, and 0000003333 is refused although its value
    // would fit.
    const std::vector<Case> cases = {
        {"3333", "127.0.0.1", 3333},
        {"0", "127.0.0.1", 0},
        {":3333", "127.0.0.1", 3333},
        {"localhost:1234", "localhost", 1234},
        {"0.0.0.0:65535", "0.0.0.0", 65535},
        {"[::1]:3333", "::1", 3333},
        {"", nullptr, 0},
        {"abc", nullptr, 0},
        {"-1", nullptr, 0},
        {"65536", nullptr, 0},
        {"0000003333", nullptr, 0},
        {"host:", nullptr, 0},
        {"1.2.3.4:x", nullptr, 0},
        {"[::1]", nullptr, 0},
        {"[]:1", nullptr, 0},
    };
    for (const Case& k : cases) {
        const std::optional<Endpoint> e = parse_endpoint(k.text);
        if (k.host == nullptr) {
            EXPECT_FALSE(e) << k.text;
            continue;
        }
        ASSERT_TRUE(e) << k.text;
        EXPECT_EQ(e->host, k.host) << k.text;
        EXPECT_EQ(e->port, k.port) << k.text;
    }
}

namespace {

// A missing attribute and an empty one both give "", which the regnum check below relies on.
// libxml2 hands out a copy, so the text is taken before that copy is freed.
std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Looks at direct children only and skips text nodes such as indentation. The result keeps
// document order, and its pointers are valid only until the document is freed.
std::vector<xmlNode*> children(xmlNode* parent, const char* name) {
    std::vector<xmlNode*> found;
    for (xmlNode* n = parent->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) {
            found.push_back(n);
        }
    }
    return found;
}

} // namespace

TEST(GdbSession, TargetDescriptionReadInPieces) {
    Connected c;
    std::string xml;
    for (;;) {
        char request[64];
        // Offset and length are both hexadecimal. With 0x40 bytes a read, the first request asks
        // for 0,40 and, after 64 bytes have arrived, the next for 40,40.
        std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%zx,40", xml.size());
        const std::string reply = c.client.exchange(request);
        ASSERT_FALSE(reply.empty());
        ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
        ASSERT_LE(reply.size(), 0x41u);
        xml += reply.substr(1);
        if (reply[0] == 'l') {
            break;
        }
        // An 'm' reply promises more, so it must be full: the letter and 64 bytes make 0x41. This
        // also keeps the offset advancing, so an empty 'm' cannot loop forever.
        ASSERT_EQ(reply.size(), 0x41u);
    }
    // One read large enough for everything must equal the joined pieces, which shows that no byte
    // was lost or repeated at a boundary.
    EXPECT_EQ(c.client.exchange("qXfer:features:read:target.xml:0,fff"), "l" + xml);

    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "target.xml", nullptr,
                                XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << xml;
    xmlNode* root = xmlDocGetRootElement(doc);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(root->name)), "target");
    const auto arch = children(root, "architecture");
    ASSERT_EQ(arch.size(), 1u);
    xmlChar* arch_text = xmlNodeGetContent(arch[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(arch_text)), "arm");
    xmlFree(arch_text);

    const auto features = children(root, "feature");
    // Asserted, not just expected, because both elements are indexed below.
    ASSERT_EQ(features.size(), 2u);
    EXPECT_EQ(attribute(features[0], "name"), "org.gnu.gdb.arm.m-profile");
    std::vector<std::string> names;
    // Names are gathered across both features as one list, since registers without a regnum are
    // numbered by position, running on from one feature to the next.
    for (xmlNode* feature : features) {
        for (xmlNode* reg : children(feature, "reg")) {
            names.push_back(attribute(reg, "name"));
            EXPECT_EQ(attribute(reg, "bitsize"), "32") << names.back();
            EXPECT_EQ(attribute(reg, "regnum"), "") << names.back(); // numbered in order
        }
    }
    // In the order of the 'g' packet and of Reg.
    const std::vector<std::string> expected = {
        "r0",   "r1",  "r2",  "r3",      "r4",      "r5",        "r6",     "r7",
        "r8",   "r9",  "r10", "r11",     "r12",     "sp",        "lr",     "pc",
        "xpsr", "msp", "psp", "primask", "basepri", "faultmask", "control"};
    EXPECT_EQ(names, expected);
    // Ties the XML to the protocol's own count: 16 core registers, xpsr and 6 more make 23.
    EXPECT_EQ(names.size(), halcyra::gdb::reg_count);
    // The system registers a probe shows, in m-system and in the general group, which
    // `info registers` lists.
    EXPECT_EQ(attribute(features[1], "name"), "org.gnu.gdb.arm.m-system");
    std::vector<std::string> general;
    for (xmlNode* reg : children(features[1], "reg")) {
        if (attribute(reg, "group") == "general") {
            general.push_back(attribute(reg, "name"));
        }
    }
    EXPECT_EQ(general, (std::vector<std::string>{"basepri", "faultmask", "control"}));
    // The nodes held in the vectors point into the document, so it is freed only after the last
    // use of them.
    xmlFreeDoc(doc);
}
