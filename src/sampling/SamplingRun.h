// The sampling run, the body of TForm1.SpeedButton1Click: for every record of the point source
// it positions the globe viewer over the point, waits, asks for the point object, reads the
// elevation and appends one result line.
#pragma once

#include "globe/GlobeLib_TLB.h"
#include "sampling/Roles.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace velmora {

// The two columns of the point list, as the workbook names them.
inline constexpr std::string_view LongitudeColumn = "经度";
inline constexpr std::string_view LatitudeColumn = "纬度";

// The system's blocking wait: std::this_thread::sleep_for, or ::Sleep on Windows.
void SystemSleep(std::uint32_t milliseconds);

// What a run works with; the window joins its components here.
struct SamplingRunParts {
    TDataSet& DetailCore;             // the point source
    TStrings& Lines;                  // the result list (Memo1's lines)
    const SettingField& sampleHeight; // height in kilometres
    const SettingField& sampleOffset; // wait in whole seconds
    const SettingField& Edit1;        // decimals of the elevation
    TGlobeApplication& GlobeApplication1;
    TGlobeView& GlobeView1;
    // The plain message box.
    std::function<void(std::string_view text)> ShowPlainMessage;
    // The wait after each positioning call, in milliseconds.
    std::function<void(std::uint32_t milliseconds)> Sleep = SystemSleep;
};

// One run. It ends after its message when no workbook is open, when the point source has no
// records, after its last pass, or at its first failure, which leaves as an exception; the
// lines appended, the current record and the viewer connections stay as they are then.
//
// Our choices where the run is left open: a wait below 0 or above 4294967 seconds (whose
// milliseconds the system's unsigned 32-bit wait cannot take) raises EConvertError
// WaitOutOfRange at the wait, before any wait; a point query that succeeds without an object
// raises EOleException PointQueryGaveNoObject with the status E_POINTER when the elevation is
// to be read.
void RunSampling(SamplingRunParts& parts);

} // namespace velmora
