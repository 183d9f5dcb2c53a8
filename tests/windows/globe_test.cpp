// The viewer client on the system's COM run time: connecting, the status rule and the texts of
// its failures, against the stand-in viewer with hand-made method tables.
#include "FakeViewer.h"
#include "WineSupport.h"

#include "globe/GlobeLib_TLB.h"
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace {

using velmora::com::ComPtr;

// The 32-bit program calls the viewer with the stdcall convention; a declaration without it
// would still compile and link, and break the stack at the first call.
static_assert(std::is_same_v<decltype(&velmora::IGlobeView::PositionView),
                             HRESULT (__stdcall velmora::IGlobeView::*)(
                                 double, double, double, double, double, std::int32_t, double)>);
// The whole member-pointer type is compared, so a changed return type, parameter or convention
// stops the build. Two doubles that trade places would still match, which is why the tests also
// check the values that arrive.
static_assert(std::is_same_v<decltype(&velmora::IGlobeApplication::QueryPointAt),
                             HRESULT (__stdcall velmora::IGlobeApplication::*)(
                                 double, double, velmora::ISamplePoint**)>);
static_assert(std::is_same_v<decltype(&velmora::ISamplePoint::ReadElevation),
                             HRESULT (__stdcall velmora::ISamplePoint::*)(double*)>);
#if defined(__i386__)
// The assertions above only mean something where stdcall is not the one convention there is.
static_assert(!std::is_same_v<HRESULT(__stdcall*)(double), HRESULT(__cdecl*)(double)>);
#endif

// The top bit makes this a failure, and bit 29, also set in the leading hex digit A (binary 1010),
// marks a customer-defined code, a range that system messages stay out of.
constexpr HRESULT CustomerStatus = static_cast<HRESULT>(0xA0001234u); // no system has a text

class ClientOnSystemRunTime : public testing::Test {
protected:
    // The error object belongs to the thread and outlives a test. One left behind could lend its
    // description to a failure that is meant to have none.
    void SetUp() override { SetErrorInfo(0, nullptr); }
    void TearDown() override {
        // Every test body has let its wrappers go by now; only the run time's table may still
        // hold a running object.
        viewer.RevokeRunning();
        EXPECT_TRUE(viewer.wrongEntries.empty()) << "a method-table entry the client never calls";
        EXPECT_EQ(viewer.pointInterfaceRequests, 0);
        // These counts reach zero only when each reference that the client took was released, so a
        // leaked reference fails the test that caused it.
        EXPECT_EQ(viewer.liveApplications, 0);
        EXPECT_EQ(viewer.liveViews, 0);
        EXPECT_EQ(viewer.livePoints, 0);
        SetErrorInfo(0, nullptr);
    }

    // As a fixture member it outlives the wrappers in the test bodies, whose destructors still
    // release its objects.
    fake::Viewer viewer;
};

// The classes are registered although running objects exist: creation would then succeed and be
// counted, so the zero counts at the end mean that the client preferred the running objects.
TEST_F(ClientOnSystemRunTime, ConnectAttachesToTheRunningObjectAndCreatesNone) {
    viewer.RegisterClasses();
    viewer.RegisterRunningApplication();
    viewer.RegisterRunningView();
    velmora::TGlobeApplication application;
    velmora::TGlobeView view;
    EXPECT_FALSE(application.Connected());
    application.Connect();
    EXPECT_TRUE(application.Connected());

    ComPtr<velmora::ISamplePoint> point;
    application.QueryPointAt(400.0, 300.0, point);
    // The view was never told to connect, so this first call has to find the running view by
    // itself.
    view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0);
    ASSERT_EQ(viewer.queries.size(), 1u);
    EXPECT_EQ(viewer.queries[0].target, viewer.runningApplication);
    ASSERT_EQ(viewer.positions.size(), 1u);
    EXPECT_EQ(viewer.positions[0].target, viewer.runningView);
    EXPECT_EQ(viewer.applicationsCreated, 0);
    EXPECT_EQ(viewer.viewsCreated, 0);
}

