// The SVG picture of a cycle: well-formed XML (read with libxml2, no recovery), and what it
// draws is the trace: the curves' points, the colour strip and the pattern marks are read
// back through the picture's own axis ticks and compared with the steps' times and duties.
// Each step of the strip shows on the white page, the test pattern's three lines are apart,
// the legend's swatch has the strip's colours and the tooltips the application's numbering.
#include "halcyra/svg.h"
#include "output.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace halcyra;
using cycle::Duties;

// ---- The cycles drawn ----------------------------------------------------------------------

// Known duties: ramps and a three-level staircase in the sweep, the application's pattern.
std::vector<cycle::Step> known_cycle() {
    // 63 sweep steps of 0.1 s take 6.3 s and nine pattern steps of 0.5 s another 4.5 s: 10.8 s
    // without a gap. The tests index by this layout, 0 to 62 for the sweep and 63 to 71 for the
    // pattern.
    std::vector<cycle::Step> cycle;
    double t = 0;
    for (int k = 0; k < 63; ++k) {
        // Red climbs as green falls, and blue goes 0, 0.5, 1 over and over. Step 12 has red 12/62
        // = 0.19355, green 0.80645 and blue 0, figures that the tooltip test quotes.
        cycle.push_back({t, 100'000, {k / 62.0, 1 - k / 62.0, (k % 3) / 2.0}});
        t += 100'000;
    }
    for (int i = 0; i < 9; ++i) {
        cycle.push_back({t, 500'000, cycle::pattern_duties(i)});
        t += 500'000;
    }
    return cycle;
}

// The application's cosines for the sweep, with waits off by a few microseconds each and
// small gaps between them as on the emulated board, starting in the second cycle.
std::vector<cycle::Step> generated_cycle() {
    // The seed is fixed because OutputDependsOnlyOnTheSteps builds this cycle twice and expects
    // the same picture.
    std::mt19937 random(1768);
    std::uniform_real_distribution<double> jitter(-5, 5);
    std::uniform_real_distribution<double> gap(0, 3);
    std::vector<cycle::Step> cycle;
    // Unlike known_cycle this does not start at 0, so a picture drawn in absolute time, not from
    // its first step, fails the comparisons.
    double t = 10'800'017.25;
    float p = 0.0f;
    for (int k = 0; k < 63; ++k) {
        // Each cosine is brought from -1..1 to 0..1, and the three are a third of a turn apart. At
        // p = 0 they give about {1, 0.25, 0.25}, the duties the departure tests use for the next
        // sweep's first step.
        const Duties duty = {(std::cos(p) + 1.0f) * 0.5f, (std::cos(p + 2.0943952f) + 1.0f) * 0.5f,
                             (std::cos(p + 4.1887903f) + 1.0f) * 0.5f};
        const double wait = 100'000 + jitter(random);
        cycle.push_back({t, wait, duty});
        // The gap moves the next start but is no part of the wait, so a step's end and the next
        // one's start are up to 3 microseconds apart.
        t += wait + gap(random);
        p += 0.1f;
    }
    for (int i = 0; i < 9; ++i) {
        const double wait = 500'000 + jitter(random);
        cycle.push_back({t, wait, cycle::pattern_duties(i)});
        t += wait + gap(random);
    }
    return cycle;
}

// ---- Reading the picture back --------------------------------------------------------------

struct XmlDoc {
    // Frees the whole tree with the document: the xmlNode pointers found in it are good only while
    // the XmlDoc lives.
    struct Free {
        void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
    };
    std::unique_ptr<xmlDoc, Free> doc;
    std::string errors;
};

// libxml2 may hand over one message in several calls, so each piece is added to the string behind
// `context`. A piece of more than 511 characters is cut.
void collect_error(void* context, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *static_cast<std::string*>(context) += text;
}

XmlDoc parse_strict(const std::string& text) {
    XmlDoc result;
    // The handler is a setting of libxml2 as a whole and holds the address of a local string, so
    // it has to be put back before this returns; null brings back the default one.
    xmlSetGenericErrorFunc(&result.errors, collect_error);
    // Without the recovery option, text that is not well-formed gives a null document, which the
    // tests check before they look for nodes.
    result.doc.reset(xmlReadMemory(text.data(), static_cast<int>(text.size()), "cycle.svg", nullptr,
                                   XML_PARSE_NONET));
    xmlSetGenericErrorFunc(nullptr, nullptr);
    return result;
}

std::string attr(xmlNode* node, const char* name) {
    // xmlGetProp returns a copy that the caller must free. An attribute that is missing and one
    // that is empty both come back as an empty string.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return {};
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

double number(xmlNode* node, const char* name) {
    const std::string text = attr(node, name);
    // Throws, since a missing coordinate read as 0 could pass a comparison by chance.
    if (text.empty()) {
        throw std::runtime_error(std::string("no attribute ") + name);
    }
    return std::stod(text);
}

std::string content(xmlNode* node) {
    // Takes in the text of all elements below the node, with entities resolved, so it can be
    // compared with the plain string that was drawn.
    xmlChar* value = xmlNodeGetContent(node);
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

bool named(xmlNode* node, const char* name) {
    // The type has to be tested too: libxml2 gives its text nodes the name "text", so the white
    // space between tags would pass for an SVG text element.
    return node->type == XML_ELEMENT_NODE &&
           std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}

void walk(xmlNode* node, const std::function<void(xmlNode*)>& visit) {
    // Visits a node before its children and those before its next sibling, which is document
    // order. The tests count on it when they pair the s-th rectangle with the s-th step.
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            visit(node);
            walk(node->children, visit);
        }
    }
}

std::vector<xmlNode*> with_class(xmlDoc* doc, const std::string& cls) {
    std::vector<xmlNode*> found;
    walk(xmlDocGetRootElement(doc), [&](xmlNode* n) {
        // The whole attribute is compared, so an element with two classes is not found under
        // either. A null document has no root and gives an empty list.
        if (attr(n, "class") == cls) {
            found.push_back(n);
        }
    });
    return found;
}

xmlNode* child(xmlNode* node, const char* name) {
    // Looks at direct children only and takes the first match; null when there is none.
    for (xmlNode* c = node->children; c != nullptr; c = c->next) {
        if (named(c, name)) {
            return c;
        }
    }
    return nullptr;
}

// A linear map from picture units to values, fitted through the first and last ticks.
struct Scale {
    double at0 = 0, value0 = 0, at1 = 1, value1 = 1;
    // The slope may be negative, as for duties, since y grows downwards in SVG. With the tick for
    // 0 at y = 300 and the one for 1 at y = 40, a point at y = 170 reads as -130 / -260 = 0.5.
    double value(double at) const { return value0 + (at - at0) / (at1 - at0) * (value1 - value0); }
};

Scale scale_from_ticks(xmlDoc* doc, const char* cls, const char* coordinate) {
    const std::vector<xmlNode*> ticks = with_class(doc, cls);
    if (ticks.size() < 2) {
        throw std::runtime_error(std::string("fewer than two ") + cls);
    }
    auto read = [&](xmlNode* tick, double& at, double& value) {
        // A tick's place comes from its line and its value from its label, so the scale is the one
        // a reader of the picture would use.
        at = number(child(tick, "line"), coordinate);
        value = std::stod(content(child(tick, "text")));
    };
    Scale s;
    // The outermost ticks are the furthest apart, so the rounding of their coordinates tilts the
    // scale least.
    read(ticks.front(), s.at0, s.value0);
    read(ticks.back(), s.at1, s.value1);
    return s;
}

struct Point {
    double x, y;
};

std::vector<Point> points(const std::string& text) {
    std::vector<Point> out;
    std::istringstream in(text);
    std::string pair;
    // Pairs are parted by white space and their two numbers by a comma: "1.5,2 3,4" gives two
    // points.
    while (in >> pair) {
        const std::size_t comma = pair.find(',');
        out.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
    }
    return out;
}

// ---- Tests ---------------------------------------------------------------------------------

struct Drawn {
    const char* name;
    // A function, not a finished vector: each test builds its own copy and may change it.
    std::vector<cycle::Step> (*cycle)();
};
const Drawn drawn[] = {{"known duties", known_cycle}, {"generated duties", generated_cycle}};

// Picture coordinates are written with three decimals: a thousandth of a unit is under
// 2e-6 of the duty range and 1.3e-5 s of the time axis.
constexpr double duty_tolerance = 1e-5;
constexpr double time_tolerance_s = 2e-5;
// In the test pattern the three lines are drawn a few units apart so that all show: at most
// 4 of the 260 units from 0 to 1.
constexpr double pattern_duty_tolerance = 4.0 / 260;

bool in_pattern(std::size_t s) {
    // Holds for the 72-step cycles above; it knows nothing of a departure.
    return s >= 63 && s < 72;
}

// The curves' points, by channel name.
std::map<std::string, std::vector<Point>> curves_of(xmlDoc* doc) {
    std::map<std::string, std::vector<Point>> curves;
    // Curves with the same channel name would fall into one entry, so a map of three also shows
    // that the names differ.
    for (xmlNode* n : with_class(doc, "duty")) {
        curves[attr(n, "data-channel")] = points(attr(n, "points"));
    }
    return curves;
}

// The share of white in a colour's components, weighted as the eye weighs them: 0 for black,
// 1 for white.
double luminance(const std::string& hex) {
    // %2x reads two hex digits for each component, and the weights add up to 1: "#ff0000" gives
    // 0.2126 and a grey of 128 gives 128/255, about 0.5. The components are used as written,
    // without undoing any gamma.
    unsigned r = 0, g = 0, b = 0;
    if (std::sscanf(hex.c_str(), "#%2x%2x%2x", &r, &g, &b) != 3) {
        throw std::runtime_error("not a colour: " + hex);
    }
    return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

xmlNode* with_id(xmlDoc* doc, const std::string& id) {
    // The walk does not stop at a match, so the last of several would win; null when no element
    // has the id.
    xmlNode* found = nullptr;
    walk(xmlDocGetRootElement(doc), [&](xmlNode* n) {
        if (attr(n, "id") == id) {
            found = n;
        }
    });
    return found;
}

TEST(CycleSvg, IsWellFormedSvg) {
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(d.name);
        const XmlDoc xml = parse_strict(svg::cycle_svg(d.cycle()));
        ASSERT_NE(xml.doc, nullptr) << xml.errors;
        // libxml2 can complain and still return a document, so the messages are checked as well as
        // the pointer.
        EXPECT_EQ(xml.errors, "");
        xmlNode* root = xmlDocGetRootElement(xml.doc.get());
        ASSERT_TRUE(named(root, "svg"));
        // The namespace is kept apart from the element's name, so named() alone would accept an
        // svg element without one, which viewers do not draw as a picture.
        ASSERT_NE(root->ns, nullptr);
        EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), "http://www.w3.org/2000/svg");
        EXPECT_GT(number(root, "width"), 0);
        EXPECT_GT(number(root, "height"), 0);
    }
}

TEST(CycleSvg, TitleIsEscaped) {
    svg::Options options;
    // Holds the characters that XML treats specially. Left raw, the & and < would break the parse;
    // escaped twice, they would read back as entity names and not as the title.
    options.title = "R&D <run> \"7\" 'x'";
    const XmlDoc xml = parse_strict(svg::cycle_svg(known_cycle(), options));
    ASSERT_NE(xml.doc, nullptr) << xml.errors;
    const std::vector<xmlNode*> titles = with_class(xml.doc.get(), "title");
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(content(titles[0]), options.title);
}

TEST(CycleSvg, CurvesAreStepFunctionsOfTheDuties) {
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(d.name);
        const std::vector<cycle::Step> cycle = d.cycle();
        const XmlDoc xml = parse_strict(svg::cycle_svg(cycle));
        ASSERT_NE(xml.doc, nullptr) << xml.errors;
        // Positions are read through the drawn axes, not through margins copied from the drawing
        // code, so the layout may change without this test changing.
        const Scale time_s = scale_from_ticks(xml.doc.get(), "x-tick", "x1");
        const Scale duty = scale_from_ticks(xml.doc.get(), "y-tick", "y1");
        const double t0 = cycle.front().start_us;

        // Not const, because operator[] is used below. A channel missing from the picture gives an
        // empty list there, which the size check catches.
        std::map<std::string, std::vector<Point>> curves = curves_of(xml.doc.get());
        ASSERT_EQ(curves.size(), 3u);
        for (const cycle::Colour colour : cycle::colours) {
            SCOPED_TRACE(cycle::name(colour));
            const std::size_t c = cycle::index(colour);
            const std::vector<Point>& p = curves[std::string(cycle::name(colour))];
            // Point 2s is where step s starts and point 2s + 1 where it ends, 144 points for 72
            // steps. The assertion has to stop the test before the loop indexes a shorter list.
            ASSERT_EQ(p.size(), 2 * cycle.size()) << "a level segment per step";
            for (std::size_t s = 0; s < cycle.size(); ++s) {
                SCOPED_TRACE(testing::Message() << "step " << s);
                const Point& from = p[2 * s];
                const Point& to = p[2 * s + 1];
                EXPECT_EQ(from.y, to.y) << "the duty holds during the wait";
                // The looser bound, 4/260 or about 0.015, is for the pattern alone, where the
                // lines are moved apart on purpose.
                EXPECT_NEAR(duty.value(from.y), cycle[s].duty[c],
                            in_pattern(s) ? pattern_duty_tolerance : duty_tolerance);
                EXPECT_NEAR(time_s.value(from.x), (cycle[s].start_us - t0) / 1e6, time_tolerance_s);
                EXPECT_NEAR(time_s.value(to.x), (cycle[s].start_us + cycle[s].wait_us - t0) / 1e6,
                            time_tolerance_s);
            }
        }
    }
}

TEST(CycleSvg, StripShowsEachStepsMixedColourOverItsTime) {
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(d.name);
        const std::vector<cycle::Step> cycle = d.cycle();
        const XmlDoc xml = parse_strict(svg::cycle_svg(cycle));
        ASSERT_NE(xml.doc, nullptr) << xml.errors;
        const Scale time_s = scale_from_ticks(xml.doc.get(), "x-tick", "x1");
        const std::vector<xmlNode*> rects = with_class(xml.doc.get(), "led-step");
        ASSERT_EQ(rects.size(), cycle.size());
        for (std::size_t s = 0; s < cycle.size(); ++s) {
            SCOPED_TRACE(testing::Message() << "step " << s);
            // The rectangles carry no step number; position in the document is what ties each to
            // its step.
            const double x = number(rects[s], "x");
            const double t0 = cycle.front().start_us;
            EXPECT_NEAR(time_s.value(x), (cycle[s].start_us - t0) / 1e6, time_tolerance_s);
            EXPECT_NEAR(time_s.value(x + number(rects[s], "width")),
                        (cycle[s].start_us + cycle[s].wait_us - t0) / 1e6, time_tolerance_s);
            unsigned r = 0, g = 0, b = 0;
            ASSERT_EQ(std::sscanf(attr(rects[s], "fill").c_str(), "#%2x%2x%2x", &r, &g, &b), 3);
            // A component has 256 levels, so rounding may put it off by half a level. Red 12/62 is
            // 49.35 of 255, written as 49, which reads back 0.0014 low, within the 0.00196
            // allowed.
            EXPECT_NEAR(r / 255.0, cycle[s].duty[cycle::index(cycle::Colour::red)], 0.5 / 255);
            EXPECT_NEAR(g / 255.0, cycle[s].duty[cycle::index(cycle::Colour::green)], 0.5 / 255);
            EXPECT_NEAR(b / 255.0, cycle[s].duty[cycle::index(cycle::Colour::blue)], 0.5 / 255);
        }
    }
}

