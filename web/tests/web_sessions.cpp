// Writes, for each session of web/tests/sessions.json, the test signal and
// what the native portable kernel makes of it, as raw little-endian floats
// (the left channel's frames, then the right's): NAME.input.f32 and
// NAME.expected.f32; and manifest.json with each session's frames and dither
// seeds, the display texts of the table's values and the values its typed
// texts read as. The web tests render the same sessions and read the same
// texts through the package and compare the bits.
//
//   quenvale_web_sessions SESSIONS.json OUTPUT_DIR

#include "engine/dither_seeds.h"
#include "engine/reverb_engine.h"
#include "product/display_text.h"
#include "product/parameters.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;
using quenvale::product::ParameterValues;

constexpr int32_t kQuantum = 128;

struct Stereo {
    std::vector<float> left, right;
};

// Noise, a click, two saws, subnormal and tiny floats, then silence for the
// tail: every input path of the engine (the guard included).
Stereo testSignal(int32_t frames, int rate) {
    Stereo signal{std::vector<float>(static_cast<size_t>(frames)),
                  std::vector<float>(static_cast<size_t>(frames))};
    uint32_t noise = 22222;
    for (int32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        float l = 0.0f;
        float r = 0.0f;
        if (t < 0.25) {
            noise = noise * 1664525u + 1013904223u;
            l = static_cast<float>(noise >> 8) / 16777216.0f - 0.5f;
            r = -0.7f * l;
        } else if (i == rate / 2) {
            l = 1.0f;
            r = -0.5f;
        } else if (t >= 0.6 && t < 0.9) {
            l = static_cast<float>(0.4 * (std::fmod(t * 220.0, 1.0) - 0.5));
            r = static_cast<float>(0.3 * (std::fmod(t * 331.0, 1.0) - 0.5));
        } else if (t >= 0.9 && t < 1.0) {
            l = (i % 2 == 0 ? 1.0e-40f : -3.0e-39f);
            r = 1.0e-30f;
        }
        signal.left[static_cast<size_t>(i)] = l;
        signal.right[static_cast<size_t>(i)] = r;
    }
    return signal;
}

std::optional<ParameterValues> withKnobs(ParameterValues values, const Json& knobs) {
    for (const auto& [symbol, value] : knobs.items()) {
        bool known = false;
        for (size_t i = 0; i < quenvale::product::kParameterCount; ++i) {
            if (symbol == quenvale::product::kParameters[i].symbol) {
                values[i] = value.get<float>();
                known = true;
            }
        }
        if (!known) {
            std::cerr << "quenvale_web_sessions: no parameter '" << symbol << "'\n";
            return std::nullopt;
        }
    }
    return values;
}

bool writeFloats(const std::filesystem::path& path, const Stereo& signal) {
    std::ofstream file(path, std::ios::binary);
    for (const auto* channel : {&signal.left, &signal.right}) {
        file.write(reinterpret_cast<const char*>(channel->data()),
                   static_cast<std::streamsize>(channel->size() * sizeof(float)));
    }
    return static_cast<bool>(file);
}

std::optional<Json> render(const Json& session, const std::filesystem::path& out) {
    const auto name = session.at("name").get<std::string>();
    const int rate = session.at("rate").get<int>();
    const auto frames = session.at("frames").get<int32_t>();
    std::srand(session.at("randSeed").get<unsigned>());
    const quenvale::DitherSeeds seeds = quenvale::drawDitherSeeds();
    auto values =
        withKnobs(quenvale::product::defaultValues(), session.value("parameters", Json::object()));
    if (!values) {
        return std::nullopt;
    }
    const Stereo input = testSignal(frames, rate);
    Stereo output{std::vector<float>(input.left.size()), std::vector<float>(input.right.size())};
    auto engine = std::make_unique<quenvale::ReverbEngine>(seeds, quenvale::SimdVariant::portable);
    const Json changes = session.value("changes", Json::array());
    for (int32_t start = 0; start < frames; start += kQuantum) {
        for (const Json& change : changes) {
            if (change.at("frame").get<int32_t>() == start) {
                values = withKnobs(*values, change.at("parameters"));
                if (!values) {
                    return std::nullopt;
                }
            }
        }
        const int32_t count = std::min(kQuantum, frames - start);
        const float* inputs[2] = {input.left.data() + start, input.right.data() + start};
        float* outputs[2] = {output.left.data() + start, output.right.data() + start};
        engine->process(inputs, outputs, count, quenvale::product::reverbParameters(*values),
                        static_cast<float>(rate));
    }
    if (!writeFloats(out / (name + ".input.f32"), input) ||
        !writeFloats(out / (name + ".expected.f32"), output)) {
        std::cerr << "quenvale_web_sessions: cannot write the files of " << name << " in " << out
                  << "\n";
        return std::nullopt;
    }
    return Json{{"name", name}, {"frames", frames}, {"seeds", {seeds.left, seeds.right}}};
}

// The display texts of the values (given as float bits) and the float bits
// (null for nothing) of the typed texts.
Json texts(const Json& table) {
    Json shown = Json::array();
    for (const Json& bits : table.at("values")) {
        const auto value = std::bit_cast<float>(bits.get<uint32_t>());
        shown.push_back(
            {{"bits", bits}, {"text", quenvale::product::displayText(0, value).data()}});
    }
    Json read = Json::array();
    for (const Json& text : table.at("typed")) {
        const auto value = quenvale::product::parseDisplayText(text.get<std::string>());
        read.push_back({{"text", text},
                        {"bits", value ? Json(std::bit_cast<uint32_t>(*value)) : Json(nullptr)}});
    }
    return {{"displayTexts", shown}, {"parsed", read}};
}

int writeSessions(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quenvale_web_sessions SESSIONS.json OUTPUT_DIR\n";
        return 2;
    }
    std::ifstream file(argv[1]);
    const Json table = Json::parse(file, nullptr, false);
    if (table.is_discarded() || !table.contains("sessions")) {
        std::cerr << "quenvale_web_sessions: " << argv[1] << " is not a session table\n";
        return 1;
    }
    const std::filesystem::path out = argv[2];
    std::filesystem::create_directories(out);
    Json manifest = texts(table.at("texts"));
    manifest["sessions"] = Json::array();
    for (const Json& session : table.at("sessions")) {
        auto rendered = render(session, out);
        if (!rendered) {
            return 1;
        }
        manifest["sessions"].push_back(*rendered);
    }
    std::ofstream(out / "manifest.json") << manifest.dump(2) << "\n";
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A session without a field it needs, or a folder that cannot be made.
    try {
        return writeSessions(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "quenvale_web_sessions: " << error.what() << "\n";
        return 1;
    }
}
