// The run time's side of what the client tests rely on: the system's ole32 finds the viewer
// stand-in's class objects and running objects in this process, and answers with the statuses
// that the client's failure texts are then built from.
#include "FakeViewer.h"

#include <gtest/gtest.h>

namespace {

template <class R, class... A> R CallEntry(IUnknown* object, int entry, A... args) {
    using Entry = R(__stdcall*)(IUnknown*, A...);
    void* const* table = *reinterpret_cast<void* const* const*>(object);
    return reinterpret_cast<Entry>(table[entry])(object, args...);
}

TEST(FakeViewerOnSystemRunTime, NothingRegisteredGivesTheStatusesTheClientSees) {
    IUnknown* object = nullptr;
    EXPECT_EQ(GetActiveObject(fake::GlobeApplicationClsid, nullptr, &object), MK_E_UNAVAILABLE);
    EXPECT_EQ(CoCreateInstance(fake::GlobeApplicationClsid, nullptr,
                               CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
}

TEST(FakeViewerOnSystemRunTime, ClassObjectsAndRunningObjectsAreFoundInProcess) {
    fake::Viewer viewer;
    viewer.RegisterClasses();
    IUnknown* view = nullptr;
    ASSERT_EQ(CoCreateInstance(fake::GlobeViewClsid, nullptr,
                               CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&view)),
              S_OK);
    EXPECT_EQ(viewer.viewsCreated, 1);
    EXPECT_EQ(CallEntry<HRESULT>(view, fake::PositionViewEntry, 1.0, 2.0, 3.0, 4.0, 5.0,
                                 std::int32_t{6}, 7.0),
              S_OK);
    ASSERT_EQ(viewer.positions.size(), 1u);
    EXPECT_EQ(viewer.positions[0].code, 6);
    EXPECT_EQ(viewer.positions[0].last, 7.0);
    EXPECT_EQ(CallEntry<HRESULT>(view, 7), fake::WrongEntryStatus + 7);
    EXPECT_EQ(viewer.wrongEntries, std::vector<int>{7});
    view->Release();
    EXPECT_EQ(viewer.liveViews, 0);

    viewer.RegisterRunningApplication();
    IUnknown* running = nullptr;
    ASSERT_EQ(GetActiveObject(fake::GlobeApplicationClsid, nullptr, &running), S_OK);
    // Same apartment: the run time hands out the object itself, not a proxy.
    EXPECT_EQ(static_cast<void*>(running), static_cast<void*>(viewer.runningApplication));
    running->Release();
    viewer.RevokeRunning();
    EXPECT_EQ(viewer.liveApplications, 0);
    EXPECT_EQ(viewer.applicationsCreated, 0);
}

} // namespace