TEST(CycleSvg, MarksTheNinePatternSteps) {
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(d.name);
        const std::vector<cycle::Step> cycle = d.cycle();
        const XmlDoc xml = parse_strict(svg::cycle_svg(cycle));
        ASSERT_NE(xml.doc, nullptr) << xml.errors;
        const Scale time_s = scale_from_ticks(xml.doc.get(), "x-tick", "x1");
        const double t0 = cycle.front().start_us;
        // `from_start` is a share of the step: 0 its start, 0.5 its middle, 1 its end. In the
        // known cycle seconds(63, 0) is 6.3 and seconds(71, 1) is 10.8, the two ends of the band.
        auto seconds = [&](std::size_t s, double from_start) {
            return (cycle[s].start_us + from_start * cycle[s].wait_us - t0) / 1e6;
        };

        const std::vector<xmlNode*> band = with_class(xml.doc.get(), "pattern-band");
        ASSERT_EQ(band.size(), 1u);
        const double left = number(band[0], "x");
        EXPECT_NEAR(time_s.value(left), seconds(63, 0), time_tolerance_s);
        EXPECT_NEAR(time_s.value(left + number(band[0], "width")), seconds(71, 1),
                    time_tolerance_s);

        const std::vector<xmlNode*> labels = with_class(xml.doc.get(), "pattern-label");
        ASSERT_EQ(labels.size(), 9u);
        for (std::size_t i = 0; i < labels.size(); ++i) {
            EXPECT_EQ(content(labels[i]), std::to_string(i));
            // Each label sits at the middle of its step: in the known cycle the first is at 6.3 +
            // 0.25 = 6.55 s.
            EXPECT_NEAR(time_s.value(number(labels[i], "x")), seconds(63 + i, 0.5),
                        time_tolerance_s);
        }
    }
}

