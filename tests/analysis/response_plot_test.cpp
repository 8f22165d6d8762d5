// The plot file: a real PNG or SVG of the requested size, and its options.
#include "tools/analysis/response_plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <regex>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using quenvale::analysis::ChannelSignal;
using quenvale::analysis::parsePlotSize;
using quenvale::analysis::PlotFormat;
using quenvale::analysis::plotFormatOf;
using quenvale::analysis::PlotSize;
using quenvale::analysis::ResponseDescription;
using quenvale::analysis::writeResponsePlot;

constexpr double kRate = 48000.0;

// The fonts' caches emptied once every plot is drawn, as the renderer does
// before it ends, so that the leak checker of the sanitizer build finds
// nothing left.
class PlotFontsReleased : public testing::Environment {
public:
    void TearDown() override { quenvale::analysis::releasePlotFonts(); }
};
// Initialising this variable registers the environment before main runs the tests. GoogleTest
// takes ownership of the object, so nothing here may delete it.
testing::Environment* const kPlotFontsReleased =
    testing::AddGlobalTestEnvironment(new PlotFontsReleased);

// Gives a test its own directory and two channels of decaying noise. Tests draw them with plot(),
// or pass their own channels and description to plotInto(), then read the file back with
// contents().
class ResponsePlot : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        // Tests within one process reuse the name one after the other, as TearDown() removes the
        // directory in between.
        directory = fs::temp_directory_path() / ("quenvale-plot-" + std::to_string(::getpid()));
        fs::create_directories(directory);
        // A fixed seed makes the noise repeat from run to run. Both channels draw from the one
        // generator, so right continues the sequence where left stopped and the two differ.
        std::mt19937 random(3);
        std::normal_distribution<double> noise(0.0, 0.2);
        for (std::vector<double>* channel : {&left, &right}) {
            channel->assign(static_cast<size_t>(1.5 * kRate), 0.0);
            // The first 2400 samples, 0.05 s, stay silent. The decay of 60 dB per second is
            // counted from sample 0, so the noise enters 3 dB down and is about 90 dB down at the
            // end, 1.5 s.
            for (size_t i = 2400; i < channel->size(); ++i) {
                (*channel)[i] =
                    noise(random) * std::pow(10.0, -3.0 * static_cast<double>(i) / kRate);
            }
        }
    }
    // GoogleTest calls this after a failed ASSERT too, so a failing test leaves no plots behind.
    void TearDown() override { fs::remove_all(directory); }

    // The plot in the format its name asks for, into that file.
    bool plot(const fs::path& path, PlotSize size, std::string& error) const {
        const ChannelSignal channels[] = {{"left", left}, {"right", right}};
        return plotInto(path, channels, description, size, error);
    }

    static bool plotInto(const fs::path& path, std::span<const ChannelSignal> channels,
                         const ResponseDescription& description, PlotSize size,
                         std::string& error) {
        std::ofstream file(path, std::ios::binary);
        // The format is dereferenced unchecked: the path has to end in .png or .svg, in either
        // case.
        const auto failure = writeResponsePlot(
            *plotFormatOf(path.string()),
            [&file](std::span<const unsigned char> bytes) {
                file.write(reinterpret_cast<const char*>(bytes.data()),
                           static_cast<std::streamsize>(bytes.size()));
                // The stream's state is the writer's answer. A file that could not be opened is
                // reported here as well, because its failure flag stays set through the write.
                return static_cast<bool>(file);
            },
            channels, kRate, description, size);
        // Success empties the string, so a message from an earlier call does not linger.
        error = failure.value_or("");
        return !failure;
    }

    // The tests search the drawn text for this title and these settings, so a change here has to
    // be made there too.
    const ResponseDescription description{
        "Quenvale impulse response", {{"Regen", 0.5}, {"Derez", 0.25}}, "48000 Hz, 64-bit"};

    static std::string contents(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    fs::path directory;
    std::vector<double> left, right;
};

// Reads four bytes, most significant first: 00 00 02 80 gives 0x280, which is 640. The caller
// makes sure that at + 4 lies within the string.
uint32_t bigEndian32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed,
        // and would overwrite the higher bytes.
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

