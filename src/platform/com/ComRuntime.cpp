// Our object run time, for systems without COM. Windows uses its own.
#ifndef _WIN32

#include "platform/com/Com.h"
#include "platform/com/ComPtr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

// The identifiers are COM's own, so that data written for either run time means the same.
const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

using velmora::com::ComPtr;

namespace {

// ---- strings

// The byte count sits before the characters, as COM lays a BSTR out.
constexpr std::size_t PrefixBytes = sizeof(std::uint32_t);

// Sizes the block for prefix, characters and one terminator, then returns a pointer just past the
// prefix. With two-byte characters, length 3 needs 4 + 4 * 2 = 12 bytes and stores a byte count of
// 6. The characters themselves are left unset for the caller to fill.
BSTR AllocateBstr(UINT length) {
    // The length is widened before the 1 is added, so the terminator's slot cannot wrap the sum
    // round in UINT.
    const std::size_t bytes = PrefixBytes + (std::size_t{length} + 1) * sizeof(OLECHAR);
    void* block = std::malloc(bytes);
    if (!block) {
        return nullptr;
    }
    // The count leaves out the terminator, which is why SysStringLen can divide it straight back
    // into characters.
    const std::uint32_t byteCount = static_cast<std::uint32_t>(length * sizeof(OLECHAR));
    std::memcpy(block, &byteCount, PrefixBytes);
    BSTR text = reinterpret_cast<BSTR>(static_cast<char*>(block) + PrefixBytes);
    text[length] = 0;
    return text;
}

// ---- apartments

struct Apartment {
    int depth = 0; // successful CoInitialize calls not yet undone
};
// Each thread counts its own CoInitialize calls, so entering on one thread does not let another
// thread use the tables.
thread_local Apartment apartment;

// Allocated once and never deleted, so the mutex still works for code that runs during static
// destruction. Observer() is built the same way and must be touched only with this mutex held.
std::mutex& ObserverMutex() {
    static auto* m = new std::mutex;
    return *m;
}
velmora::com::RuntimeObserver& Observer() {
    static auto* o = new velmora::com::RuntimeObserver;
    return *o;
}
void Notify(velmora::com::RuntimeEvent event, HRESULT result) {
    velmora::com::RuntimeObserver observer;
    {
        // The observer is copied under the lock and called after it is released. An observer that
        // itself calls CoInitialize or SetRuntimeObserver would otherwise lock the same
        // non-recursive mutex twice.
        std::lock_guard lock(ObserverMutex());
        observer = Observer();
    }
    if (observer) {
        observer(event, result);
    }
}

// ---- class table and running objects: process-wide, never torn down, so that what they
// hold stays reachable until the process ends.

struct ClassEntry {
    CLSID clsid;
    // A bit mask: CoCreateInstance accepts the entry when it shares at least one bit with the
    // context the caller asks for.
    DWORD context;
    ComPtr<IUnknown> object;
};
struct RunningEntry {
    CLSID clsid;
    // A weak entry holds no count, so whoever registered it has to revoke it before the object is
    // destroyed; GetActiveObject calls AddRef through this pointer.
    IUnknown* object; // counted unless weak
    bool weak;
};
struct Tables {
    // Guards all three tables and the cookie counter. References are dropped outside it where an
    // entry is removed, since a final Release runs foreign code that may come back here.
    std::mutex mutex;
    // One sequence serves both class objects and running objects. It starts at 1 because the
    // register functions store 0 in the caller's cookie until they succeed.
    DWORD nextCookie = 1;
    std::map<DWORD, ClassEntry> registered; // CoRegisterClassObject, by cookie
    std::vector<ClassEntry> installed;      // InstallClassServer
    std::map<DWORD, RunningEntry> running;  // RegisterActiveObject, by cookie
};
Tables& TheTables() {
    static auto* t = new Tables;
    return *t;
}

// ---- error information

thread_local ComPtr<IErrorInfo> threadErrorInfo;

// Holds one error's details, written through ICreateErrorInfo and read through IErrorInfo. Both
// bases bring their own IUnknown part, so a pointer to one interface must be obtained by cast or
// QueryInterface, never by reinterpreting the other.
class ErrorInfo final : public IErrorInfo, public ICreateErrorInfo {
public:
    // IUnknown, shared by both interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        // IUnknown is always answered with the IErrorInfo side, so that asking through either
        // interface yields the same pointer and callers can compare identities.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
            *ppv = static_cast<IErrorInfo*>(this);
        } else if (riid == IID_ICreateErrorInfo) {
            *ppv = static_cast<ICreateErrorInfo*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // The pointer handed out carries its own reference, which the caller must release.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because refs_ is gone once the object has deleted
        // itself.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
        if (!pGUID) {
            return E_INVALIDARG;
        }
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Copy(source_, out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Copy(description_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Copy(helpFile_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
        if (!out) {
            return E_INVALIDARG;
        }
        *out = helpContext_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
        guid_ = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Keep(text, source_); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override {
        return Keep(text, description_);
    }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Keep(text, helpFile_); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
        helpContext_ = context;
        return S_OK;
    }

private:
    // An empty text still yields an allocated BSTR of length zero, so a null result can only mean
    // that the allocation failed. The caller owns the BSTR and frees it with SysFreeString.
    static HRESULT Copy(const std::u16string& text, BSTR* out) {
        if (!out) {
            return E_INVALIDARG;
        }
        *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Keep(LPOLESTR text, std::u16string& field) {
        // The text is copied up to its first zero, so the caller keeps its buffer; null clears the
        // field.
        field = text ? std::u16string(text) : std::u16string();
        return S_OK;
    }

    // Starts at 1, the reference that CreateErrorInfo hands to its caller without a further
    // AddRef.
    std::atomic<ULONG> refs_{1};
    GUID guid_ = GUID_NULL;
    std::u16string source_;
    std::u16string description_;
    std::u16string helpFile_;
    DWORD helpContext_ = 0;
};

} // namespace

// ---- strings

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) {
        return nullptr;
    }
    UINT length = 0;
    while (psz[length] != 0) {
        ++length;
    }
    return SysAllocStringLen(psz, length);
}

// Copies exactly the given number of characters, embedded zeros included, where SysAllocString
// stops at the first zero. A null source gives a string of that length filled with zeros.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    BSTR text = AllocateBstr(ui);
    if (text && strIn) {
        std::memcpy(text, strIn, std::size_t{ui} * sizeof(OLECHAR));
    } else if (text) {
        std::memset(text, 0, std::size_t{ui} * sizeof(OLECHAR));
    }
    return text;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString) {
        // The block begins at the prefix, not at the characters, so the pointer steps back to what
        // malloc returned.
        std::free(reinterpret_cast<char*>(bstrString) - PrefixBytes);
    }
}

