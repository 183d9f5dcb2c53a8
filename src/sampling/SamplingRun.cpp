#include "sampling/SamplingRun.h"

#include "globe/OleErrors.h"
#include "platform/com/ComPtr.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "sampling/NumberTexts.h"

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

namespace velmora {

namespace {

// The longest wait whose milliseconds the system's unsigned 32-bit count holds.
constexpr std::int32_t MaxWaitSeconds = 4294967;

// The wait in milliseconds from the text of sampleOffset.
std::uint32_t WaitMilliseconds(const std::string& text) {
    const std::int32_t seconds = IntFromText(text);
    // Refused rather than wrapped: a wrapped count would sleep for weeks or not at all.
    if (seconds < 0 || seconds > MaxWaitSeconds) {
        throw EConvertError(FormatText(catalogue::WaitOutOfRange, {text}));
    }
    return static_cast<std::uint32_t>(seconds) * 1000u;
}

} // namespace

void SystemSleep(std::uint32_t milliseconds) {
#ifdef _WIN32
    ::Sleep(milliseconds);
#else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
#endif
}

void RunSampling(SamplingRunParts& parts) {
    TDataSet& points = parts.DetailCore;
    if (!points.Active()) {
        parts.ShowPlainMessage(catalogue::NoWorkbookOpen);
        return;
    }
    parts.GlobeApplication1.Connect();
    points.MoveToFirst();
    // Counted down from the total read once; the end of the data is never tested.
    std::int32_t passesLeft = points.RecordTotal();
    com::ComPtr<ISamplePoint> point;
    while (passesLeft > 0) {
        const double longitude = points.FieldNamed(LongitudeColumn).FloatValue();
        const double latitude = points.FieldNamed(LatitudeColumn).FloatValue();
        const double height = RoundToDouble(FloatFromText(parts.sampleHeight.Text()) * 1000.0L);
        parts.GlobeView1.PositionView(latitude, longitude, height, 0.0, 0.0, 1203, 12.0);
        parts.Sleep(WaitMilliseconds(parts.sampleOffset.Text()));
        parts.GlobeApplication1.QueryPointAt(400.0, 300.0, point);
        const std::string longitudeText = points.FieldNamed(LongitudeColumn).StringValue();
        const std::string latitudeText = points.FieldNamed(LatitudeColumn).StringValue();
        if (!point) {
            throw EOleException(std::string(catalogue::PointQueryGaveNoObject), E_POINTER, "", "");
        }
        double elevation = 0.0;
        SafeCallCheck(point->ReadElevation(&elevation));
        const std::string elevationText = ElevationText(elevation, parts.Edit1.Text());
        std::string line;
        line.reserve(longitudeText.size() + latitudeText.size() + elevationText.size() + 2);
        line.append(longitudeText).append(1, '\t').append(latitudeText).append(1, '\t');
        line.append(elevationText);
        parts.Lines.AddLine(line);
        points.MoveToNext();
        --passesLeft;
    }
}

} // namespace velmora
