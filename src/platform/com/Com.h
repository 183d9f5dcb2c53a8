// The object run time that all client code uses. On Windows it is the system's own (ole32,
// oleaut32); elsewhere it is our small run time in process, declared here with the same names
// and signatures, so that the client and the stand-in viewer compile unchanged on both.
//
// Our run time keeps COM's rules where a client can see them: per-thread apartments that must
// be entered with CoInitialize before objects are looked up or created, a process-wide table of
// class objects, a running-object table, per-thread error information and counted references.
// It does not marshal: every object is called directly, from whatever thread holds it.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <objbase.h>
#include <oleauto.h>

#else // our own run time

#include <cstdint>
#include <functional>

// Plain types, with the widths they have on Windows.
using HRESULT = std::int32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT = unsigned int;
using BOOL = int;
using LCID = DWORD;
using DISPID = LONG;
using LPVOID = void*;
using LPDWORD = DWORD*;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// A counted UTF-16 string: the length in bytes sits in the four bytes before the first
// character, and a terminating zero follows the last.
using BSTR = OLECHAR*;

#define STDMETHODCALLTYPE

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) noexcept {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i]) {
            return false;
        }
    }
    return true;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b) noexcept {
    return a == b;
}
inline bool IsEqualIID(REFIID a, REFIID b) noexcept {
    return a == b;
}
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) noexcept {
    return a == b;
}

#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

// The common status codes.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT MK_E_UNAVAILABLE = static_cast<HRESULT>(0x800401E3u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
inline constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105u);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802Bu);

// Class contexts and class-object registration kinds.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr DWORD REGCLS_SINGLEUSE = 0;
inline constexpr DWORD REGCLS_MULTIPLEUSE = 1;
inline constexpr DWORD REGCLS_MULTI_SEPARATE = 2;
// Running-object registration: the table holds a counted reference, or none.
inline constexpr DWORD ACTIVEOBJECT_STRONG = 0;
inline constexpr DWORD ACTIVEOBJECT_WEAK = 1;

// Types that IDispatch names in its signatures; late binding is not offered by our run time.
struct ITypeInfo;
struct tagDISPPARAMS;
struct tagVARIANT;
struct tagEXCEPINFO;
using DISPPARAMS = tagDISPPARAMS;
using VARIANT = tagVARIANT;
using EXCEPINFO = tagEXCEPINFO;

// Interfaces are plain method tables: no virtual destructor, so that entry i of the table is
// the i-th virtual function declared (IUnknown 0-2, IDispatch 3-6).
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                    LCID lcid, DISPID* rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                             WORD wFlags, DISPPARAMS* pDispParams,
                                             VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                             UINT* puArgErr) = 0;
};

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                     void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

struct IErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* pdwHelpContext) = 0;
};

struct ICreateErrorInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD dwHelpContext) = 0;
};

extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;
extern const IID IID_IErrorInfo;
extern const IID IID_ICreateErrorInfo;
extern const GUID GUID_NULL;

// Strings.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);

// The calling thread's apartment. The first CoInitialize of a thread answers S_OK, each
// further one S_FALSE; each successful call is undone by one CoUninitialize.
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// The class table. CoCreateInstance looks first among the class objects registered with
// CoRegisterClassObject, then among the installed servers (velmora::com::InstallClassServer);
// REGDB_E_CLASSNOTREG when the class is in neither for the asked context.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);

// The running-object table, by class: MK_E_UNAVAILABLE when no object of the class runs.
HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID rclsid, DWORD dwFlags, DWORD* pdwRegister);
HRESULT RevokeActiveObject(DWORD dwRegister, void* pvReserved);
HRESULT GetActiveObject(REFCLSID rclsid, void* pvReserved, IUnknown** ppunk);

// Per-thread error information. SetErrorInfo replaces the thread's object (nullptr clears
// it); GetErrorInfo hands it over and clears it, S_FALSE when the thread holds none.
HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);
HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);

namespace velmora::com {

// A server installed on the machine, as the registry would name it: found by CoCreateInstance
// in every apartment for the contexts given, and kept until uninstalled, also across
// CoUninitialize. The table holds a counted reference to the class object. Needs no apartment.
HRESULT InstallClassServer(REFCLSID clsid, DWORD clsContext, IClassFactory* factory);
HRESULT UninstallClassServer(REFCLSID clsid);

// Whether the calling thread is inside an apartment.
bool ApartmentEntered() noexcept;

// Events of the run time, for tests that check the order of start-up and shutdown.
enum class RuntimeEvent {
    // result: S_OK for the thread's first call, S_FALSE for a further one.
    Initialize,
    // result: S_OK when the call leaves the apartment, S_FALSE when an outer CoInitialize is
    // still in force, CO_E_NOTINITIALIZED when the thread was not in one (nothing happens).
    Uninitialize,
};
// Called on the calling thread after the event's effect; an empty function stops observing.
using RuntimeObserver = std::function<void(RuntimeEvent event, HRESULT result)>;
void SetRuntimeObserver(RuntimeObserver observer);

} // namespace velmora::com

#endif // _WIN32

#include <optional>
#include <string>
#include <string_view>

namespace velmora::com {

// The system's text for a status code in UTF-8, with trailing bytes of code 0x20 or below and
// full stops removed; none when the system has no text (or, on Windows, one above 255 bytes).
std::optional<std::string> SystemErrorText(HRESULT status);

// UTF-16 texts of the run time to UTF-8 and back; unpaired surrogates and malformed UTF-8
// become U+FFFD.
std::string Utf8FromOle(const OLECHAR* text, std::size_t length);
std::string Utf8FromBstr(BSTR text); // nullptr reads as empty
using OleString = std::basic_string<OLECHAR>;
OleString OleFromUtf8(std::string_view text);
// A new BSTR that the caller frees with SysFreeString.
BSTR BstrFromUtf8(std::string_view text);

} // namespace velmora::com
