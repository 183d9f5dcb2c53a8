// The wrappers connect as ckRunningOrNew says, hold their connection through failed calls and
// release it when they go.
#include "globe/GlobeLib_TLB.h"
#include "globe/OleErrors.h"
#include "platform/globeviewer/GlobeObjects.h"
#include "platform/sysutils/SysUtils.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace velmora;
using velmora::com::ComPtr;

namespace {

// What the fake viewer was asked and how it answers.
struct FakeServer {
    int applicationsMade = 0;
    int viewsMade = 0;
    // Raised by the constructors of the two fake objects and lowered by their destructors, so zero
    // means that the last reference to each was given back.
    int alive = 0; // application and view objects
    int pointsAlive = 0;
    // Filled in call order, also for a creation that then fails.
    std::vector<IID> askedFor;
    // When false, the fakes refuse only their own viewer interface. A request for IUnknown still
    // goes to the base class, so creation works and the query that follows it fails.
    bool offerInterface = true;
    // A failing value makes the factory return before it makes an object, so the two made counters
    // stay as they were.
    HRESULT createResult = S_OK;
    HRESULT callResult = S_OK;
    bool giveNoPoint = false;
    int positionCalls = 0;
    // -1 stands for no query yet, as a real count is zero or more.
    int pointsAliveAtQuery = -1;
    bool slotEmptyAtQuery = false;
};

class FakePoint final : public globeviewer::SamplePointBase {
public:
    explicit FakePoint(FakeServer& server) : server_(server) { ++server_.pointsAlive; }
    HRESULT STDMETHODCALLTYPE ReadElevation(double* elevation) override {
        *elevation = 7.0;
        return S_OK;
    }

private:
    // Private, so no test can put a point on the stack or delete it directly. It goes through
    // reference counting, and the counter drops at that moment.
    ~FakePoint() override { --server_.pointsAlive; }
    FakeServer& server_;
};

class FakeApplication final : public globeviewer::GlobeApplicationBase {
public:
    explicit FakeApplication(FakeServer& server) : server_(server) { ++server_.alive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!server_.offerInterface && IsEqualIID(riid, IID_IGlobeApplication)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return GlobeApplicationBase::QueryInterface(riid, ppv);
    }
    // Only a failing callResult is passed on; with any success value the answer is S_OK. On
    // failure the caller's slot is left as it came in.
    HRESULT STDMETHODCALLTYPE QueryPointAt(double, double, ISamplePoint** point) override {
        // Both values are taken before the failure check and before a new point is made, so they
        // show what the caller had done with its old point by the time of the call.
        server_.pointsAliveAtQuery = server_.pointsAlive;
        server_.slotEmptyAtQuery = *point == nullptr;
        if (FAILED(server_.callResult)) {
            return server_.callResult;
        }
        *point = server_.giveNoPoint ? nullptr : new FakePoint(server_);
        return S_OK;
    }

private:
    ~FakeApplication() override { --server_.alive; }
    FakeServer& server_;
};

class FakeView final : public globeviewer::GlobeViewBase {
public:
    explicit FakeView(FakeServer& server) : server_(server) { ++server_.alive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!server_.offerInterface && IsEqualIID(riid, IID_IGlobeView)) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        return GlobeViewBase::QueryInterface(riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE PositionView(double, double, double, double, double, std::int32_t,
                                           double) override {
        // Counted before the answer is given, so failed calls count too.
        ++server_.positionCalls;
        return server_.callResult;
    }

private:
    ~FakeView() override { --server_.alive; }
    FakeServer& server_;
};

// One class serves both viewer classes; the flag given at construction decides which fake it
// makes.
class FakeFactory final : public IClassFactory {
public:
    FakeFactory(FakeServer& server, bool view) : server_(server), view_(view) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs_ no longer exists once the object has deleted
        // itself.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
        *ppv = nullptr;
        // Recorded ahead of the failure check, so a refused creation still shows what was asked
        // for.
        server_.askedFor.push_back(riid);
        if (FAILED(server_.createResult)) {
            return server_.createResult;
        }
        IUnknown* object;
        if (view_) {
            ++server_.viewsMade;
            object = new FakeView(server_);
        } else {
            ++server_.applicationsMade;
            object = new FakeApplication(server_);
        }
        // The query takes the caller's reference and the Release below gives up the one from
        // creation. When the query is refused no reference remains, so the object goes here and
        // does not leak.
        const HRESULT result = object->QueryInterface(riid, ppv);
        object->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~FakeFactory() = default;
    FakeServer& server_;
    bool view_;
    // The first reference belongs to whoever made the factory; Register gives it up once COM holds
    // its own.
    ULONG refs_ = 1;
};

class Connecting : public ::testing::Test {
protected:
    // S_OK exactly: S_FALSE would mean that the thread was already initialized, so an earlier
    // CoInitialize had not been balanced.
    void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
    // The order matters. The registrations hold references to factories and running objects, so
    // they are revoked before the counters are checked, and COM is shut down last. Wrappers local
    // to a test body are gone by now, so anything still alive was leaked.
    void TearDown() override {
        for (DWORD cookie : classCookies_) {
            CoRevokeClassObject(cookie);
        }
        for (DWORD cookie : runningCookies_) {
            RevokeActiveObject(cookie, nullptr);
        }
        EXPECT_EQ(server.alive, 0);
        EXPECT_EQ(server.pointsAlive, 0);
        CoUninitialize();
    }

