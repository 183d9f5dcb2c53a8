// Bases for objects that implement the globe viewer's interfaces: a counted IUnknown, an
// IDispatch that offers no late binding, and every placeholder entry answering E_NOTIMPL, so
// that an implementation (the stand-in viewer, a test's fake) writes only the methods it means.
#pragma once

#include "globe/GlobeLib_TLB.h"

#include <functional>
#include <utility>

namespace velmora::globeviewer {

// IUnknown and IDispatch for an object of Interface. It answers IUnknown, IDispatch and, when
// given, its own interface identifier.
template <class Interface> class DispatchObject : public Interface {
public:
    explicit DispatchObject(const IID* ownIid) : ownIid_(ownIid) {}
    DispatchObject(const DispatchObject&) = delete;
    DispatchObject& operator=(const DispatchObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) ||
            (ownIid_ && IsEqualIID(riid, *ownIid_))) {
            *ppvObject = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override {
        if (!pctinfo) {
            return E_POINTER;
        }
        *pctinfo = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) override {
        if (ppTInfo) {
            *ppTInfo = nullptr;
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

    // The references held, for tests.
    ULONG References() const noexcept { return refs_; }

protected:
    // Appended after the interface's entries, so the method table keeps its layout.
    virtual ~DispatchObject() = default;

private:
    ULONG refs_ = 1;
    const IID* ownIid_;
};

#define VELMORA_PLACEHOLDER(n)                                                                     \
    HRESULT STDMETHODCALLTYPE Entry##n() override {                                                \
        return E_NOTIMPL;                                                                          \
    }

// Implements every entry of IGlobeApplication but QueryPointAt.
class GlobeApplicationBase : public DispatchObject<IGlobeApplication> {
public:
    GlobeApplicationBase() : DispatchObject(&IID_IGlobeApplication) {}
    VELMORA_PLACEHOLDER(07)
    VELMORA_PLACEHOLDER(08)
    VELMORA_PLACEHOLDER(09)
    VELMORA_PLACEHOLDER(10)
    VELMORA_PLACEHOLDER(11)
    VELMORA_PLACEHOLDER(12)
    VELMORA_PLACEHOLDER(13)
    VELMORA_PLACEHOLDER(14)
    VELMORA_PLACEHOLDER(15)
    VELMORA_PLACEHOLDER(16)
    VELMORA_PLACEHOLDER(17)
    VELMORA_PLACEHOLDER(18)
    VELMORA_PLACEHOLDER(19)
    VELMORA_PLACEHOLDER(21)
    VELMORA_PLACEHOLDER(22)
    VELMORA_PLACEHOLDER(23)
    VELMORA_PLACEHOLDER(24)
    VELMORA_PLACEHOLDER(25)
    VELMORA_PLACEHOLDER(26)
    VELMORA_PLACEHOLDER(27)
    VELMORA_PLACEHOLDER(28)
    VELMORA_PLACEHOLDER(29)
    VELMORA_PLACEHOLDER(30)
    VELMORA_PLACEHOLDER(31)
    VELMORA_PLACEHOLDER(32)
    VELMORA_PLACEHOLDER(33)
    VELMORA_PLACEHOLDER(34)
    VELMORA_PLACEHOLDER(35)
    VELMORA_PLACEHOLDER(36)
    VELMORA_PLACEHOLDER(37)
    VELMORA_PLACEHOLDER(38)
    VELMORA_PLACEHOLDER(39)
    VELMORA_PLACEHOLDER(40)
    VELMORA_PLACEHOLDER(41)
};

// Implements every entry of IGlobeView but PositionView.
class GlobeViewBase : public DispatchObject<IGlobeView> {
public:
    GlobeViewBase() : DispatchObject(&IID_IGlobeView) {}
    VELMORA_PLACEHOLDER(07)
    VELMORA_PLACEHOLDER(08)
    VELMORA_PLACEHOLDER(09)
    VELMORA_PLACEHOLDER(10)
    VELMORA_PLACEHOLDER(11)
    VELMORA_PLACEHOLDER(12)
    VELMORA_PLACEHOLDER(13)
    VELMORA_PLACEHOLDER(14)
    VELMORA_PLACEHOLDER(15)
    VELMORA_PLACEHOLDER(16)
    VELMORA_PLACEHOLDER(17)
    VELMORA_PLACEHOLDER(18)
    VELMORA_PLACEHOLDER(20)
    VELMORA_PLACEHOLDER(21)
    VELMORA_PLACEHOLDER(22)
    VELMORA_PLACEHOLDER(23)
};

// Implements every entry of ISamplePoint but ReadElevation.
class SamplePointBase : public DispatchObject<ISamplePoint> {
public:
    SamplePointBase() : DispatchObject(nullptr) {}
    VELMORA_PLACEHOLDER(07)
    VELMORA_PLACEHOLDER(08)
};

#undef VELMORA_PLACEHOLDER

// A class object whose CreateInstance asks create for an object and the interface asked for.
class ClassFactory final : public IClassFactory {
public:
    // Gives a new object holding one reference, or nullptr when it cannot make one.
    using Create = std::function<IUnknown*()>;
    explicit ClassFactory(Create create) : create_(std::move(create)) {}
    ClassFactory(const ClassFactory&) = delete;
    ClassFactory& operator=(const ClassFactory&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
        if (!ppvObject) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            *ppvObject = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppvObject = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppvObject) override {
        if (!ppvObject) {
            return E_POINTER;
        }
        *ppvObject = nullptr;
        if (pUnkOuter) {
            return CLASS_E_NOAGGREGATION;
        }
        IUnknown* object = create_();
        if (!object) {
            return E_OUTOFMEMORY;
        }
        const HRESULT result = object->QueryInterface(riid, ppvObject);
        object->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    ~ClassFactory() = default;

    ULONG refs_ = 1;
    Create create_;
};

} // namespace velmora::globeviewer
