// The sampling run's own overhead per point: wait 0, the stand-in viewer, a point source in
// memory and a result list that keeps nothing.
#include "platform/globeviewer/StandInGlobeViewer.h"
#include "sampling/NumberTexts.h"
#include "sampling/SamplingRun.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace velmora;

// The texts are formed before timing starts, so StringValue copies a ready string and formats
// nothing inside the measured loop.
struct Point {
    double longitude;
    double latitude;
    std::string longitudeText;
    std::string latitudeText;
};

// Both columns read the record at the one shared cursor, current_, through a reference to their
// owner. A copied or moved object would therefore have columns that still read the old one.
// Reading a column needs at least one point, as the index is not checked.
class MemoryPoints final : public TDataSet {
public:
    explicit MemoryPoints(std::vector<Point> points)
        : points_(std::move(points)), longitude_(*this, true), latitude_(*this, false) {}
    bool Active() const override { return true; }
    void MoveToFirst() override { current_ = 0; }
    std::int32_t RecordTotal() override { return static_cast<std::int32_t>(points_.size()); }
    // The cursor stops on the last record: with 1000 points it stays at 999. Nothing signals the
    // end, so a caller has to count against RecordTotal.
    void MoveToNext() override {
        if (current_ + 1 < points_.size()) {
            ++current_;
        }
    }
    // Any name other than LongitudeColumn gives the latitude column; an unknown name is not
    // reported.
    TField& FieldNamed(std::string_view name) override {
        return name == LongitudeColumn ? static_cast<TField&>(longitude_) : latitude_;
    }

private:
    class Column final : public TField {
    public:
        Column(MemoryPoints& owner, bool longitude) : owner_(owner), longitude_(longitude) {}
        double FloatValue() override {
            const Point& p = owner_.points_[owner_.current_];
            return longitude_ ? p.longitude : p.latitude;
        }
        std::string StringValue() override {
            const Point& p = owner_.points_[owner_.current_];
            return longitude_ ? p.longitudeText : p.latitudeText;
        }

    private:
        MemoryPoints& owner_;
        bool longitude_;
    };

    std::vector<Point> points_;
    std::size_t current_ = 0;
    Column longitude_;
    Column latitude_;
};

class DiscardingLines final : public TStrings {
public:
    void AddLine(std::string_view line) override { benchmark::DoNotOptimize(line.data()); }
};

class FixedSetting final : public SettingField {
public:
    explicit FixedSetting(std::string text) : text_(std::move(text)) {}
    std::string Text() const override { return text_; }

private:
    std::string text_;
};

void BM_SamplingRunPerPoint(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    CoInitialize(nullptr);
    globeviewer::RegisterStandInGlobeViewer();
    std::vector<Point> points;
    for (std::size_t i = 0; i < count; ++i) {
        // With 1000 points the longitude runs from -179 to 178.642, and i = 500 gives 0. The
        // latitude climbs from -60 to about 58.76 and starts again every 97 points.
        const double longitude = -179.0 + 358.0 * static_cast<double>(i) / count;
        const double latitude = -60.0 + 120.0 * static_cast<double>(i % 97) / 97.0;
        points.push_back(
            {longitude, latitude, GeneralText(longitude, 15), GeneralText(latitude, 15)});
    }
    MemoryPoints source(std::move(points));
    DiscardingLines lines;
    FixedSetting height("2");
    FixedSetting wait("0");
    FixedSetting decimals("2");
    {
        TGlobeApplication application;
        TGlobeView view;
        SamplingRunParts parts{.DetailCore = source,
                               .Lines = lines,
                               .sampleHeight = height,
                               .sampleOffset = wait,
                               .Edit1 = decimals,
                               .GlobeApplication1 = application,
                               .GlobeView1 = view,
                               .ShowPlainMessage = [](std::string_view) {}};
        for (auto _ : state) {
            RunSampling(parts);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    // The rate is points times iterations over the elapsed time; inverting it gives seconds per
    // point. A pass of 500 microseconds over 1000 points shows as 500 nanoseconds.
    state.counters["per_point"] = benchmark::Counter(static_cast<double>(count),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
    globeviewer::UnregisterStandInGlobeViewer();
    CoUninitialize();
}
BENCHMARK(BM_SamplingRunPerPoint)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