TEST(CycleSvg, ARunThatDepartsIsDrawnAsItIsFromTheDeparture) {
    // Eight pattern steps: the 72nd step drawn is already the next sweep's first.
    std::vector<cycle::Step> steps = known_cycle();
    // The sweep's opening duties and its short wait, where the pattern would have all three off
    // for half a second.
    steps[71].duty = {1, 0.25, 0.25};
    steps[71].wait_us = 100'000;
    svg::Options options;
    // The index, from 0, of the first step that no longer follows the cycle. Steps 63 to 70 stay
    // pattern steps and keep the labels 0 to 7.
    options.departed_at = 71;
    const XmlDoc xml = parse_strict(svg::cycle_svg(steps, options));
    ASSERT_NE(xml.doc, nullptr) << xml.errors;
    const std::vector<xmlNode*> labels = with_class(xml.doc.get(), "pattern-label");
    ASSERT_EQ(labels.size(), 8u) << "no ninth test-pattern step";
    EXPECT_EQ(content(labels.back()), "7");
    const std::vector<xmlNode*> seen = with_class(xml.doc.get(), "as-seen-band");
    ASSERT_EQ(seen.size(), 1u);
    const Scale time_s = scale_from_ticks(xml.doc.get(), "x-tick", "x1");
    // No start is subtracted because known_cycle begins at 0; step 71 starts at 6.3 + 8 * 0.5 =
    // 10.3 s.
    EXPECT_NEAR(time_s.value(number(seen[0], "x")), steps[71].start_us / 1e6, time_tolerance_s);
    EXPECT_TRUE(
        with_class(parse_strict(svg::cycle_svg(known_cycle())).doc.get(), "as-seen-band").empty())
        << "a run that follows the cycle has none";
    const std::vector<xmlNode*> note = with_class(xml.doc.get(), "as-seen-note");
    ASSERT_EQ(note.size(), 1u);
    EXPECT_TRUE(halcyra::test::says(content(note[0]), "From step 71 on")) << content(note[0]);
    // y grows downwards, so a smaller y than the height keeps the note above the page's lower
    // edge.
    EXPECT_LT(number(note[0], "y"), number(xmlDocGetRootElement(xml.doc.get()), "height"));
}

