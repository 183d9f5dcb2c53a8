#include "platform/globeviewer/StandInGlobeViewer.h"

#include "globe/GlobeLib_TLB.h"
#include "globe/OleErrors.h"
#include "platform/com/ComPtr.h"
#include "platform/sysutils/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace velmora;
using namespace velmora::globeviewer;
using velmora::com::ComPtr;

namespace {

constexpr double Degree = std::numbers::pi / 180.0;

// ---- terrain and picture

TEST(Terrain, PlausibleSmoothAndAsDocumented) {
    // At the origin the sum comes to about 1250 + 462.8 + 90 = 1802.8.
    EXPECT_DOUBLE_EQ(TerrainElevation(0.0, 0.0), 1250.0 + 550.0 * std::sin(1.0) + 90.0);
    double lowest = 1e9;
    double highest = -1e9;
    // Half a degree is exact in binary, so both loops reach their end values: 361 latitudes by 721
    // longitudes. In the last row the northern neighbour is 90.001, so the function is also
    // sampled just beyond the pole.
    for (double latitude = -90.0; latitude <= 90.0; latitude += 0.5) {
        for (double longitude = -180.0; longitude <= 180.0; longitude += 0.5) {
            const double h = TerrainElevation(latitude, longitude);
            lowest = std::fmin(lowest, h);
            highest = std::fmax(highest, h);
            // Smooth: a step of a thousandth of a degree (about 100 m) moves it little.
            EXPECT_LT(std::fabs(TerrainElevation(latitude + 0.001, longitude) - h), 0.2);
            EXPECT_LT(std::fabs(TerrainElevation(latitude, longitude + 0.001) - h), 0.2);
            // A full turn of longitude is the same place; the tolerance covers the rounding of the
            // larger argument.
            EXPECT_NEAR(TerrainElevation(latitude, longitude + 360.0), h, 1e-6);
        }
    }
    EXPECT_GE(lowest, -530.0);
    EXPECT_LE(highest, 3030.0);
    EXPECT_GT(highest - lowest, 2500.0); // hills and valleys, not a plain
    // At a pole all longitudes name one point, so the elevation there must not depend on
    // longitude.
    for (double longitude : {-170.0, 0.0, 33.0, 120.0}) {
        EXPECT_NEAR(TerrainElevation(90.0, longitude), 1250.0, 1e-9);
        EXPECT_NEAR(TerrainElevation(-90.0, longitude), 1250.0, 1e-9);
    }
}

// The comparison is exact on purpose. Values such as 0.1 + 0.2 and 1e-300 would expose a
// conversion to radians and back, or a longitude wrap that rounds, and the list also covers a pole
// and a height of zero.
TEST(Picture, CentrePixelShowsThePointBelowTheCameraExactly) {
    for (const Camera camera :
         {Camera{31.2345678, 121.4567891, 2000.0}, Camera{-89.9999, -179.999, 5e6},
          Camera{90.0, 10.0, 100.0}, Camera{0.1 + 0.2, 1e-300, 0.0}}) {
        const GroundPoint ground = PointUnderPixel(camera, 400.0, 300.0);
        EXPECT_EQ(ground.latitude, camera.latitude);
        EXPECT_EQ(ground.longitude, camera.longitude);
    }
}

TEST(Picture, OtherPixelsLieEastAndNorthByTheViewScale) {
    // The camera stands just west of the date line, so that the right edge of the picture falls
    // beyond it.
    const Camera camera{0.0, 179.99, 10000.0};
    // The view is 60 degrees wide, so half of it spans height times tan 30: about 5773.5 m here,
    // or roughly 0.05 degrees at the equator. The eastern edge therefore lands near -179.96.
    const double halfWidth = 10000.0 * std::tan(30.0 * Degree); // metres from centre to edge
    const GroundPoint east = PointUnderPixel(camera, 800.0, 300.0);
    EXPECT_DOUBLE_EQ(east.latitude, 0.0);
    // Across the date line into the western longitudes.
    EXPECT_NEAR(east.longitude, 179.99 + halfWidth / EarthRadiusMetres / Degree - 360.0, 1e-9);
    // The top edge is 300 pixels from the centre while 400 pixels make up halfWidth, hence the
    // factor of three quarters. Pixel y grows downwards, latitude upwards.
    const GroundPoint north = PointUnderPixel(camera, 400.0, 0.0);
    EXPECT_NEAR(north.latitude, 300.0 / 400.0 * halfWidth / EarthRadiusMetres / Degree, 1e-12);
    EXPECT_DOUBLE_EQ(north.longitude, 179.99);
    const GroundPoint southWest = PointUnderPixel(camera, 0.0, 600.0);
    EXPECT_LT(southWest.latitude, 0.0);
    EXPECT_LT(southWest.longitude, 179.99);
}

// ---- the objects on the run time

class StandIn : public ::testing::Test {
protected:
    // CoInitialize gives S_OK only for the first initialisation of a thread, so the assertion also
    // catches a test that left COM initialised.
    void SetUp() override {
        ResetStandInGlobeViewer();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(RegisterStandInGlobeViewer(), S_OK);
    }
    // The viewer is stopped before the counts are read, because a started viewer holds objects of
    // its own. The observer is removed since it may refer to locals of the finished test, and the
    // error object is dropped so that the next test cannot read it.
    void TearDown() override {
        StopStandInGlobeViewer();
        UnregisterStandInGlobeViewer();
        SetStandInObserver(nullptr);
        SetErrorInfo(0, nullptr);
        const ViewerStatistics& s = StandInStatistics();
        EXPECT_EQ(s.applications.Alive(), 0);
        EXPECT_EQ(s.views.Alive(), 0);
        EXPECT_EQ(s.points.Alive(), 0);
        CoUninitialize();
    }

