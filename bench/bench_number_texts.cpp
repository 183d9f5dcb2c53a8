// The number texts of a result line and of the settings: the elevation's fixed-point text with
// two decimals (target: at least 5 million a second), the general text of a coordinate with 15
// digits, and the number text of a height or a text cell.
#include "sampling/NumberTexts.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Plausible elevations in metres, with every bit of a double in use.
std::vector<double> Elevations() {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> metres(-420.0, 8848.0);
    std::vector<double> values(4096);
    for (double& v : values)
        v = metres(random);
    return values;
}

// Longitudes and latitudes as a numeric cell holds them.
std::vector<double> Coordinates() {
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> degrees(-180.0, 180.0);
    std::vector<double> values(4096);
    for (double& v : values)
        v = degrees(random);
    return values;
}

// Texts of heights and coordinates as a user or a text cell gives them.
std::vector<std::string> NumberTexts() {
    std::mt19937_64 random(13);
    std::uniform_real_distribution<double> degrees(-180.0, 180.0);
    std::vector<std::string> texts(4096);
    char buffer[32];
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(i % 8), degrees(random));
        texts[i] = buffer;
    }
    return texts;
}

void BM_FixedTextTwoDecimals(benchmark::State& state) {
    const std::vector<double> values = Elevations();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::FixedText(values[i], 2));
        i = (i + 1) & (values.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FixedTextTwoDecimals);

// As the run forms it: the decimals rule on the text of Edit1, then the fixed-point text.
void BM_ElevationTextTwoDecimals(benchmark::State& state) {
    const std::vector<double> values = Elevations();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::ElevationText(values[i], "2"));
        i = (i + 1) & (values.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ElevationTextTwoDecimals);

void BM_GeneralTextFifteenDigits(benchmark::State& state) {
    const std::vector<double> values = Coordinates();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::GeneralText(values[i], 15));
        i = (i + 1) & (values.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GeneralTextFifteenDigits);

void BM_FloatFromText(benchmark::State& state) {
    const std::vector<std::string> texts = NumberTexts();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::FloatFromText(texts[i]));
        i = (i + 1) & (texts.size() - 1);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FloatFromText);

} // namespace