TEST(CycleSvg, BandLabelsStayOnThePageApartFromEachOther) {
    // Departures early and late: the bands above which the labels sit are wide or narrow.
    for (const std::size_t departure :
         {std::size_t{72}, std::size_t{71}, std::size_t{64}, std::size_t{30}}) {
        SCOPED_TRACE(testing::Message() << "departs at " << departure);
        svg::Options options;
        // 72 is one past the last step and stands for a run without a departure. 71 departs for a
        // single step, 64 leaves one pattern step before it and 30 falls within the sweep, before
        // any pattern step.
        if (departure < 72) {
            options.departed_at = departure;
        }
        const XmlDoc xml = parse_strict(svg::cycle_svg(known_cycle(), options));
        ASSERT_NE(xml.doc, nullptr) << xml.errors;
        const double page = number(xmlDocGetRootElement(xml.doc.get()), "width");
        // At least half an em (6 units) a character: no font draws them narrower.
        std::vector<std::pair<double, double>> extents;
        for (xmlNode* label : with_class(xml.doc.get(), "band-label")) {
            // The label's x is taken as its middle, so half the estimated width lies on each side:
            // 20 characters count as 120 units, 60 to the left and 60 to the right.
            const double half = 6.0 * static_cast<double>(content(label).size()) / 2;
            const double middle = number(label, "x");
            EXPECT_GE(middle - half, 0) << content(label);
            EXPECT_LE(middle + half, page) << content(label);
            extents.emplace_back(middle - half, middle + half);
        }
        EXPECT_GE(extents.size(), 1u);
        // Once they are sorted by left edge, comparing neighbours is enough: if each ends before
        // the next begins, no two overlap.
        std::sort(extents.begin(), extents.end());
        for (std::size_t i = 1; i < extents.size(); ++i) {
            EXPECT_LE(extents[i - 1].second, extents[i].first)
                << "labels " << i - 1 << " and " << i;
        }
    }
}