// Connect is called twice at the start and once more after the queries. The count stays at 1 only
// if a held object makes Connect do nothing.
TEST_F(ClientOnSystemRunTime, ConnectCreatesOneObjectWhenNoneRunsAndThenKeepsIt) {
    viewer.RegisterClasses();
    velmora::TGlobeApplication application;
    application.Connect();
    application.Connect();
    EXPECT_EQ(viewer.applicationsCreated, 1);

    ComPtr<velmora::ISamplePoint> point;
    application.QueryPointAt(400.0, 300.0, point);
    application.QueryPointAt(400.0, 300.0, point);
    application.Connect();
    EXPECT_EQ(viewer.applicationsCreated, 1);
    ASSERT_EQ(viewer.queries.size(), 2u);
    // Equal targets show that both queries reached the one object, which the creation count alone
    // would not prove.
    EXPECT_EQ(viewer.queries[0].target, viewer.queries[1].target);

    // The view connects before its first call, without being asked to.
    velmora::TGlobeView view;
    EXPECT_FALSE(view.Connected());
    view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0);
    view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0);
    EXPECT_TRUE(view.Connected());
    EXPECT_EQ(viewer.viewsCreated, 1);
}

TEST_F(ClientOnSystemRunTime, HeldConnectionSurvivesAFailedCall) {
    viewer.RegisterClasses();
    viewer.queryAnswers = {{E_FAIL}, {S_OK}};
    viewer.positionAnswers = {{E_INVALIDARG}, {S_OK}};
    velmora::TGlobeApplication application;
    velmora::TGlobeView view;
    ComPtr<velmora::ISamplePoint> point;

    EXPECT_THROW(application.QueryPointAt(400.0, 300.0, point), velmora::EOleException);
    EXPECT_TRUE(application.Connected());
    EXPECT_THROW(view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0), velmora::EOleException);
    EXPECT_TRUE(view.Connected());

    // With a connection still held this must create nothing. Had the failure dropped it, the
    // counts below would be 2 and the targets would differ.
    application.Connect();
    application.QueryPointAt(400.0, 300.0, point);
    view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0);
    EXPECT_TRUE(point);
    EXPECT_EQ(viewer.applicationsCreated, 1);
    EXPECT_EQ(viewer.viewsCreated, 1);
    ASSERT_EQ(viewer.queries.size(), 2u);
    EXPECT_EQ(viewer.queries[0].target, viewer.queries[1].target);
    ASSERT_EQ(viewer.positions.size(), 2u);
    EXPECT_EQ(viewer.positions[0].target, viewer.positions[1].target);
}

// Nothing is registered, so looking for a running object fails first and creation fails after it.
// The status reported is the one from creation, REGDB_E_CLASSNOTREG, not MK_E_UNAVAILABLE.
TEST_F(ClientOnSystemRunTime, NeitherRunningNorRegisteredIsAnOleSysErrorWithTheStatusText) {
    velmora::TGlobeApplication application;
    try {
        application.Connect();
        FAIL() << "connected to nothing";
    } catch (const velmora::EOleSysError& failure) {
        EXPECT_STREQ(failure.ClassName(), "EOleSysError");
        EXPECT_EQ(failure.ErrorCode(), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(failure.Message(), wintest::StatusText(REGDB_E_CLASSNOTREG));
        if (wintest::UnderWine()) {
            // Wine holds no text for this status: the fallback is what the user sees there.
            EXPECT_FALSE(wintest::SystemText(REGDB_E_CLASSNOTREG).has_value());
            EXPECT_EQ(failure.Message(), "OLE error 80040154");
        }
    }
    EXPECT_FALSE(application.Connected());

    // The view tries again before each call while it holds nothing.
    velmora::TGlobeView view;
    EXPECT_THROW(view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0), velmora::EOleSysError);
    EXPECT_FALSE(view.Connected());
    // The same wrapper has to succeed once the classes exist, so a failed attempt must not be
    // remembered. Only the later call reaches the viewer, hence one position.
    viewer.RegisterClasses();
    view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0);
    EXPECT_TRUE(view.Connected());
    EXPECT_EQ(viewer.positions.size(), 1u);
}

TEST_F(ClientOnSystemRunTime, ServerThatCannotCreateGivesItsStatusText) {
    viewer.RegisterClasses();
    // One status with a text in every Windows and in Wine, one without a text anywhere.
    for (const HRESULT status : {E_INVALIDARG, CustomerStatus}) {
        SCOPED_TRACE(wintest::OleErrorFallback(status));
        // The class is found here and it is the creation itself that fails, so the server's own
        // status has to come through instead of REGDB_E_CLASSNOTREG.
        viewer.createStatus = status;
        // A new wrapper for each status, so that each round starts without a connection.
        velmora::TGlobeApplication application;
        try {
            application.Connect();
            FAIL() << "connected although the server could not create";
        } catch (const velmora::EOleSysError& failure) {
            EXPECT_STREQ(failure.ClassName(), "EOleSysError");
            EXPECT_EQ(failure.ErrorCode(), status);
            EXPECT_EQ(failure.Message(), wintest::StatusText(status));
        }
    }
    // Without a system text for E_INVALIDARG both rounds would have compared fallback texts, and
    // the system's text would have gone untested.
    ASSERT_TRUE(wintest::SystemText(E_INVALIDARG).has_value());
    EXPECT_EQ(wintest::StatusText(CustomerStatus), "OLE error A0001234");
}

