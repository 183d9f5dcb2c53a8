/*
 * Simulates a globe viewer through COM objects that share one process-wide state. An accepted
 * PositionView replaces the camera there, and QueryPointAt reads that camera, turns a pixel into a
 * ground point and returns a new object carrying the elevation computed there. Each of these
 * methods, like ReadElevation, counts the call first, then does its work, then tells the observer,
 * whether it succeeded or failed. Clients reach the objects by two independent ways: class
 * factories that make new ones, and a ready-made pair in the running-object table.
 */
#include "platform/globeviewer/StandInGlobeViewer.h"

#include "globe/GlobeLib_TLB.h"
#include "platform/com/ComPtr.h"
#include "platform/globeviewer/GlobeObjects.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace velmora::globeviewer {

namespace {

using com::ComPtr;

// Multiplying degrees by this gives radians; dividing radians by it gives degrees.
constexpr double Radians = std::numbers::pi / 180.0;

// One viewer, shared by all its objects. It is never torn down, so that objects still held
// at the end of the process find it.
struct Viewer {
    Camera camera;
    ViewerStatistics statistics;
    ViewerObserver observer;
    // True only while both classes are registered; a partial registration is undone instead.
    bool registered = false;
    DWORD applicationCookie = 0; // class registrations on Windows
    DWORD viewCookie = 0;
    // Zero means that nothing is running. The application's value stands for the pair, since
    // starting leaves both entries or neither.
    DWORD runningApplication = 0; // running-object table
    DWORD runningView = 0;
};
Viewer& TheViewer() {
    static auto* viewer = new Viewer;
    return *viewer;
}

// Runs the observer on the calling thread, before the observed method returns to its client.
void Tell(const ViewerCall& call) {
    Viewer& viewer = TheViewer();
    if (viewer.observer) {
        viewer.observer(call);
    }
}

// Leaves error information on the calling thread and answers the status.
HRESULT Fail(HRESULT status, const std::string& description) {
    // The error object is best effort: if it cannot be made, the caller still gets the status,
    // only without a description.
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.ReleaseAndGetAddressOf()))) {
        com::OleString text = com::OleFromUtf8(description);
        com::OleString source = com::OleFromUtf8("GlobeViewer.StandIn");
        create->SetDescription(text.data());
        create->SetSource(source.data());
        ComPtr<IErrorInfo> info;
        if (create.As(IID_IErrorInfo, info) == S_OK) {
            SetErrorInfo(0, info.Get());
        }
    }
    return status;
}

// Ten significant digits without trailing zeros, so 800.5 reads "800.5". The longest result, with
// sign, point and exponent, stays well within 32 characters.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// Keeps the elevation it was made with, so moving the camera later does not change it. Its base
// gets no identifier of its own, so QueryInterface answers only IUnknown and IDispatch.
class StandInPoint final : public SamplePointBase {
public:
    explicit StandInPoint(double elevation) : elevation_(elevation) {
        ++TheViewer().statistics.points.created;
    }
    HRESULT STDMETHODCALLTYPE ReadElevation(double* elevation) override {
        ++TheViewer().statistics.readElevationCalls;
        HRESULT result = S_OK;
        if (elevation) {
            *elevation = elevation_;
        } else {
            result = Fail(E_POINTER, "No place was given for the elevation.");
        }
        // The stored elevation is reported even when the caller gave no place for it. The camera
        // is the present one, which may have moved since the point was made.
        Tell({ViewerCallKind::ReadElevation, result, TheViewer().camera, 0.0, 0.0, elevation_});
        return result;
    }

private:
    // Private, so that the object ends through Release and cannot be put on the stack or deleted
    // directly.
    ~StandInPoint() override { ++TheViewer().statistics.points.destroyed; }
    double elevation_;
};

class StandInApplication final : public GlobeApplicationBase {
public:
    StandInApplication() { ++TheViewer().statistics.applications.created; }
    HRESULT STDMETHODCALLTYPE QueryPointAt(double x, double y, ISamplePoint** point) override {
        Viewer& viewer = TheViewer();
        ++viewer.statistics.queryPointAtCalls;
        HRESULT result = S_OK;
        double elevation = 0.0;
        // The range test is a negated acceptance so that a NaN, which fails every comparison, is
        // refused too. The edges count as inside: (0, 0) and (800, 600) are both accepted.
        if (!point) {
            result = Fail(E_POINTER, "No place was given for the point.");
        } else if (!(x >= 0.0 && x <= ViewWidth && y >= 0.0 && y <= ViewHeight)) {
            *point = nullptr;
            result = Fail(E_INVALIDARG, "The pixel (" + Number(x) + ", " + Number(y) +
                                            ") lies outside the 800 x 600 view.");
        } else {
            const GroundPoint ground = PointUnderPixel(viewer.camera, x, y);
            // The new point starts with one reference, which passes to the caller.
            elevation = TerrainElevation(ground.latitude, ground.longitude);
            *point = new StandInPoint(elevation);
        }
        Tell({ViewerCallKind::QueryPointAt, result, viewer.camera, x, y, elevation});
        return result;
    }

private:
    ~StandInApplication() override { ++TheViewer().statistics.applications.destroyed; }
};