TEST(CycleSvg, DrawsThePatternsChannelsApartAndTheRestWhereTheirDutiesAre) {
    const char* const names[] = {"red", "green", "blue"};
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(d.name);
        const XmlDoc xml = parse_strict(svg::cycle_svg(d.cycle()));
        ASSERT_NE(xml.doc, nullptr) << xml.errors;
        double stroke = 0;
        for (xmlNode* n : with_class(xml.doc.get(), "duty")) {
            // The widest of the three lines sets the distance, since two lines whose middles are
            // at least that far apart do not cover each other.
            stroke = std::max(stroke, number(n, "stroke-width"));
        }
        ASSERT_GT(stroke, 0);
        std::map<std::string, std::vector<Point>> curves = curves_of(xml.doc.get());
        for (std::size_t s = 63; s < 72; ++s) {
            for (int a = 0; a < 3; ++a) {
                for (int b = a + 1; b < 3; ++b) {
                    // The start point stands for the whole step, as the curve is level until its
                    // end. In step i = 0 all three duties are 0, so lines drawn at their plain
                    // duties would coincide here.
                    EXPECT_GE(std::abs(curves[names[a]][2 * s].y - curves[names[b]][2 * s].y),
                              stroke)
                        << "test-pattern step i = " << s - 63 << ": " << names[a] << " and "
                        << names[b] << " lie on each other";
                }
            }
        }
    }

    // From a departure on, the steps are drawn as they are: where their duties are.
    svg::Options options;
    // Steps 70 and 71 are pattern steps by their index, so this shows that the departure, not the
    // index, decides how they are drawn.
    options.departed_at = 70;
    const std::vector<cycle::Step> steps = known_cycle();
    const XmlDoc xml = parse_strict(svg::cycle_svg(steps, options));
    ASSERT_NE(xml.doc, nullptr) << xml.errors;
    const Scale duty = scale_from_ticks(xml.doc.get(), "y-tick", "y1");
    std::map<std::string, std::vector<Point>> curves = curves_of(xml.doc.get());
    for (const cycle::Colour colour : cycle::colours) {
        // Step 69 is the last before the departure and may still be moved by up to 4 units; 70 and
        // 71 must be within the tight tolerance.
        for (const std::size_t s : {std::size_t{69}, std::size_t{70}, std::size_t{71}}) {
            EXPECT_NEAR(duty.value(curves[std::string(cycle::name(colour))][2 * s].y),
                        steps[s].duty[cycle::index(colour)],
                        s < 70 ? pattern_duty_tolerance : duty_tolerance)
                << cycle::name(colour) << " step " << s;
        }
    }
}