TEST_F(ClientOnSystemRunTime, RefusedInterfaceIsAnIntfCastError) {
    viewer.RegisterClasses();
    viewer.refuseInterfaces = true;
    velmora::TGlobeApplication application;
    velmora::TGlobeView view;
    try {
        application.Connect();
        FAIL() << "connected without the interface";
    } catch (const velmora::EIntfCastError& failure) {
        EXPECT_STREQ(failure.ClassName(), "EIntfCastError");
        EXPECT_EQ(failure.Message(), "Interface not supported");
    }
    EXPECT_FALSE(application.Connected());
    EXPECT_THROW(view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0), velmora::EIntfCastError);
    // The refusal comes while connecting, so PositionView must throw before any call goes out
    // through the method table.
    EXPECT_TRUE(viewer.positions.empty());

    // Also when the object that refuses is the running one.
    viewer.RegisterRunningApplication();
    // A refusal by the running object ends the attempt. If the client went on to create an object
    // instead, the count below would be 2.
    EXPECT_THROW(application.Connect(), velmora::EIntfCastError);
    EXPECT_EQ(viewer.applicationsCreated, 1); // only the first attempt created one
}

// A null message stands for a description with nothing left after trimming, where the text of the
// status takes its place.
struct DescriptionCase {
    const wchar_t* description;
    const char* message; // nullptr: the status text
};

TEST_F(ClientOnSystemRunTime, FailedCallWithErrorInfoShowsItsTrimmedDescription) {
    // Control characters, spaces and full stops are taken from the end in any mixture until
    // another character stops it. "Ends with dots...\t." loses the last full stop, then the tab,
    // then three more full stops. In the 'terrain.dat' case the closing quote stops the trimming,
    // so the inner full stop stays.
    const DescriptionCase cases[] = {
        {L"The view cannot move there. \r\n", "The view cannot move there"},
        {L"Cannot open 'terrain.dat'.", "Cannot open 'terrain.dat'"},
        {L"Ends with dots...\t.", "Ends with dots"},
        // A two-byte full stop is a character of its own, not a full stop.
        {L"\u89c6\u56fe\u65e0\u6cd5\u79fb\u52a8\u3002 ",
         "\xe8\xa7\x86\xe5\x9b\xbe\xe6\x97\xa0\xe6\xb3\x95\xe7\xa7\xbb\xe5\x8a\xa8\xe3\x80\x82"},
        {L" . \r\n", nullptr},
        {L"", nullptr},
    };
    viewer.RegisterClasses();
    // One view serves all the cases, so each failure follows another on the same connection and
    // anything carried over from the one before would show.
    velmora::TGlobeView view;
    for (const DescriptionCase& c : cases) {
        SCOPED_TRACE(wintest::Utf8(c.description));
        fake::Answer answer{E_INVALIDARG, c.description};
        answer.source = L"Globe.View";
        answer.helpFile = L"C:\\help\\globe.hlp";
        viewer.positionAnswers = {answer};
        try {
            view.PositionView(1.0, 2.0, 3.0, 0.0, 0.0, 1203, 12.0);
            FAIL() << "a failed call went through";
        } catch (const velmora::EOleException& failure) {
            EXPECT_STREQ(failure.ClassName(), "EOleException");
            EXPECT_EQ(failure.ErrorCode(), E_INVALIDARG);
            EXPECT_EQ(failure.Message(), c.message ? c.message : wintest::StatusText(E_INVALIDARG));
            // Source and help file are expected in every case, also where the description is
            // blank: only the message falls back to the status text.
            EXPECT_EQ(failure.Source(), "Globe.View");
            EXPECT_EQ(failure.HelpFile(), "C:\\help\\globe.hlp");
        }
        // The error information was taken, not left for the next failure.
        IErrorInfo* left = nullptr;
        // S_FALSE means that the thread holds no error object. If there is one, GetErrorInfo hands
        // over a reference, which the branch below releases.
        EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);
        if (left) {
            left->Release();
        }
    }
}

