// GlobeLib_TLB: the globe viewer's automation objects as the program reaches them, early-bound
// through their method tables, and the two wrapper components that connect to them.
//
// Entries count from 0 over the whole table: 0-2 IUnknown, 3-6 IDispatch, then each
// interface's own methods in order. Of the viewer's methods the program calls three; the others
// hold their places as EntryNN (NN their entry) and are never called.
#pragma once

#include "platform/com/Com.h"
#include "platform/com/ComPtr.h"

#include <cstdint>

namespace velmora {

// {8097D7E9-DB9E-4AEF-9B28-61D82A1DF784}
inline constexpr CLSID CLSID_GlobeApplication = {
    0x8097D7E9, 0xDB9E, 0x4AEF, {0x9B, 0x28, 0x61, 0xD8, 0x2A, 0x1D, 0xF7, 0x84}};
// {2830837B-D4E8-48C6-B6EE-04633372ABE4}
inline constexpr IID IID_IGlobeApplication = {
    0x2830837B, 0xD4E8, 0x48C6, {0xB6, 0xEE, 0x04, 0x63, 0x33, 0x72, 0xAB, 0xE4}};
// {AFD07A5E-3E20-4D77-825C-2F6D1A50BE5B}
inline constexpr CLSID CLSID_GlobeView = {
    0xAFD07A5E, 0x3E20, 0x4D77, {0x82, 0x5C, 0x2F, 0x6D, 0x1A, 0x50, 0xBE, 0x5B}};
// {80A43F86-E2CD-4671-A7FA-E5627B519711}
inline constexpr IID IID_IGlobeView = {
    0x80A43F86, 0xE2CD, 0x4671, {0xA7, 0xFA, 0xE5, 0x62, 0x7B, 0x51, 0x97, 0x11}};

// The object that a point query gives; the program calls it without asking it for another
// interface.
struct ISamplePoint : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Entry07() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry08() = 0;
    // Entry 9: the terrain elevation at the point, in metres.
    virtual HRESULT STDMETHODCALLTYPE ReadElevation(double* elevation) = 0;
};

// The viewer application: 35 methods of its own, entries 7 to 41.
struct IGlobeApplication : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Entry07() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry08() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry09() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry18() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry19() = 0;
    // Entry 20: the terrain point under the view's pixel (x, y), in a new point object.
    virtual HRESULT STDMETHODCALLTYPE QueryPointAt(double x, double y, ISamplePoint** point) = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry22() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry23() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry24() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry25() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry26() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry27() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry28() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry29() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry30() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry31() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry32() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry33() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry34() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry35() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry36() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry37() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry38() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry39() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry40() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry41() = 0;
};

// The viewer's view: 17 methods of its own, entries 7 to 23.
struct IGlobeView : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Entry07() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry08() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry09() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry10() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry11() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry12() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry13() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry14() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry15() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry17() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry18() = 0;
    // Entry 19: moves the camera over latitude and longitude to the height in metres.
    virtual HRESULT STDMETHODCALLTYPE PositionView(double latitude, double longitude, double height,
                                                   double value4, double value5,
                                                   std::int32_t value6, double value7) = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry20() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry21() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry22() = 0;
    virtual HRESULT STDMETHODCALLTYPE Entry23() = 0;
};

// How a wrapper finds its server object.
enum TConnectKind {
    // The running object of the class, and only when none runs a new one.
    ckRunningOrNew,
};

// The role of a server wrapper component: it connects on demand and holds its interface until
// it is destroyed; a failed call does not drop it, and connecting again while it is held does
// nothing.
class TOleServer {
public:
    TOleServer() = default;
    TOleServer(const TOleServer&) = delete;
    TOleServer& operator=(const TOleServer&) = delete;
    virtual ~TOleServer() = default;

    // Whether Loaded connects (when the owner has created the component); off for the
    // program's wrappers, which connect when first used.
    bool AutoConnect = false;
    TConnectKind ConnectKind = ckRunningOrNew;

    // The owner calls this once it has created the component from its description.
    void Loaded();
    // Holds the wrapper's interface afterwards, or raises; nothing happens while it is held.
    virtual void Connect() = 0;
    virtual bool Connected() const noexcept = 0;

protected:
    // The server object of the class by ConnectKind: the running one (GetActiveObject), else a
    // new in-process or local server asked for IUnknown (CoCreateInstance). A failure to
    // create raises EOleSysError.
    com::ComPtr<IUnknown> GetServer(REFCLSID clsid) const;
};

// The component GlobeApplication1.
class TGlobeApplication : public TOleServer {
public:
    ~TGlobeApplication() override; // releases the interface

    void Connect() override;
    bool Connected() const noexcept override { return static_cast<bool>(intf_); }
    // The interface held, connecting first while none is.
    IGlobeApplication* DefaultInterface();

    // Releases the object that point holds, then asks the viewer for the point object under
    // the view's pixel (x, y) and stores it in point. A failure status raises EOleException;
    // success without an object leaves point empty.
    void QueryPointAt(double x, double y, com::ComPtr<ISamplePoint>& point);

private:
    com::ComPtr<IGlobeApplication> intf_;
};

// The component GlobeView1.
class TGlobeView : public TOleServer {
public:
    ~TGlobeView() override; // releases the interface

    void Connect() override;
    bool Connected() const noexcept override { return static_cast<bool>(intf_); }
    // The interface held, connecting first while none is.
    IGlobeView* DefaultInterface();

    // Passes the values unchanged; a failure status raises EOleException.
    void PositionView(double latitude, double longitude, double height, double value4,
                      double value5, std::int32_t value6, double value7);

private:
    com::ComPtr<IGlobeView> intf_;
};

} // namespace velmora