TEST(CycleSvg, OutlinesEveryStepOfTheStripSoThatALightOneShowsOnThePage) {
    const XmlDoc xml = parse_strict(svg::cycle_svg(known_cycle()));
    ASSERT_NE(xml.doc, nullptr) << xml.errors;
    // The first rectangle directly under the root is the background: SVG paints in document order,
    // so what follows lies on top of it.
    xmlNode* page = child(xmlDocGetRootElement(xml.doc.get()), "rect");
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(attr(page, "fill"), "#ffffff");
    const std::vector<xmlNode*> rects = with_class(xml.doc.get(), "led-step");
    ASSERT_EQ(rects.size(), 72u);
    // White on a white page: only its outline can show this step.
    EXPECT_EQ(attr(rects[70], "fill"), "#ffffff") << "test-pattern step i = 7: all on, white";
    for (std::size_t s = 0; s < rects.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "step " << s << ", " << attr(rects[s], "fill"));
        const std::string stroke = attr(rects[s], "stroke");
        ASSERT_FALSE(stroke.empty() || stroke == "none");
        EXPECT_GT(number(rects[s], "stroke-width"), 0);
        // For a grey the limit falls between 165, which gives 0.647, and 166, which gives 0.651.
        EXPECT_LE(luminance(stroke), 0.65) << stroke << " is too light to show on white";
        // For a step that is all off the fill's luminance is 0, so its outline has to be black as
        // well.
        EXPECT_LE(luminance(stroke), luminance(attr(rects[s], "fill")))
            << "an outline no lighter than its step";
    }
}