UINT SysStringLen(BSTR pbstr) {
    if (!pbstr) {
        return 0;
    }
    std::uint32_t byteCount;
    // Reading the stored count rather than searching for a terminator lets embedded zeros count
    // towards the length.
    std::memcpy(&byteCount, reinterpret_cast<const char*>(pbstr) - PrefixBytes, PrefixBytes);
    return byteCount / sizeof(OLECHAR);
}

// ---- apartments

HRESULT CoInitialize(LPVOID) {
    // The first call on a thread reports S_OK and nested ones S_FALSE. Both raise the depth, so
    // both need a matching CoUninitialize.
    const HRESULT result = apartment.depth == 0 ? S_OK : S_FALSE;
    ++apartment.depth;
    Notify(velmora::com::RuntimeEvent::Initialize, result);
    return result;
}

void CoUninitialize() {
    // A call without a matching CoInitialize leaves the depth at 0 and is reported to the observer
    // with this code. Otherwise S_OK marks the call that leaves the apartment and S_FALSE one that
    // only undoes a nested entry.
    HRESULT result = CO_E_NOTINITIALIZED;
    if (apartment.depth > 0) {
        --apartment.depth;
        result = apartment.depth == 0 ? S_OK : S_FALSE;
    }
    Notify(velmora::com::RuntimeEvent::Uninitialize, result);
}

