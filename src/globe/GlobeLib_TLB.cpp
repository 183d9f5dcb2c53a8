#include "globe/GlobeLib_TLB.h"

#include "globe/OleErrors.h"

namespace velmora {

using com::ComPtr;

void TOleServer::Loaded() {
    if (AutoConnect) {
        Connect();
    }
}

ComPtr<IUnknown> TOleServer::GetServer(REFCLSID clsid) const {
    ComPtr<IUnknown> server;
    // ckRunningOrNew, the only kind: attach to a running object, create one only when none runs.
    if (GetActiveObject(clsid, nullptr, server.ReleaseAndGetAddressOf()) != S_OK || !server) {
        OleCheck(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                  IID_IUnknown, server.ReleaseAndGetVoidAddressOf()));
    }
    return server;
}

TGlobeApplication::~TGlobeApplication() = default;

void TGlobeApplication::Connect() {
    if (intf_) {
        return;
    }
    // The server's IUnknown is let go when this returns, on failure too.
    const ComPtr<IUnknown> server = GetServer(CLSID_GlobeApplication);
    IntfCast(server.Get(), IID_IGlobeApplication, intf_.ReleaseAndGetVoidAddressOf());
}

IGlobeApplication* TGlobeApplication::DefaultInterface() {
    if (!intf_) {
        Connect();
    }
    return intf_.Get();
}

void TGlobeApplication::QueryPointAt(double x, double y, ComPtr<ISamplePoint>& point) {
    IGlobeApplication* application = DefaultInterface();
    // The caller's previous point object goes before the viewer is asked for the next.
    SafeCallCheck(application->QueryPointAt(x, y, point.ReleaseAndGetAddressOf()));
}

TGlobeView::~TGlobeView() = default;

void TGlobeView::Connect() {
    if (intf_) {
        return;
    }
    const ComPtr<IUnknown> server = GetServer(CLSID_GlobeView);
    IntfCast(server.Get(), IID_IGlobeView, intf_.ReleaseAndGetVoidAddressOf());
}

IGlobeView* TGlobeView::DefaultInterface() {
    if (!intf_) {
        Connect();
    }
    return intf_.Get();
}

void TGlobeView::PositionView(double latitude, double longitude, double height, double value4,
                              double value5, std::int32_t value6, double value7) {
    SafeCallCheck(DefaultInterface()->PositionView(latitude, longitude, height, value4, value5,
                                                   value6, value7));
}

} // namespace velmora