TEST_F(ResponsePlot, PngHasTheSignatureAndTheRequestedSizeInItsHeader) {
    for (const PlotSize size : {PlotSize{}, PlotSize{640, 480}, PlotSize{321, 1000}}) {
        const fs::path path = directory / "plot.png";
        std::string error;
        ASSERT_TRUE(plot(path, size, error)) << error;
        const std::string png = contents(path);
        // 33 bytes are the signature (8) and the whole IHDR chunk: length (4), type (4), data (13)
        // and checksum (4). The fixed offsets below rely on this.
        ASSERT_GT(png.size(), 33u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(bigEndian32(png, 8), 13u);
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(bigEndian32(png, 16), static_cast<uint32_t>(size.width));
        EXPECT_EQ(bigEndian32(png, 20), static_cast<uint32_t>(size.height));
        // The closing chunk has no data, only length, type and checksum of 4 bytes each, so its
        // type starts 8 bytes before the end. Finding it there shows that the file was finished.
        EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
    }
}

TEST_F(ResponsePlot, SvgHasTheRequestedSizeInPixelsAndIsComplete) {
    const fs::path path = directory / "plot.SVG";
    std::string error;
    ASSERT_TRUE(plot(path, {800, 600}, error)) << error;
    const std::string svg = contents(path);
    // The match holds iterators into svg, which therefore has to outlive it unchanged.
    std::smatch root;
    ASSERT_TRUE(std::regex_search(svg, root, std::regex("<svg[^>]*>")));
    EXPECT_NE(root.str().find("width=\"800px\""), std::string::npos) << root.str();
    EXPECT_NE(root.str().find("height=\"600px\""), std::string::npos) << root.str();
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_NE(svg.find("<image"), std::string::npos); // the spectrogram
}

// Edges and font size in the picture's units. y grows downwards, so top is the smaller number.
struct SvgText {
    double left, right, top, bottom, size;
    std::string text;
};

// The <text> elements of a plot, with the box each takes (its length as
// drawn, placed by its anchor).
std::vector<SvgText> textsOf(const std::string& svg) {
    // Expects the attributes in this order; an element written otherwise is skipped without
    // notice. The groups are x, y, font size, anchor, length and words, and the words keep any XML
    // escapes.
    const std::regex element("<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]* font-size=\"([0-9.]+)\""
                             "[^>]* text-anchor=\"(start|middle|end)\" textLength=\"([0-9.]+)\""
                             "[^>]*>([^<]*)</text>");
    std::vector<SvgText> texts;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        const double x = std::stod(m[1]);
        const double y = std::stod(m[2]);
        const double size = std::stod(m[3]);
        const double length = std::stod(m[5]);
        // With x = 100 and a length of 40, start spans 100 to 140, middle 80 to 120 and end 60 to
        // 100.
        const double left = m[4] == "start" ? x : m[4] == "middle" ? x - length / 2.0 : x - length;
        // y is the baseline. The box allows a full font size above it and 0.3 below: size 10 at y
        // = 50 spans 40 to 53.
        texts.push_back({left, left + length, y - size, y + 0.3 * size, size, m[6]});
    }
    return texts;
}

bool hasText(const std::vector<SvgText>& texts, const std::string& wanted) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const SvgText& t) { return t.text.find(wanted) != std::string::npos; });
}

TEST_F(ResponsePlot, SvgWordsAreTextThatFitsThePictureAtEverySize) {
    for (const PlotSize size :
         {PlotSize{1200, 900}, PlotSize{320, 320}, PlotSize{2000, 320}, PlotSize{320, 2000}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        const fs::path path = directory / "plot.svg";
        std::string error;
        ASSERT_TRUE(plot(path, size, error)) << error;
        const std::string svg = contents(path);
        EXPECT_EQ(svg.find("glyph"), std::string::npos) << "text drawn as outlines";
        const std::vector<SvgText> texts = textsOf(svg);
        // Fatal, because the checks of the boxes below would pass on an empty list.
        ASSERT_GT(texts.size(), 30u);
        for (const char* wanted : {"Quenvale impulse response", "Regen 0.5", "left: T30 ",
                                   "Envelope", "Energy decay", "Spectrogram", "dB"}) {
            EXPECT_TRUE(hasText(texts, wanted)) << wanted;
        }
        for (const SvgText& text : texts) {
            EXPECT_GE(text.left, 0.0) << text.text;
            EXPECT_LE(text.right, size.width + 0.01) << text.text;
            EXPECT_GE(text.top, 0.0) << text.text;
            EXPECT_LE(text.bottom, size.height + 0.01) << text.text;
            EXPECT_GE(text.size, 4.4) << text.text;
        }
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const SvgText& t) {
            return std::regex_match(t.text, std::regex("[0-9]+k"));
        })) << "a frequency label";
        // The spectrogram's colour scale: its unit and levels beside it.
        const auto scale = std::count_if(texts.begin(), texts.end(), [&](const SvgText& t) {
            // Only whole negative numbers in the rightmost tenth count: at a width of 1200, those
            // starting beyond 1080.
            return t.left > 0.9 * size.width && std::regex_match(t.text, std::regex("-[0-9]+"));
        });
        EXPECT_GE(scale, 2);
    }
}

