// A stand-in for the globe viewer, for systems without it: its objects GlobeApplication and
// GlobeView and the sample point, on the object run time, over one shared viewer state, so
// that the view's camera is what the application's point query sees.
//
// Its terrain is not real data. It is the synthetic, smooth, deterministic function
//
//   h(lat, lon) = 1250 + 900 sin(2 p) cos(3 l)
//                      + cos(p) (550 sin(5 l + 1) + 240 sin(11 p + 7 l) + 90 cos(23 p - 17 l))
//
// in metres, p and l being latitude and longitude in radians. It stays within -530 m to
// 3030 m, repeats every 360 degrees of longitude and is 1250 m at both poles.
//
// The view is 800 x 600 pixels and looks straight down from the camera, 60 degrees wide. The
// pixel (x, y), x to the east and y to the south from the top left corner, shows the ground
// point that lies (x - 400) m east and (300 - y) m north of the point below the camera, m being
// the ground width (2 height tan 30 degrees) over 800, on a sphere of radius 6371 km. The
// pixel (400, 300) shows the point below the camera exactly.
//
// Calls:
// - PositionView(latitude, longitude, height, value4, value5, value6, value7) moves the camera
//   there; the other four values are kept but change nothing in the picture. A latitude
//   beyond +-90 degrees, a negative height or a value that is not finite answers E_INVALIDARG.
// - QueryPointAt(x, y, point) gives a new point object for the ground point that the pixel
//   shows, its elevation taken at the call; a pixel outside the view answers E_INVALIDARG.
// - ReadElevation(elevation) gives the point's elevation.
// A failing call leaves error information (a description and the source "GlobeViewer.StandIn")
// on the calling thread, as an automation server does. The other entries answer E_NOTIMPL and
// late binding (IDispatch) is not offered.
#pragma once

#include "platform/com/Com.h"

#include <cstdint>
#include <functional>

namespace velmora::globeviewer {

inline constexpr double ViewWidth = 800.0;
inline constexpr double ViewHeight = 600.0;
inline constexpr double ViewAngleDegrees = 60.0;
inline constexpr double EarthRadiusMetres = 6371000.0;

// The terrain elevation in metres at a latitude and longitude in degrees.
double TerrainElevation(double latitude, double longitude);

struct Camera {
    double latitude = 0.0;
    double longitude = 0.0;
    double height = 10000000.0; // metres above the ground point
    double value4 = 0.0;
    double value5 = 0.0;
    std::int32_t value6 = 0;
    double value7 = 0.0;
};

struct GroundPoint {
    double latitude;
    double longitude;
};
// The ground point that the pixel (x, y) of the view shows (see above); longitude in
// (-180, 180], latitude held within +-90.
GroundPoint PointUnderPixel(const Camera& camera, double x, double y);

// Objects made and gone, by kind.
struct Lifetimes {
    int created = 0;
    int destroyed = 0;
    int Alive() const noexcept { return created - destroyed; }
};
struct ViewerStatistics {
    Lifetimes applications;
    Lifetimes views;
    Lifetimes points;
    int positionViewCalls = 0;
    int queryPointAtCalls = 0;
    int readElevationCalls = 0;
};

enum class ViewerCallKind { PositionView, QueryPointAt, ReadElevation };
struct ViewerCall {
    ViewerCallKind kind;
    HRESULT result;
    Camera camera;          // after the call
    double x = 0.0;         // QueryPointAt
    double y = 0.0;         // QueryPointAt
    double elevation = 0.0; // QueryPointAt (of the new point) and ReadElevation
};
// Told of every call of the three methods, after it; an empty function stops observing.
using ViewerObserver = std::function<void(const ViewerCall& call)>;

// Makes both classes known as an installed local server would be: CoCreateInstance finds them
// from then on. On our run time it needs no apartment and lasts until unregistered; on Windows
// (for tests only) it registers class objects of the calling apartment. Calling it again
// while registered does nothing.
HRESULT RegisterStandInGlobeViewer();
void UnregisterStandInGlobeViewer();

// The viewer as if the user had started it: an application object and a view object in the
// running-object table, found by GetActiveObject. Needs the calling thread's apartment.
HRESULT StartStandInGlobeViewer();
void StopStandInGlobeViewer();

// The shared viewer state.
Camera StandInCamera();
const ViewerStatistics& StandInStatistics();
void SetStandInObserver(ViewerObserver observer);
// The camera and the statistics as at the start; for use when none of its objects lives.
void ResetStandInGlobeViewer();

} // namespace velmora::globeviewer