    // A failure is recorded but does not end the test; the caller then receives an empty pointer.
    template <class Interface> ComPtr<Interface> Create(REFCLSID clsid, REFIID iid) {
        ComPtr<Interface> object;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, iid,
                                   object.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        return object;
    }

    // GetErrorInfo hands over the thread's error object and clears it, so a second call without a
    // new failure gives "(none)". The returned BSTR belongs to the caller and is freed once it has
    // been copied.
    static std::string TakeErrorDescription() {
        ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) != S_OK) {
            return "(none)";
        }
        BSTR text = nullptr;
        info->GetDescription(&text);
        std::string description = com::Utf8FromBstr(text);
        SysFreeString(text);
        return description;
    }
};

TEST_F(StandIn, PointQueryAtTheCentreSeesTheCameraThatTheViewPlaced) {
    std::vector<ViewerCall> calls;
    SetStandInObserver([&](const ViewerCall& call) { calls.push_back(call); });
    auto application = Create<IGlobeApplication>(CLSID_GlobeApplication, IID_IGlobeApplication);
    auto view = Create<IGlobeView>(CLSID_GlobeView, IID_IGlobeView);
    ASSERT_TRUE(application && view);

    ASSERT_EQ(view->PositionView(30.5, 114.25, 2000.0, 0.0, 0.0, 1203, 12.0), S_OK);
    const Camera camera = StandInCamera();
    EXPECT_EQ(camera.latitude, 30.5);
    EXPECT_EQ(camera.longitude, 114.25);
    EXPECT_EQ(camera.height, 2000.0);
    EXPECT_EQ(camera.value6, 1203);
    EXPECT_EQ(camera.value7, 12.0);

    ComPtr<ISamplePoint> point;
    // The centre pixel maps to the camera's own coordinates bit for bit, which is why the
    // elevations can be compared without a tolerance.
    ASSERT_EQ(application->QueryPointAt(400.0, 300.0, point.ReleaseAndGetAddressOf()), S_OK);
    double elevation = 0.0;
    ASSERT_EQ(point->ReadElevation(&elevation), S_OK);
    EXPECT_EQ(elevation, TerrainElevation(30.5, 114.25));

    // The point keeps the elevation of its query; a new query after a move sees the new place.
    ASSERT_EQ(view->PositionView(-12.0, 20.0, 2000.0, 0.0, 0.0, 1203, 12.0), S_OK);
    ASSERT_EQ(point->ReadElevation(&elevation), S_OK);
    EXPECT_EQ(elevation, TerrainElevation(30.5, 114.25));
    ComPtr<ISamplePoint> second;
    ASSERT_EQ(application->QueryPointAt(400.0, 300.0, second.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(second->ReadElevation(&elevation), S_OK);
    EXPECT_EQ(elevation, TerrainElevation(-12.0, 20.0));

    // This is a reference to live counters: the Reset below shows in it without fetching the
    // statistics again.
    const ViewerStatistics& s = StandInStatistics();
    EXPECT_EQ(s.applications.created, 1);
    EXPECT_EQ(s.views.created, 1);
    EXPECT_EQ(s.points.Alive(), 2);
    point.Reset();
    EXPECT_EQ(s.points.destroyed, 1);
    EXPECT_EQ(s.positionViewCalls, 2);
    EXPECT_EQ(s.queryPointAtCalls, 2);
    EXPECT_EQ(s.readElevationCalls, 3);

    // Seven entries in call order: two placements, two queries and three reads. Creating and
    // releasing objects leaves no entry.
    const ViewerCallKind expected[] = {ViewerCallKind::PositionView,  ViewerCallKind::QueryPointAt,
                                       ViewerCallKind::ReadElevation, ViewerCallKind::PositionView,
                                       ViewerCallKind::ReadElevation, ViewerCallKind::QueryPointAt,
                                       ViewerCallKind::ReadElevation};
    ASSERT_EQ(calls.size(), std::size(expected));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].kind, expected[i]) << i;
        EXPECT_EQ(calls[i].result, S_OK) << i;
    }
    // Entry 1 is the first query; it carries the pixel asked for and the elevation found at that
    // moment.
    EXPECT_EQ(calls[1].x, 400.0);
    EXPECT_EQ(calls[1].y, 300.0);
    EXPECT_EQ(calls[1].elevation, TerrainElevation(30.5, 114.25));
}