class StandInView final : public GlobeViewBase {
public:
    StandInView() { ++TheViewer().statistics.views.created; }
    HRESULT STDMETHODCALLTYPE PositionView(double latitude, double longitude, double height,
                                           double value4, double value5, std::int32_t value6,
                                           double value7) override {
        Viewer& viewer = TheViewer();
        ++viewer.statistics.positionViewCalls;
        HRESULT result = S_OK;
        // Finiteness needs its own test, because a NaN latitude or height would pass both
        // comparisons below. Longitude has no range limit here; PointUnderPixel wraps its result.
        const bool finite = std::isfinite(latitude) && std::isfinite(longitude) &&
                            std::isfinite(height) && std::isfinite(value4) &&
                            std::isfinite(value5) && std::isfinite(value7);
        if (!finite || std::fabs(latitude) > 90.0 || height < 0.0) {
            result = Fail(E_INVALIDARG, "The view cannot be placed at latitude " +
                                            Number(latitude) + ", longitude " + Number(longitude) +
                                            ", height " + Number(height) + ".");
        } else {
            viewer.camera = {latitude, longitude, height, value4, value5, value6, value7};
        }
        // After a refusal the observer sees the earlier camera, not the refused values.
        Tell({ViewerCallKind::PositionView, result, viewer.camera});
        return result;
    }

private:
    ~StandInView() override { ++TheViewer().statistics.views.destroyed; }
};

// The caller owns the factory's first reference. When a client asks for an unsupported interface,
// CreateInstance makes the object and releases it at once, so the statistics still count one
// created and one destroyed.
IClassFactory* NewApplicationFactory() {
    return new ClassFactory([]() -> IUnknown* { return new StandInApplication; });
}
IClassFactory* NewViewFactory() {
    return new ClassFactory([]() -> IUnknown* { return new StandInView; });
}

} // namespace

// At latitude 0 and longitude 0 the result is 1250 + 550 sin(1) + 90, about 1802.8 m. The
// whole-number factors of l make the value repeat every 360 degrees, so longitude needs no
// wrapping first.
double TerrainElevation(double latitude, double longitude) {
    const double p = latitude * Radians;
    const double l = longitude * Radians;
    return 1250.0 + 900.0 * std::sin(2.0 * p) * std::cos(3.0 * l) +
           std::cos(p) * (550.0 * std::sin(5.0 * l + 1.0) + 240.0 * std::sin(11.0 * p + 7.0 * l) +
                          90.0 * std::cos(23.0 * p - 17.0 * l));
}

// With the default height of 10000000 m a pixel is about 14434 m wide. From a camera at latitude 0
// and longitude 0, pixel (500, 300) lies 100 pixels east, about 1443 km, which gives longitude
// 12.98.
GroundPoint PointUnderPixel(const Camera& camera, double x, double y) {
    const double metresPerPixel =
        2.0 * camera.height * std::tan(ViewAngleDegrees / 2.0 * Radians) / ViewWidth;
    const double east = (x - ViewWidth / 2.0) * metresPerPixel;
    const double north = (ViewHeight / 2.0 - y) * metresPerPixel;
    GroundPoint ground{camera.latitude, camera.longitude};
    if (north != 0.0) {
        // Movement past a pole stops at the pole: from latitude 89, five degrees north gives 90,
        // with no crossing to the opposite meridian.
        ground.latitude = std::fmax(
            -90.0, std::fmin(90.0, ground.latitude + north / EarthRadiusMetres / Radians));
    }
    // Metres per radian of longitude, taken at the camera's latitude for the whole view. At
    // latitude 60 it is half that of the equator, so the same distance east spans twice the
    // degrees.
    const double parallel = EarthRadiusMetres * std::cos(camera.latitude * Radians);
    if (east != 0.0 && parallel > 0.0) {
        ground.longitude += east / parallel / Radians;
    }
    // Into (-180, 180].
    if (ground.longitude > 180.0 || ground.longitude <= -180.0) {
        // The remainder lies in [-180, 180], so 190 becomes -170. Both -180 and 540 give -180, the
        // excluded end, which is then turned into 180.
        ground.longitude = std::remainder(ground.longitude, 360.0);
        if (ground.longitude == -180.0) {
            ground.longitude = 180.0;
        }
    }
    return ground;
}