TEST(CycleSvg, TooltipsNameTheStepsAsTheApplicationNumbersThem) {
    // Returns copies of the texts, because the nodes go with the document at the end of the call.
    auto tooltips = [](const std::vector<cycle::Step>& steps, const svg::Options& options) {
        const XmlDoc xml = parse_strict(svg::cycle_svg(steps, options));
        std::vector<std::string> tips;
        for (xmlNode* rect : with_class(xml.doc.get(), "led-step")) {
            xmlNode* title = child(rect, "title");
            // A missing tooltip is kept as an empty string, so that tips[s] still belongs to step
            // s.
            tips.push_back(title != nullptr ? content(title) : "");
        }
        return tips;
    };
    struct Case {
        std::size_t step;
        const char* text;
    };
    // Both ends of the sweep and of the pattern, and one step inside each. The times add up from
    // the waits: step 12 starts at 12 * 0.1 = 1.2 s, step 70 at 6.3 + 7 * 0.5 = 9.8 s.
    const Case cases[] = {
        {0, "cycle 1, sweep step k = 0, at 0.000 s for 0.100 s: "
            "red 0.00000, green 1.00000, blue 0.00000"},
        {12, "cycle 1, sweep step k = 12, at 1.200 s for 0.100 s: "
             "red 0.19355, green 0.80645, blue 0.00000"},
        {62, "cycle 1, sweep step k = 62, at 6.200 s for 0.100 s: "
             "red 1.00000, green 0.00000, blue 1.00000"},
        {63, "cycle 1, test-pattern step i = 0, at 6.300 s for 0.500 s: "
             "red 0.00000, green 0.00000, blue 0.00000"},
        {70, "cycle 1, test-pattern step i = 7, at 9.800 s for 0.500 s: "
             "red 1.00000, green 1.00000, blue 1.00000"},
        {71, "cycle 1, test-pattern step i = 8, at 10.300 s for 0.500 s: "
             "red 0.00000, green 0.00000, blue 0.00000"},
    };
    const std::vector<std::string> tips = tooltips(known_cycle(), {});
    ASSERT_EQ(tips.size(), 72u);
    for (const Case& c : cases) {
        EXPECT_EQ(tips[c.step], c.text);
    }

    std::vector<cycle::Step> steps = known_cycle();
    steps[71].duty = {1, 0.25, 0.25};
    steps[71].wait_us = 100'000;
    svg::Options options;
    options.departed_at = 71;
    const std::vector<std::string> departed = tooltips(steps, options);
    ASSERT_EQ(departed.size(), 72u);
    // The departure must not change the text of the step before it; from step 71 on there is no
    // cycle or pattern number, only the step's index.
    EXPECT_EQ(departed[70], tips[70]);
    EXPECT_EQ(departed[71], "step 71 as seen, at 10.300 s for 0.100 s: "
                            "red 1.00000, green 0.25000, blue 0.25000");
}

TEST(CycleSvg, LegendSwatchShowsTheStripsOwnColours) {
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(d.name);
        const std::vector<cycle::Step> cycle = d.cycle();
        const XmlDoc xml = parse_strict(svg::cycle_svg(cycle));
        ASSERT_NE(xml.doc, nullptr) << xml.errors;
        const std::vector<xmlNode*> swatch = with_class(xml.doc.get(), "legend-led");
        ASSERT_EQ(swatch.size(), 1u);
        const std::string fill = attr(swatch[0], "fill");
        ASSERT_TRUE(fill.starts_with("url(#") && fill.ends_with(")")) << fill;
        // "url(#" takes five characters and ")" one, so the id is six shorter than the fill:
        // "url(#led)" has nine, and substr(5, 3) gives "led".
        xmlNode* gradient = with_id(xml.doc.get(), fill.substr(5, fill.size() - 6));
        ASSERT_NE(gradient, nullptr) << fill;
        ASSERT_TRUE(named(gradient, "linearGradient"));

        struct Stop {
            double offset;
            std::string colour;
        };
        std::vector<Stop> stops;
        for (xmlNode* n = gradient->children; n != nullptr; n = n->next) {
            // Skips the white space between the tags, which libxml2 keeps as nodes of its own.
            if (named(n, "stop")) {
                stops.push_back({number(n, "offset"), attr(n, "stop-color")});
            }
        }
        ASSERT_GE(stops.size(), 2u);
        EXPECT_NEAR(stops.front().offset, 0, 1e-3);
        EXPECT_NEAR(stops.back().offset, 1, 1e-3);
        for (std::size_t i = 1; i < stops.size(); ++i) {
            // Equal offsets are allowed: two stops at one place make a hard change of colour. The
            // search below needs this order.
            EXPECT_LE(stops[i - 1].offset, stops[i].offset);
        }
        // Across the swatch, the colour of each step of the strip, for the share of the cycle
        // it takes there.
        const std::vector<xmlNode*> rects = with_class(xml.doc.get(), "led-step");
        ASSERT_EQ(rects.size(), cycle.size());
        const double t0 = cycle.front().start_us;
        const double span = cycle.back().start_us + cycle.back().wait_us - t0;
        for (std::size_t s = 0; s < cycle.size(); ++s) {
            // The step's middle as a share of the cycle, to compare with the offsets: step 70 of
            // the known cycle gives (9.8 + 0.25) / 10.8, about 0.931. The middle stays clear of
            // the edges, where rounding could pick a neighbour.
            const double middle = (cycle[s].start_us + cycle[s].wait_us / 2 - t0) / span;
            const auto after = std::find_if(stops.begin(), stops.end(),
                                            [&](const Stop& stop) { return stop.offset > middle; });
            // Both ends are ruled out first, since std::prev of begin() and a read of end() are
            // undefined.
            ASSERT_TRUE(after != stops.begin() && after != stops.end()) << s;
            // With the same colour at the stops on either side of the middle, the gradient is flat
            // there and shows exactly the strip's colour.
            EXPECT_EQ(std::prev(after)->colour, attr(rects[s], "fill")) << "step " << s;
            EXPECT_EQ(after->colour, attr(rects[s], "fill")) << "step " << s;
        }
    }
}