TEST_F(StandIn, RefusedCallsLeaveTheirReasonAndChangeNothing) {
    auto application = Create<IGlobeApplication>(CLSID_GlobeApplication, IID_IGlobeApplication);
    auto view = Create<IGlobeView>(CLSID_GlobeView, IID_IGlobeView);
    // A valid placement first, so that a refused one can be seen to leave latitude 10 in force.
    ASSERT_EQ(view->PositionView(10.0, 20.0, 500.0, 0.0, 0.0, 1203, 12.0), S_OK);

    struct Place {
        double latitude, longitude, height;
    };
    // Each place breaks one rule: latitude beyond 90, negative height, a NaN, an infinite
    // longitude. The description is taken after each call, so no round can pass on the text of the
    // one before.
    for (const Place bad : {Place{91.0, 0.0, 1.0}, Place{0.0, 0.0, -1.0}, Place{NAN, 0.0, 1.0},
                            Place{0.0, INFINITY, 1.0}}) {
        EXPECT_EQ(view->PositionView(bad.latitude, bad.longitude, bad.height, 0.0, 0.0, 1203, 12.0),
                  E_INVALIDARG);
        EXPECT_NE(TakeErrorDescription().find("The view cannot be placed at latitude"),
                  std::string::npos);
        EXPECT_EQ(StandInCamera().latitude, 10.0);
    }

    // A non-null dummy address shows that a refused query clears the output pointer instead of
    // leaving it as it was.
    ISamplePoint* point = reinterpret_cast<ISamplePoint*>(1);
    EXPECT_EQ(application->QueryPointAt(800.5, 300.0, &point), E_INVALIDARG);
    EXPECT_EQ(point, nullptr);
    EXPECT_EQ(TakeErrorDescription(), "The pixel (800.5, 300) lies outside the 800 x 600 view.");
    EXPECT_EQ(application->QueryPointAt(NAN, 300.0, &point), E_INVALIDARG);
    // A missing output pointer has its own code, distinct from that of a bad pixel, and none of
    // the three refusals creates a point.
    EXPECT_EQ(application->QueryPointAt(400.0, 300.0, nullptr), E_POINTER);
    EXPECT_EQ(StandInStatistics().points.created, 0);

    ASSERT_EQ(application->QueryPointAt(0.0, 600.0, &point), S_OK); // a corner is inside
    EXPECT_EQ(point->ReadElevation(nullptr), E_POINTER);
    // The raw pointer owns a reference, so it is released by hand; otherwise the count of live
    // points in TearDown would be 1.
    point->Release();
}