bool velmora::com::ApartmentEntered() noexcept {
    return apartment.depth > 0;
}

void velmora::com::SetRuntimeObserver(RuntimeObserver observer) {
    std::lock_guard lock(ObserverMutex());
    Observer() = std::move(observer);
}

// ---- class table

HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD,
                              LPDWORD lpdwRegister) {
    if (!lpdwRegister || !pUnk) {
        return E_INVALIDARG;
    }
    *lpdwRegister = 0;
    if (!velmora::com::ApartmentEntered()) {
        return CO_E_NOTINITIALIZED;
    }
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const DWORD cookie = t.nextCookie++;
    // The table takes a reference of its own, which CoRevokeClassObject gives up; the caller keeps
    // the one it has.
    t.registered.emplace(cookie, ClassEntry{rclsid, dwClsContext, ComPtr<IUnknown>(pUnk)});
    *lpdwRegister = cookie;
    return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    ComPtr<IUnknown> released; // let go outside the lock: its owner may call back in
    {
        Tables& t = TheTables();
        std::lock_guard lock(t.mutex);
        auto it = t.registered.find(dwRegister);
        if (it == t.registered.end()) {
            return CO_E_OBJNOTREG;
        }
        // Moving the reference out first means that erasing the entry releases nothing while the
        // lock is held.
        released = std::move(it->second.object);
        t.registered.erase(it);
    }
    return S_OK;
}

HRESULT velmora::com::InstallClassServer(REFCLSID clsid, DWORD clsContext, IClassFactory* factory) {
    if (!factory) {
        return E_INVALIDARG;
    }
    // Declared before the lock and so destroyed after it: the old factory is released once the
    // mutex is free.
    ComPtr<IUnknown> replaced;
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    // Each class identifier has at most one installed entry, so installing again replaces both the
    // factory and its context instead of adding a second entry.
    for (ClassEntry& entry : t.installed) {
        if (entry.clsid == clsid) {
            replaced = std::move(entry.object);
            entry.context = clsContext;
            entry.object = ComPtr<IUnknown>(factory);
            return S_OK;
        }
    }
    t.installed.push_back(ClassEntry{clsid, clsContext, ComPtr<IUnknown>(factory)});
    return S_OK;
}

HRESULT velmora::com::UninstallClassServer(REFCLSID clsid) {
    ComPtr<IUnknown> released;
    {
        Tables& t = TheTables();
        std::lock_guard lock(t.mutex);
        for (auto it = t.installed.begin(); it != t.installed.end(); ++it) {
            if (it->clsid == clsid) {
                // As in CoRevokeClassObject, the reference outlives the locked block, and
                // returning from inside it unlocks before the release.
                released = std::move(it->object);
                t.installed.erase(it);
                return S_OK;
            }
        }
    }
    return REGDB_E_CLASSNOTREG;
}

// Finds a class object under the lock, then asks it for IClassFactory and creates the instance
// without the lock. The result is null on every failure found before the factory is called.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv) {
        return E_INVALIDARG;
    }
    *ppv = nullptr;
    if (!velmora::com::ApartmentEntered()) {
        return CO_E_NOTINITIALIZED;
    }
    ComPtr<IUnknown> classObject;
    {
        Tables& t = TheTables();
        std::lock_guard lock(t.mutex);
        // Registered class objects win over installed servers. Among several that match, the map's
        // order picks the lowest cookie, which is the earliest registration.
        for (const auto& [cookie, entry] : t.registered) {
            if (entry.clsid == rclsid && (entry.context & dwClsContext) != 0) {
                // The copy adds a reference, so the class object stays alive even if another
                // thread revokes it after the lock is released.
                classObject = entry.object;
                break;
            }
        }
        if (!classObject) {
            for (const ClassEntry& entry : t.installed) {
                if (entry.clsid == rclsid && (entry.context & dwClsContext) != 0) {
                    classObject = entry.object;
                    break;
                }
            }
        }
    }
    if (!classObject) {
        return REGDB_E_CLASSNOTREG;
    }
    ComPtr<IClassFactory> factory;
    if (classObject.As(IID_IClassFactory, factory) != S_OK || !factory) {
        return E_NOINTERFACE;
    }
    // Called unlocked, so a factory may register classes or create further objects while it works.
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}