TEST(CycleSvg, TimeAxisTicksCoverTheCycle) {
    // This cycle starts at about 10.8 s and lasts about as long, so labels in absolute time would
    // not begin at 0, and 10 is the last whole second inside it.
    const XmlDoc xml = parse_strict(svg::cycle_svg(generated_cycle()));
    ASSERT_NE(xml.doc, nullptr) << xml.errors;
    std::vector<std::string> labels;
    for (xmlNode* tick : with_class(xml.doc.get(), "x-tick")) {
        labels.push_back(content(child(tick, "text")));
    }
    const std::vector<std::string> seconds = {"0", "1", "2", "3", "4", "5",
                                              "6", "7", "8", "9", "10"};
    EXPECT_EQ(labels, seconds) << "relative to the cycle's start, one a second";
}

TEST(CycleSvg, OutputDependsOnlyOnTheSteps) {
    // Two separate calls must agree to the byte, so nothing such as the time of day, a random id
    // or a count of earlier calls may get into the picture.
    EXPECT_EQ(svg::cycle_svg(generated_cycle()), svg::cycle_svg(generated_cycle()));
    std::vector<cycle::Step> other = known_cycle();
    // A hundredth of the duty range is 2.6 of the 260 units, far more than the three decimals of a
    // coordinate can hide.
    other[5].duty[cycle::index(cycle::Colour::green)] += 0.01;
    EXPECT_NE(svg::cycle_svg(other), svg::cycle_svg(known_cycle()));
}

TEST(CycleSvg, RefusesWhatCannotBeDrawn) {
    EXPECT_THROW(svg::cycle_svg({}), std::invalid_argument);
    // One step with a wait of 0: the cycle has no length to spread over the time axis.
    EXPECT_THROW(svg::cycle_svg({{5, 0, {1, 1, 1}}}), std::invalid_argument);
    const std::filesystem::path dir = testing::TempDir();
    // write_cycle_file reports a failure as a text and success as an empty one, where cycle_svg
    // throws. The next line checks that a refused cycle leaves no file behind.
    EXPECT_NE(svg::write_cycle_file((dir / "halcyra-empty.svg").string(), {}), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "halcyra-empty.svg"));
    EXPECT_NE(svg::write_cycle_file((dir / "no-such-folder" / "cycle.svg").string(), known_cycle()),
              "");
    const std::string path = (dir / "halcyra-cycle.svg").string();
    // Asserted, since there is nothing to compare below unless the file was written.
    ASSERT_EQ(svg::write_cycle_file(path, known_cycle()), "");
    std::ifstream in(path, std::ios::binary);
    // The empty braces make the end-of-stream iterator, so this takes the whole file, opened as
    // binary so that the bytes compare as they were written.
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(written, svg::cycle_svg(known_cycle()));
    std::filesystem::remove(path);
}

} // namespace