// IDispatch is answered, yet it reports no type information and knows no names, so a caller has to
// use the interface's own entries.
TEST_F(StandIn, OffersItsInterfacesEarlyBoundOnly) {
    auto application = Create<IGlobeApplication>(CLSID_GlobeApplication, IID_IGlobeApplication);
    ComPtr<IGlobeView> notAView;
    EXPECT_EQ(application.As(IID_IGlobeView, notAView), E_NOINTERFACE);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(application.As(IID_IDispatch, dispatch), S_OK);
    // The 9 is there to be overwritten; a call that left count alone would fail the check for 0.
    UINT count = 9;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    OLECHAR name[] = {'Q', 0};
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(application->Entry07(), E_NOTIMPL);
    EXPECT_EQ(application->Entry41(), E_NOTIMPL);
}

TEST_F(StandIn, WrappersMeetOneViewerAndReportItsFailures) {
    {
        TGlobeApplication application;
        TGlobeView view;
        application.Connect();
        // The view is used without a Connect call, and the count of one live view below shows that
        // it obtains its object without one.
        view.PositionView(45.0, -73.5, 2000.0, 0.0, 0.0, 1203, 12.0);
        ComPtr<ISamplePoint> point;
        application.QueryPointAt(400.0, 300.0, point);
        double elevation = 0.0;
        SafeCallCheck(point->ReadElevation(&elevation));
        EXPECT_EQ(elevation, TerrainElevation(45.0, -73.5));

        try {
            // The point still holds the result of the good query, so the check after the catch
            // proves that a failed query empties it. The exception's message is the COM
            // description without its final full stop.
            application.QueryPointAt(900.0, 300.0, point);
            FAIL();
        } catch (const EOleException& e) {
            EXPECT_EQ(e.Message(), "The pixel (900, 300) lies outside the 800 x 600 view");
            EXPECT_EQ(e.ErrorCode(), E_INVALIDARG);
            EXPECT_EQ(e.Source(), "GlobeViewer.StandIn");
        }
        EXPECT_FALSE(point);
        EXPECT_EQ(StandInStatistics().applications.Alive(), 1);
        EXPECT_EQ(StandInStatistics().views.Alive(), 1);
    }
    EXPECT_EQ(StandInStatistics().applications.Alive(), 0);
    EXPECT_EQ(StandInStatistics().views.Alive(), 0);
}

TEST_F(StandIn, RunningViewerIsFoundAndNothingNewIsCreated) {
    // Starting creates one application and one view ahead of the wrappers. The created counts
    // staying at 1 show that the wrappers attach to these.
    ASSERT_EQ(StartStandInGlobeViewer(), S_OK);
    EXPECT_EQ(StandInStatistics().applications.created, 1);
    EXPECT_EQ(StandInStatistics().views.created, 1);
    {
        TGlobeApplication application;
        TGlobeView view;
        application.Connect();
        view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0);
        StopStandInGlobeViewer(); // the wrappers still hold theirs
        EXPECT_EQ(StandInStatistics().applications.Alive(), 1);
    }
    EXPECT_EQ(StandInStatistics().applications.created, 1);
    EXPECT_EQ(StandInStatistics().views.created, 1);
    EXPECT_EQ(StandInStatistics().applications.Alive(), 0);
}

TEST_F(StandIn, UnregisteredViewerCannotBeCreated) {
    UnregisterStandInGlobeViewer();
    TGlobeApplication application;
    try {
        application.Connect();
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
    }
    // The same wrapper connects after its earlier failure, so a failed Connect does not make it
    // unusable.
    EXPECT_EQ(RegisterStandInGlobeViewer(), S_OK);
    EXPECT_EQ(RegisterStandInGlobeViewer(), S_OK); // again: nothing more
    application.Connect();
    EXPECT_EQ(StandInStatistics().applications.created, 1);
}

} // namespace