HRESULT RegisterStandInGlobeViewer() {
    Viewer& viewer = TheViewer();
    if (viewer.registered) {
        return S_OK;
    }
    IClassFactory* application = NewApplicationFactory();
    IClassFactory* view = NewViewFactory();
    HRESULT result;
#ifdef _WIN32
    result = CoRegisterClassObject(CLSID_GlobeApplication, application,
                                   CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &viewer.applicationCookie);
    if (SUCCEEDED(result)) {
        result =
            CoRegisterClassObject(CLSID_GlobeView, view, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  REGCLS_MULTIPLEUSE, &viewer.viewCookie);
        // Both classes or neither: without this, a failed call would leave the application class
        // registered while the flag says otherwise.
        if (FAILED(result)) {
            CoRevokeClassObject(viewer.applicationCookie);
        }
    }
#else
    // The viewer is an outside application: a local server.
    result = com::InstallClassServer(CLSID_GlobeApplication, CLSCTX_LOCAL_SERVER, application);
    if (SUCCEEDED(result)) {
        result = com::InstallClassServer(CLSID_GlobeView, CLSCTX_LOCAL_SERVER, view);
        if (FAILED(result)) {
            com::UninstallClassServer(CLSID_GlobeApplication);
        }
    }
#endif
    // Gives back the references from the two New functions, on success and failure alike. On
    // Windows, a registered factory lives on through the reference COM holds.
    application->Release();
    view->Release();
    viewer.registered = SUCCEEDED(result);
    return result;
}

// Stops new creation only. Objects already handed out live until released, and the running pair is
// not touched.
void UnregisterStandInGlobeViewer() {
    Viewer& viewer = TheViewer();
    if (!viewer.registered) {
        return;
    }
#ifdef _WIN32
    CoRevokeClassObject(viewer.applicationCookie);
    CoRevokeClassObject(viewer.viewCookie);
#else
    com::UninstallClassServer(CLSID_GlobeApplication);
    com::UninstallClassServer(CLSID_GlobeView);
#endif
    viewer.registered = false;
}

HRESULT StartStandInGlobeViewer() {
    Viewer& viewer = TheViewer();
    if (viewer.runningApplication != 0) {
        return S_OK;
    }
    ComPtr<IUnknown> application;
    application.Attach(static_cast<IGlobeApplication*>(new StandInApplication));
    ComPtr<IUnknown> view;
    view.Attach(static_cast<IGlobeView*>(new StandInView));
    // A strong registration holds its own reference, which keeps the object alive after the local
    // pointer releases it on return.
    HRESULT result = RegisterActiveObject(application.Get(), CLSID_GlobeApplication,
                                          ACTIVEOBJECT_STRONG, &viewer.runningApplication);
    if (FAILED(result)) {
        viewer.runningApplication = 0;
        return result;
    }
    result =
        RegisterActiveObject(view.Get(), CLSID_GlobeView, ACTIVEOBJECT_STRONG, &viewer.runningView);
    if (FAILED(result)) {
        // Takes the application out again, so that a failed start leaves no half-running viewer
        // and can be tried anew.
        RevokeActiveObject(viewer.runningApplication, nullptr);
        viewer.runningApplication = 0;
        viewer.runningView = 0;
    }
    return result;
}

// Does nothing when the viewer is not running. Objects that clients still hold outlive the table
// entries.
void StopStandInGlobeViewer() {
    Viewer& viewer = TheViewer();
    if (viewer.runningApplication != 0) {
        RevokeActiveObject(viewer.runningApplication, nullptr);
        RevokeActiveObject(viewer.runningView, nullptr);
    }
    viewer.runningApplication = 0;
    viewer.runningView = 0;
}

Camera StandInCamera() {
    return TheViewer().camera;
}

// A live reference: its numbers change with later calls, so copy it to compare before and after.
const ViewerStatistics& StandInStatistics() {
    return TheViewer().statistics;
}

void SetStandInObserver(ViewerObserver observer) {
    TheViewer().observer = std::move(observer);
}

// Keeps the observer, the registrations and the running pair. An object that outlives the reset is
// later counted as destroyed but not as created, making Alive() 0 - 1 = -1, so stop the running
// pair first.
void ResetStandInGlobeViewer() {
    Viewer& viewer = TheViewer();
    viewer.camera = Camera{};
    viewer.statistics = ViewerStatistics{};
}

} // namespace velmora::globeviewer