    // The viewer installed but not running.
    void RegisterClasses() {
        Register(CLSID_GlobeApplication, new FakeFactory(server, false));
        Register(CLSID_GlobeView, new FakeFactory(server, true));
    }
    // Takes over the caller's reference to the factory. The cookie is kept so that TearDown can
    // revoke the registration.
    void Register(REFCLSID clsid, IClassFactory* factory) {
        DWORD cookie = 0;
        // REGCLS_MULTIPLEUSE lets one registration serve several creations, which the tests that
        // connect more than once need.
        ASSERT_EQ(
            CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
        factory->Release();
        classCookies_.push_back(cookie);
    }
    // The viewer running, its application object in the running-object table.
    FakeApplication* RunApplication() {
        auto* application = new FakeApplication(server);
        DWORD cookie = 0;
        // EXPECT, not ASSERT, because ASSERT returns without a value and so works only in
        // functions returning void.
        EXPECT_EQ(
            RegisterActiveObject(application, CLSID_GlobeApplication, ACTIVEOBJECT_STRONG, &cookie),
            S_OK);
        // The strong registration now keeps the object alive. The pointer returned is borrowed and
        // holds good until TearDown revokes the registration.
        application->Release();
        runningCookies_.push_back(cookie);
        return application;
    }

    // The fakes keep a reference to this member, so it has to outlive them; it does, as the
    // fixture is destroyed only after TearDown.
    FakeServer server;

private:
    std::vector<DWORD> classCookies_;
    std::vector<DWORD> runningCookies_;
};

TEST_F(Connecting, CreatesOneWhenNoneRunsAndAsksItForIUnknown) {
    RegisterClasses();
    {
        TGlobeApplication application;
        EXPECT_FALSE(application.AutoConnect);
        EXPECT_EQ(application.ConnectKind, ckRunningOrNew);
        application.Loaded(); // AutoConnect off: nothing connects when the owner is created
        EXPECT_FALSE(application.Connected());
        EXPECT_EQ(server.applicationsMade, 0);

        application.Connect();
        EXPECT_TRUE(application.Connected());
        EXPECT_EQ(server.applicationsMade, 1);
        // ASSERT, because the next line reads the first element.
        ASSERT_EQ(server.askedFor.size(), 1u);
        EXPECT_TRUE(IsEqualIID(server.askedFor[0], IID_IUnknown));
        EXPECT_EQ(server.viewsMade, 0); // the view connects on its own first call

        application.Connect(); // a held connection: nothing happens
        EXPECT_EQ(server.applicationsMade, 1);
        EXPECT_EQ(server.alive, 1);
    }
    EXPECT_EQ(server.alive, 0); // the wrapper released it when it went
}

TEST_F(Connecting, AttachesToTheRunningObjectAndCreatesNothing) {
    FakeApplication* running = RunApplication();
    // The table holds references of its own, so the checks compare with this starting count and
    // not with a fixed number.
    const ULONG before = running->References();
    {
        TGlobeApplication application;
        application.Connect();
        EXPECT_EQ(application.DefaultInterface(), running);
        // Exactly one more: whatever references connecting took on the way have been given back,
        // and only the wrapper's stays.
        EXPECT_EQ(running->References(), before + 1);
        TGlobeApplication second; // a later connection finds the same object
        second.Connect();
        EXPECT_EQ(second.DefaultInterface(), running);
    }
    EXPECT_EQ(running->References(), before);
    EXPECT_EQ(server.applicationsMade, 0);
    EXPECT_TRUE(server.askedFor.empty());
}

TEST_F(Connecting, AutoConnectConnectsWhenLoaded) {
    RegisterClasses();
    TGlobeView view;
    view.AutoConnect = true;
    view.Loaded();
    EXPECT_TRUE(view.Connected());
    EXPECT_EQ(server.viewsMade, 1);
}

TEST_F(Connecting, ViewConnectsBeforeEachCallWhileItHoldsNoConnection) {
    TGlobeView view;
    // Not installed: the first call fails to connect, and the view stays unconnected.
    try {
        view.PositionView(1, 2, 3, 0, 0, 1203, 12);
        FAIL() << "no viewer to connect to";
    } catch (const EOleSysError& e) {
        EXPECT_STREQ(e.ClassName(), "EOleSysError");
        EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(e.Message(), OleErrorText(REGDB_E_CLASSNOTREG));
    }
    EXPECT_FALSE(view.Connected());

    // The same view is used again after its failed attempt, which shows that a failure is not
    // remembered.
    RegisterClasses();
    view.PositionView(1, 2, 3, 0, 0, 1203, 12); // connects, then calls
    EXPECT_TRUE(view.Connected());
    EXPECT_EQ(server.viewsMade, 1);
    EXPECT_EQ(server.positionCalls, 1);

    // A failed call keeps the connection; the next call uses it.
    server.callResult = E_FAIL;
    EXPECT_THROW(view.PositionView(1, 2, 3, 0, 0, 1203, 12), EOleException);
    EXPECT_TRUE(view.Connected());
    server.callResult = S_OK;
    view.PositionView(1, 2, 3, 0, 0, 1203, 12);
    EXPECT_EQ(server.viewsMade, 1);
    // One success, one failure and one more success make three. The very first attempt found no
    // viewer and so never reached the fake.
    EXPECT_EQ(server.positionCalls, 3);
    EXPECT_EQ(server.applicationsMade, 0);
}

TEST_F(Connecting, AnObjectWithoutTheInterfaceIsLetGoAndTriedAgainNextTime) {
    RegisterClasses();
    // The factory still makes the object; it is the query for the viewer interface that fails,
    // hence EIntfCastError and not EOleSysError.
    server.offerInterface = false;
    TGlobeApplication application;
    TGlobeView view;
    for (TOleServer* wrapper : std::initializer_list<TOleServer*>{&application, &view}) {
        try {
            wrapper->Connect();
            FAIL() << "interface refused";
        } catch (const EIntfCastError& e) {
            EXPECT_EQ(e.Message(), "Interface not supported");
        }
        EXPECT_FALSE(wrapper->Connected());
        // Checked within the loop, so each wrapper must have released its refused object before
        // the next one connects.
        EXPECT_EQ(server.alive, 0);
    }
    server.offerInterface = true;
    application.Connect();
    view.Connect();
    // One object was made for the refused attempt and one for this connection, for each of the two
    // classes.
    EXPECT_EQ(server.applicationsMade, 2);
    EXPECT_EQ(server.viewsMade, 2);
}

TEST_F(Connecting, CreationFailuresRaiseOleSysErrorWithTheSystemTextOrTheCode) {
    RegisterClasses();
    struct Case {
        HRESULT status;
        std::string message;
    };
    // The last status has no system text, so its message is the code itself in eight hexadecimal
    // digits.
    const Case cases[] = {
        {E_OUTOFMEMORY, OleErrorText(E_OUTOFMEMORY)},
        {CO_E_SERVER_EXEC_FAILURE, OleErrorText(CO_E_SERVER_EXEC_FAILURE)},
        {static_cast<HRESULT>(0x8004BEEFu), "OLE error 8004BEEF"},
    };
    for (const Case& c : cases) {
        server.createResult = c.status;
        // A new wrapper for each case, so no connection state carries over from the one before.
        TGlobeApplication application;
        try {
            application.Connect();
            FAIL() << c.message;
        } catch (const EOleSysError& e) {
            EXPECT_STREQ(e.ClassName(), "EOleSysError");
            EXPECT_EQ(e.ErrorCode(), c.status);
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_FALSE(application.Connected());
    }
#ifndef _WIN32
    // Windows gives its texts in the system's language, so a fixed English wording can be compared
    // only elsewhere.
    EXPECT_EQ(cases[0].message,
              "Not enough memory resources are available to complete this operation");
#endif
}

// Does without the fixture, whose SetUp would initialize COM. Initialization belongs to a thread,
// so a new thread starts without it whatever the test thread has done; join waits until its checks
// have run.
TEST(ConnectingOutsideAnApartment, FailsWithTheRunTimeStatus) {
    std::thread([] {
        TGlobeApplication application;
        try {
            application.Connect();
            FAIL() << "no apartment";
        } catch (const EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), CO_E_NOTINITIALIZED);
#ifndef _WIN32
            EXPECT_EQ(e.Message(), "CoInitialize has not been called");
#endif
        }
    }).join();
}

TEST_F(Connecting, PointQueryReleasesThePreviousPointBeforeAskingTheViewer) {
    RegisterClasses();
    TGlobeApplication application;
    application.Connect();
    ComPtr<ISamplePoint> point;
    application.QueryPointAt(400.0, 300.0, point);
    ASSERT_TRUE(point);
    EXPECT_EQ(server.pointsAlive, 1);

    application.QueryPointAt(400.0, 300.0, point);
    // With the old point still held during the call, this would be 1. The check below it shows
    // that the viewer was also handed an empty slot.
    EXPECT_EQ(server.pointsAliveAtQuery, 0);
    EXPECT_TRUE(server.slotEmptyAtQuery);
    EXPECT_EQ(server.pointsAlive, 1);

    server.giveNoPoint = true; // success without an object: the slot stays empty
    application.QueryPointAt(400.0, 300.0, point);
    EXPECT_FALSE(point);
    EXPECT_EQ(server.pointsAlive, 0);

    // Fills the slot again first, so that finding it empty after the failed call proves the old
    // point was released and not just missing.
    server.giveNoPoint = false;
    application.QueryPointAt(400.0, 300.0, point);
    server.callResult = E_FAIL;
    EXPECT_THROW(application.QueryPointAt(400.0, 300.0, point), EOleException);
    EXPECT_FALSE(point);
    EXPECT_EQ(server.pointsAlive, 0);
    EXPECT_TRUE(application.Connected());
}

TEST_F(Connecting, PointQueryConnectsFirstWhenNotConnected) {
    RegisterClasses();
    TGlobeApplication application;
    ComPtr<ISamplePoint> point;
    // No Connect beforehand: the query has to make the connection itself before it can reach the
    // viewer.
    application.QueryPointAt(400.0, 300.0, point);
    EXPECT_TRUE(application.Connected());
    EXPECT_TRUE(point);
}

} // namespace