TEST_F(ClientOnSystemRunTime, FailedCallWithoutErrorInfoShowsTheStatusText) {
    viewer.RegisterClasses();
    velmora::TGlobeApplication application;
    ComPtr<velmora::ISamplePoint> point;
    // E_NOINTERFACE returned by the method itself is an ordinary failed call, reported as
    // EOleException with its status text. EIntfCastError is for an interface refused while
    // connecting.
    for (const HRESULT status : {E_FAIL, E_INVALIDARG, E_NOINTERFACE, CustomerStatus}) {
        SCOPED_TRACE(wintest::OleErrorFallback(status));
        viewer.queryAnswers = {{status}};
        try {
            application.QueryPointAt(400.0, 300.0, point);
            FAIL() << "a failed call went through";
        } catch (const velmora::EOleException& failure) {
            EXPECT_EQ(failure.ErrorCode(), status);
            EXPECT_EQ(failure.Message(), wintest::StatusText(status));
            EXPECT_EQ(failure.Source(), "");
        }
    }
    if (wintest::UnderWine()) {
        // Wine has a text for the first two and none for E_NOINTERFACE.
        EXPECT_TRUE(wintest::SystemText(E_FAIL).has_value());
        EXPECT_FALSE(wintest::SystemText(E_NOINTERFACE).has_value());
    }
    // A status of 0 or above is success, also when it is not 0.
    viewer.queryAnswers = {{S_FALSE}};
    // S_FALSE is 1, so a client that compared with S_OK instead of testing the sign would throw
    // here.
    application.QueryPointAt(400.0, 300.0, point);
    EXPECT_TRUE(point);
}

TEST_F(ClientOnSystemRunTime, PointQueryReleasesThePreviousPointFirstAndMayGiveNone) {
    viewer.RegisterClasses();
    velmora::TGlobeApplication application;
    ComPtr<velmora::ISamplePoint> point;
    application.QueryPointAt(400.0, 300.0, point);
    application.QueryPointAt(400.0, 300.0, point);
    ASSERT_EQ(viewer.queries.size(), 2u);
    EXPECT_EQ(viewer.queries[0].pointsAlive, 0);
    EXPECT_EQ(viewer.queries[1].pointsAlive, 0) << "the previous point object was still held";
    EXPECT_EQ(viewer.queries[1].x, 400.0);
    EXPECT_EQ(viewer.queries[1].y, 300.0);
    EXPECT_EQ(viewer.livePoints, 1);

    // The call now succeeds but hands back a null pointer. That is no error for the client: the
    // caller gets an empty pointer, and the earlier point has still been released.
    viewer.queryGivesNoObject = true;
    application.QueryPointAt(400.0, 300.0, point);
    EXPECT_FALSE(point);
    EXPECT_EQ(viewer.livePoints, 0);
}

TEST_F(ClientOnSystemRunTime, PositionViewPassesEveryValueUnchanged) {
    viewer.RegisterClasses();
    velmora::TGlobeView view;
    // The values are chosen so that a detour through float would change them: the smallest
    // denormal would become 0, the largest double would overflow, and the neighbour of 12.0 would
    // turn into 12.0 itself.
    const double denormal = std::numeric_limits<double>::denorm_min();
    const double largest = std::numeric_limits<double>::max();
    view.PositionView(-0.0, denormal, largest, -123.456, 1e-300,
                      std::numeric_limits<std::int32_t>::min(), std::nextafter(12.0, 13.0));
    ASSERT_EQ(viewer.positions.size(), 1u);
    const fake::PositionCall& call = viewer.positions[0];
    // Bit patterns are compared because == takes -0.0 and 0.0 for equal, so a lost sign would go
    // unnoticed.
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    EXPECT_EQ(bits(call.latitude), bits(-0.0));
    EXPECT_EQ(bits(call.longitude), bits(denormal));
    EXPECT_EQ(bits(call.metres), bits(largest));
    EXPECT_EQ(bits(call.fourth), bits(-123.456));
    EXPECT_EQ(bits(call.fifth), bits(1e-300));
    // In the 32-bit convention this argument takes four bytes between eight-byte doubles. If its
    // size were wrong on one side, the double after it would be read from the wrong place.
    EXPECT_EQ(call.code, std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(bits(call.last), bits(std::nextafter(12.0, 13.0)));
}

} // namespace