// ---- running objects

HRESULT RegisterActiveObject(IUnknown* punk, REFCLSID rclsid, DWORD dwFlags, DWORD* pdwRegister) {
    if (!punk || !pdwRegister) {
        return E_INVALIDARG;
    }
    *pdwRegister = 0;
    if (!velmora::com::ApartmentEntered()) {
        return CO_E_NOTINITIALIZED;
    }
    const bool weak = (dwFlags & ACTIVEOBJECT_WEAK) != 0;
    if (!weak) {
        // Counted before the entry becomes visible, so a strong entry in the table is backed by
        // its reference from the start.
        punk->AddRef();
    }
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    const DWORD cookie = t.nextCookie++;
    t.running.emplace(cookie, RunningEntry{rclsid, punk, weak});
    *pdwRegister = cookie;
    return S_OK;
}

HRESULT RevokeActiveObject(DWORD dwRegister, void*) {
    // The entry is copied out so that its reference can be released after the lock is gone.
    RunningEntry entry{};
    {
        Tables& t = TheTables();
        std::lock_guard lock(t.mutex);
        auto it = t.running.find(dwRegister);
        if (it == t.running.end()) {
            return E_INVALIDARG;
        }
        entry = it->second;
        t.running.erase(it);
    }
    // Only strong entries were counted on registration; releasing a weak one would take away a
    // reference that belongs to someone else.
    if (!entry.weak) {
        entry.object->Release();
    }
    return S_OK;
}

HRESULT GetActiveObject(REFCLSID rclsid, void*, IUnknown** ppunk) {
    if (!ppunk) {
        return E_INVALIDARG;
    }
    *ppunk = nullptr;
    if (!velmora::com::ApartmentEntered()) {
        return CO_E_NOTINITIALIZED;
    }
    Tables& t = TheTables();
    std::lock_guard lock(t.mutex);
    for (const auto& [cookie, entry] : t.running) {
        if (entry.clsid == rclsid) {
            // The reference is taken while the lock is held. RevokeActiveObject must remove the
            // entry under the same lock before it releases, so a strong object cannot vanish in
            // between.
            entry.object->AddRef();
            *ppunk = entry.object;
            return S_OK;
        }
    }
    return MK_E_UNAVAILABLE;
}

// ---- error information

HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo) {
    // The old object is let go only on return, after the new one is in place. Setting the same
    // object again is therefore fine, and a null argument just clears the slot.
    ComPtr<IErrorInfo> previous = std::move(threadErrorInfo);
    threadErrorInfo = ComPtr<IErrorInfo>(perrinfo);
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo) {
    if (!pperrinfo) {
        return E_INVALIDARG;
    }
    *pperrinfo = threadErrorInfo.Detach();
    // The thread's slot was emptied by Detach and its reference now belongs to the caller, so a
    // second call without a new SetErrorInfo returns S_FALSE and null.
    return *pperrinfo ? S_OK : S_FALSE;
}

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo) {
        return E_INVALIDARG;
    }
    *pperrinfo = nullptr;
    // The object is born with a count of 1, and that reference goes to the caller.
    auto* info = new (std::nothrow) ErrorInfo;
    if (!info) {
        return E_OUTOFMEMORY;
    }
    *pperrinfo = static_cast<ICreateErrorInfo*>(info);
    return S_OK;
}

#endif // _WIN32