TEST_F(ResponsePlot, SvgTextKeepsItsRunsOfSpacesAndTheTopLevelIsNotMinusZero) {
    const fs::path path = directory / "plot.svg";
    std::string error;
    ASSERT_TRUE(plot(path, {}, error)) << error;
    const std::string svg = contents(path);
    const std::vector<SvgText> texts = textsOf(svg);
    // The header's settings are set apart by runs of spaces, which SVG
    // collapses unless the text says to keep them.
    EXPECT_TRUE(hasText(texts, "Regen 0.5   Derez 0.25"));
    const std::regex kept("<text [^>]*xml:space=\"preserve\"[^>]*>");
    // Equal counts mean that the texts found by textsOf() are matched in number by elements that
    // preserve their spaces.
    EXPECT_EQ(
        std::distance(std::sregex_iterator(svg.begin(), svg.end(), kept), std::sregex_iterator()),
        static_cast<std::ptrdiff_t>(texts.size()));
    // The response peaks a few dB below full scale: its axis starts at 0 dB.
    EXPECT_TRUE(
        std::any_of(texts.begin(), texts.end(), [](const SvgText& t) { return t.text == "0 dB"; }));
    // The trailing space matters: "-0 dB" is caught, while "-10 dB" and "-0.5 dB" are not.
    EXPECT_FALSE(hasText(texts, "-0 "));
}

TEST_F(ResponsePlot, AnEmptyResponseDrawsEmptyPanelsOnAOneSecondAxis) {
    const fs::path path = directory / "empty.svg";
    const ChannelSignal channels[] = {{"left", {}}, {"right", {}}};
    std::string error;
    ASSERT_TRUE(plotInto(path, channels, {"Empty", {}, ""}, {640, 480}, error)) << error;
    const std::vector<SvgText> texts = textsOf(contents(path));
    // Three for two channels: the notice stands once in a panel, not once per channel.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const SvgText& t) { return t.text == "no audio"; }),
              3);
    EXPECT_TRUE(hasText(texts, "1 s"));
    EXPECT_TRUE(hasText(texts, "T30 n/a"));
    for (const SvgText& text : texts) {
        // Silence has no finite level in dB and tiny steps print with an exponent, so either could
        // leak into a label as "inf" or "1e-05".
        EXPECT_EQ(text.text.find("e-0"), std::string::npos) << text.text;
        EXPECT_EQ(text.text.find("inf"), std::string::npos) << text.text;
    }
}

TEST(PlotFormat, ComesFromTheExtensionInAnyCase) {
    // The last extension of the file name decides, not one in a directory. A bare ".svg" counts,
    // although std::filesystem sees no extension in it.
    const std::pair<const char*, std::optional<PlotFormat>> cases[] = {
        {"a.png", PlotFormat::png},  {"A.PNG", PlotFormat::png}, {"dir.svg/a.Svg", PlotFormat::svg},
        {".svg", PlotFormat::svg},   {"a.jpg", std::nullopt},    {"png", std::nullopt},
        {"a.png.txt", std::nullopt},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(plotFormatOf(path), expected) << path;
    }
}

TEST_F(ResponsePlot, AWriterThatFailsIsReportedWithItsReasonInEitherFormat) {
    const ChannelSignal channels[] = {{"left", left}, {"right", right}};
    for (const PlotFormat format : {PlotFormat::png, PlotFormat::svg}) {
        size_t calls = 0;
        const auto failure = writeResponsePlot(format,
                                               [&calls](std::span<const unsigned char>) {
                                                   ++calls;
                                                   // Stands in for a full disk. The reason expected
                                                   // below is this errno's text, so errno has to
                                                   // survive from the writer's return until the message
                                                   // is made.
                                                   errno = ENOSPC;
                                                   return false;
                                               },
                                               channels, kRate, description, {400, 400});
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(*failure, std::strerror(ENOSPC));
        // Shows that the failure came from the writer and not from a step before it.
        EXPECT_GE(calls, 1u);
    }
}

TEST(PlotSize, ParsesWidthByHeightWithinLimits) {
    // Both limits, 320 and 8192, are themselves accepted; 319 and 8193 are refused, as are signs,
    // spaces and trailing text.
    const std::pair<const char*, std::optional<std::pair<int, int>>> cases[] = {
        {"1200x900", std::pair{1200, 900}},
        {"320x8192", std::pair{320, 8192}},
        {"319x400", std::nullopt},
        {"400x8193", std::nullopt},
        {"1200", std::nullopt},
        {"1200x", std::nullopt},
        {"x900", std::nullopt},
        {"1200x900x2", std::nullopt},
        {"-400x400", std::nullopt},
        {"400 x400", std::nullopt},
        {"0x0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const std::optional<PlotSize> size = parsePlotSize(text);
        // Fatal on a mismatch, so that expected surely holds a value wherever size does below.
        ASSERT_EQ(size.has_value(), expected.has_value()) << text;
        if (size) {
            EXPECT_EQ(size->width, expected->first) << text;
            EXPECT_EQ(size->height, expected->second) << text;
        }
    }
}

} // namespace
