/*
 * Tests the COM layer on a few hand-made objects: method order in the interface tables, strings,
 * apartments, the class and running object tables, error information, system texts and ComPtr. The
 * table tests call declared interfaces into hand-built tables whose entries answer with codes of
 * their own. Most later tests hand Counted or CountedFactory to the runtime and read their public
 * counters to see which references it took and gave back. Registrations, the live count and a
 * thread's error object outlast a single call, so a test undoes what it sets up. Expectations on
 * exact counts and on the project's own extensions are mostly left out on Windows.
 */
#include "platform/com/Com.h"
#include "platform/com/ComPtr.h"
#include "platform/com/HandBuiltMethodTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using velmora::com::ComPtr;
using velmora::testing::HandBuiltObject;
using velmora::testing::lastWrongEntry;

namespace {

// ---- test objects

// A plain object with a counted reference, counting how many of its kind live.
class Counted final : public IUnknown {
public:
    // Shared by all tests and compared with absolute values, so an object leaked by one test fails
    // the next one that expects 0 or 1.
    static inline int alive = 0;
    Counted() { ++alive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            // The pointer handed out carries a reference of its own, which the caller must
            // release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is copied first because refs no longer exists once the object has deleted
        // itself.
        const ULONG left = --refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // Starts at 1 for whoever wrote new Counted, so each such object needs one Release from its
    // creator besides those for references taken later.
    ULONG refs = 1;

private:
    // Private, so that Release is the only way to end an object and none can be put on the stack.
    ~Counted() { --alive; }
};

// A class object that makes a fresh Counted for each request. It never deletes itself, so whatever
// registers it must be revoked before the variable goes out of scope.
class CountedFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; } // lives on the stack
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        // Counts attempts, not successes: a request refused afterwards for its interface is
        // included, and tests use this to tell whether the factory was reached at all.
        ++created;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* object = new Counted;
        const HRESULT hr = object->QueryInterface(riid, ppv);
        // Drops the creator's reference. After a successful query the count goes 1, 2, 1 and the
        // caller holds the only reference; after a refused one it goes from 1 to 0 and the object
        // is deleted here.
        object->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
    // The 1 stands for the test's own variable, so reading 1 later means that the runtime holds
    // nothing.
    ULONG refs = 1;
    int created = 0;
};

// One class identifier serves all the tests, so a registration left behind would break those that
// expect the class to be unknown.
const CLSID TestClass = {0x0B0E1F00, 0x1234, 0x4ABC, {0x9A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 1}};

// Runs body on a thread of its own, so that it starts outside any apartment.
template <class Body> void OnFreshThread(Body body) {
    std::thread thread(body);
    // Waiting here lets body refer to the caller's locals, and what it changed is visible once the
    // call returns.
    thread.join();
}

// Enters an apartment for the length of a scope. S_OK is expected, not S_FALSE, so the thread must
// not be in one already. Declare it before any ComPtr: locals are destroyed in reverse order, and
// the pointers then release their objects before the apartment is left.
struct Apartment {
    Apartment() { EXPECT_EQ(CoInitialize(nullptr), S_OK); }
    ~Apartment() { CoUninitialize(); }
};

// ---- method tables

HRESULT STDMETHODCALLTYPE AnswerQueryInterface(void* self, REFIID riid, void** ppv) {
    *ppv = self;
    // The answer depends on the argument, so the test learns both that this entry was reached and
    // that riid arrived intact.
    return riid == IID_IDispatch ? 0x11 : 0x12;
}
ULONG STDMETHODCALLTYPE AnswerAddRef(void*) {
    return 0x21;
}
ULONG STDMETHODCALLTYPE AnswerRelease(void*) {
    return 0x22;
}
HRESULT STDMETHODCALLTYPE AnswerGetTypeInfoCount(void*, UINT* count) {
    *count = 3;
    return 0x33;
}
HRESULT STDMETHODCALLTYPE AnswerGetTypeInfo(void*, UINT index, LCID lcid, ITypeInfo** info) {
    *info = nullptr;
    // Both values must arrive in their own places; exchanged or damaged arguments give 0x35
    // instead.
    return index == 7 && lcid == 0x804 ? 0x34 : 0x35;
}
HRESULT STDMETHODCALLTYPE AnswerGetIDsOfNames(void*, REFIID, LPOLESTR*, UINT count, LCID lcid,
                                              DISPID* ids) {
    ids[0] = 42;
    return count == 1 && lcid == 9 ? 0x36 : 0x37;
}
// argErr is the last of eight parameters after the object, so the 5 written through it shows that
// the whole parameter list lines up.
HRESULT STDMETHODCALLTYPE AnswerInvoke(void*, DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*,
                                       VARIANT*, EXCEPINFO*, UINT* argErr) {
    *argErr = 5;
    return member == 77 && flags == 2 ? 0x38 : 0x39;
}

TEST(MethodTables, IUnknownAndIDispatchEntriesZeroToSix) {
    // Seven entries: three of IUnknown followed by four of IDispatch. The size must cover every
    // entry that is called, since the table has nothing beyond it.
    HandBuiltObject<IDispatch, 7> object;
    object.Answer(0, &AnswerQueryInterface);
    object.Answer(1, &AnswerAddRef);
    object.Answer(2, &AnswerRelease);
    object.Answer(3, &AnswerGetTypeInfoCount);
    object.Answer(4, &AnswerGetTypeInfo);
    object.Answer(5, &AnswerGetIDsOfNames);
    object.Answer(6, &AnswerInvoke);
    IDispatch* dispatch = object.Get();

    void* out = nullptr;
    EXPECT_EQ(dispatch->QueryInterface(IID_IDispatch, &out), 0x11);
    // The entry stored its first argument here, which shows that the object pointer is passed on
    // unchanged.
    EXPECT_EQ(out, object.Self());
    EXPECT_EQ(dispatch->AddRef(), 0x21u);
    EXPECT_EQ(dispatch->Release(), 0x22u);
    UINT count = 0;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), 0x33);
    EXPECT_EQ(count, 3u);
    // Any non-null value will do; it is never followed, and only shows that the entry really wrote
    // the null checked below.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(&count);
    EXPECT_EQ(dispatch->GetTypeInfo(7, 0x804, &info), 0x34);
    EXPECT_EQ(info, nullptr);
    OLECHAR name[] = {'x', 0};
    LPOLESTR names[] = {name};
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 9, &id), 0x36);
    EXPECT_EQ(id, 42);
    UINT argErr = 0;
    EXPECT_EQ(dispatch->Invoke(77, GUID_NULL, 0, 2, nullptr, nullptr, nullptr, &argErr), 0x38);
    EXPECT_EQ(argErr, 5u);
    // The constructor of the hand-built object set this to -1, and any default entry reached would
    // have left its index here.
    EXPECT_EQ(lastWrongEntry, -1);
}

HRESULT STDMETHODCALLTYPE AnswerCreateInstance(void*, IUnknown* outer, REFIID riid, void** ppv) {
    *ppv = nullptr;
    return outer == nullptr && riid == IID_IUnknown ? 0x43 : 0x44;
}
HRESULT STDMETHODCALLTYPE AnswerLockServer(void*, BOOL lock) {
    return lock ? 0x45 : 0x46;
}

TEST(MethodTables, IClassFactoryEntriesThreeAndFour) {
    HandBuiltObject<IClassFactory, 5> object;
    // Entries 0 to 2 keep their default answers, as the methods of IUnknown are not called in this
    // test.
    object.Answer(3, &AnswerCreateInstance);
    object.Answer(4, &AnswerLockServer);
    void* out = &out;
    EXPECT_EQ(object.Get()->CreateInstance(nullptr, IID_IUnknown, &out), 0x43);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(object.Get()->LockServer(1), 0x45);
    EXPECT_EQ(lastWrongEntry, -1);
}

HRESULT STDMETHODCALLTYPE AnswerGetGUID(void*, GUID* guid) {
    *guid = TestClass;
    return 0x53;
}
// This getter and the next two have the same signature, so exchanged declarations would still
// compile; only the different codes 0x54, 0x55 and 0x56 reveal them.
HRESULT STDMETHODCALLTYPE AnswerGetSource(void*, BSTR* out) {
    *out = nullptr;
    return 0x54;
}
HRESULT STDMETHODCALLTYPE AnswerGetDescription(void*, BSTR* out) {
    *out = nullptr;
    return 0x55;
}
HRESULT STDMETHODCALLTYPE AnswerGetHelpFile(void*, BSTR* out) {
    *out = nullptr;
    return 0x56;
}
HRESULT STDMETHODCALLTYPE AnswerGetHelpContext(void*, DWORD* out) {
    *out = 99;
    return 0x57;
}

TEST(MethodTables, IErrorInfoEntriesThreeToSeven) {
    HandBuiltObject<IErrorInfo, 8> object;
    object.Answer(3, &AnswerGetGUID);
    object.Answer(4, &AnswerGetSource);
    object.Answer(5, &AnswerGetDescription);
    object.Answer(6, &AnswerGetHelpFile);
    object.Answer(7, &AnswerGetHelpContext);
    IErrorInfo* info = object.Get();
    GUID guid = GUID_NULL;
    EXPECT_EQ(info->GetGUID(&guid), 0x53);
    EXPECT_TRUE(guid == TestClass);
    // The three getters answer with a null string, so there is nothing to free between the calls.
    BSTR text = nullptr;
    EXPECT_EQ(info->GetSource(&text), 0x54);
    EXPECT_EQ(info->GetDescription(&text), 0x55);
    EXPECT_EQ(info->GetHelpFile(&text), 0x56);
    DWORD context = 0;
    EXPECT_EQ(info->GetHelpContext(&context), 0x57);
    EXPECT_EQ(context, 99u);
    EXPECT_EQ(lastWrongEntry, -1);
}

HRESULT STDMETHODCALLTYPE AnswerSetGUID(void*, REFGUID guid) {
    // 0x6F is shared by the setters and means that the right entry was reached with the wrong
    // argument; a wrong entry shows up as another code.
    return guid == TestClass ? 0x63 : 0x6F;
}
HRESULT STDMETHODCALLTYPE AnswerSetSource(void*, LPOLESTR text) {
    return text[0] == 's' ? 0x64 : 0x6F;
}
HRESULT STDMETHODCALLTYPE AnswerSetDescription(void*, LPOLESTR text) {
    return text[0] == 'd' ? 0x65 : 0x6F;
}
HRESULT STDMETHODCALLTYPE AnswerSetHelpFile(void*, LPOLESTR text) {
    return text[0] == 'h' ? 0x66 : 0x6F;
}
HRESULT STDMETHODCALLTYPE AnswerSetHelpContext(void*, DWORD context) {
    return context == 7 ? 0x67 : 0x6F;
}

TEST(MethodTables, ICreateErrorInfoEntriesThreeToSeven) {
    HandBuiltObject<ICreateErrorInfo, 8> object;
    object.Answer(3, &AnswerSetGUID);
    object.Answer(4, &AnswerSetSource);
    object.Answer(5, &AnswerSetDescription);
    object.Answer(6, &AnswerSetHelpFile);
    object.Answer(7, &AnswerSetHelpContext);
    ICreateErrorInfo* info = object.Get();
    // A different first letter for each text lets its setter recognise it, as the three text
    // setters share one signature.
    OLECHAR s[] = {'s', 0}, d[] = {'d', 0}, h[] = {'h', 0};
    EXPECT_EQ(info->SetGUID(TestClass), 0x63);
    EXPECT_EQ(info->SetSource(s), 0x64);
    EXPECT_EQ(info->SetDescription(d), 0x65);
    EXPECT_EQ(info->SetHelpFile(h), 0x66);
    EXPECT_EQ(info->SetHelpContext(7), 0x67);
    EXPECT_EQ(lastWrongEntry, -1);
}

TEST(MethodTables, AnUnexpectedEntryIsNoticed) {
    // The check itself: a table left as built answers from the entry that was called.
    HandBuiltObject<IDispatch, 7> object;
    UINT count = 0;
    // GetTypeInfoCount comes right after the three methods of IUnknown, so the answer is
    // 0x80DE0003. The default answers are negative and cannot be confused with the small positive
    // codes of the other tests.
    EXPECT_EQ(object.Get()->GetTypeInfoCount(&count), velmora::testing::WrongEntryStatus(3));
    EXPECT_EQ(lastWrongEntry, 3);
}

// ---- strings

TEST(Strings, BstrKeepsItsLengthAndTerminator) {
    // The zero in the middle shows that the length comes from the count given, not from a search
    // for the end: such a search would find 1, not 3.
    const OLECHAR text[] = {'a', 0, 'b'};
    BSTR counted = SysAllocStringLen(text, 3);
    ASSERT_NE(counted, nullptr);
    EXPECT_EQ(SysStringLen(counted), 3u);
    EXPECT_EQ(counted[1], 0);
    EXPECT_EQ(counted[2], 'b');
    // One unit past the counted length: the terminator is added by the allocation, as the source
    // array has none.
    EXPECT_EQ(counted[3], 0);
    SysFreeString(counted);

    const OLECHAR zeroEnded[] = {'x', 'y', 0};
    BSTR plain = SysAllocString(zeroEnded);
    EXPECT_EQ(SysStringLen(plain), 2u);
    SysFreeString(plain);

    // Without a source only the room is reserved, so the test looks at the length and the
    // terminator but not at the four units between.
    BSTR blank = SysAllocStringLen(nullptr, 4);
    EXPECT_EQ(SysStringLen(blank), 4u);
    EXPECT_EQ(blank[4], 0);
    SysFreeString(blank);

    // A null BSTR counts as an empty string, and freeing it is allowed.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

TEST(Strings, Utf8AndUtf16RoundTrip) {
    const std::string text = "经度 9.5 \xF0\x9D\x84\x9E end"; // a character beyond the BMP too
    BSTR bstr = velmora::com::BstrFromUtf8(text);
    // The terms are the two Chinese characters, \" 9.5 \" with its spaces, the clef and \" end\":
    // 13 units, against 6 + 5 + 4 + 4 = 19 bytes in UTF-8.
    EXPECT_EQ(SysStringLen(bstr), 2u + 5u + 2u + 4u); // the G clef takes two units
    EXPECT_EQ(velmora::com::Utf8FromBstr(bstr), text);
    SysFreeString(bstr);
    EXPECT_EQ(velmora::com::Utf8FromBstr(nullptr), "");
}

TEST(Strings, MalformedUnitsBecomeReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    const OLECHAR loneHigh[] = {'a', 0xD800, 'b'};
    // Only the unpaired surrogate is replaced; the b after it is not swallowed as its second half.
    EXPECT_EQ(velmora::com::Utf8FromOle(loneHigh, 3), "a" + replacement + "b");
    const OLECHAR loneLow[] = {0xDC00};
    EXPECT_EQ(velmora::com::Utf8FromOle(loneLow, 1), replacement);

    struct Case {
        std::string utf8;
        velmora::com::OleString expected;
    };
    // The rows fix how many replacements a bad sequence gives. C0 can never lead, so it and AF
    // count separately; E4 B8 is a valid beginning cut short and counts once; the surrogate ED A0
    // 80 counts once for its three bytes. The last row is well formed and must pass unchanged. The
    // first literal is split because the b would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {"a\xFF"
         "b",
         {'a', 0xFFFD, 'b'}},
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                   // overlong lead
        {"\xE4\xB8", {0xFFFD}},                           // cut short at the end
        {"\xE4\xB8z", {0xFFFD, 'z'}},                     // cut short before a plain byte
        {"\xED\xA0\x80", {0xFFFD}},                       // an encoded surrogate
        {"\xE7\xBB\x8F", {static_cast<OLECHAR>(0x7ECF)}}, // 经
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velmora::com::OleFromUtf8(c.utf8), c.expected) << c.utf8;
    }
}

// ---- apartments

TEST(Apartments, NothingIsFoundOrCreatedBeforeCoInitialize) {
    OnFreshThread([] {
#ifndef _WIN32
        EXPECT_FALSE(velmora::com::ApartmentEntered());
#endif
        // An invalid but non-null start value, never followed: finding null afterwards proves that
        // a failed call clears its output.
        IUnknown* found = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(GetActiveObject(TestClass, nullptr, &found), CO_E_NOTINITIALIZED);
        EXPECT_EQ(found, nullptr);
        void* created = &created;
        EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                   IID_IUnknown, &created),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(created, nullptr);
        CountedFactory factory;
        DWORD cookie = 1;
        EXPECT_EQ(CoRegisterClassObject(TestClass, &factory, CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  CO_E_NOTINITIALIZED);
#ifndef _WIN32 // the system may leave the cookie as it was
        EXPECT_EQ(cookie, 0u);
#endif
        auto* object = new Counted;
        EXPECT_EQ(RegisterActiveObject(object, TestClass, ACTIVEOBJECT_STRONG, &cookie),
                  CO_E_NOTINITIALIZED);
        // A refused registration takes no reference, so the Release below is the one that deletes
        // the object.
        EXPECT_EQ(object->refs, 1u);
        object->Release();
        EXPECT_EQ(factory.refs, 1u);
    });
}

#ifndef _WIN32
TEST(Apartments, PerThreadAndCountedWithObservedEvents) {
    struct Seen {
        velmora::com::RuntimeEvent event;
        HRESULT result;
    };
    std::vector<Seen> seen;
    const std::thread::id me = std::this_thread::get_id();
    // The observer also hears of other threads, hence the filter. Uninitialize reports S_FALSE
    // while entries remain and S_OK for the last one, so the thread should still be inside after
    // any Initialize and after an Uninitialize with S_FALSE.
    velmora::com::SetRuntimeObserver([&](velmora::com::RuntimeEvent event, HRESULT result) {
        if (std::this_thread::get_id() == me) {
            // The effect is in place when the observer hears of it.
            EXPECT_EQ(velmora::com::ApartmentEntered(),
                      event == velmora::com::RuntimeEvent::Initialize || result == S_FALSE);
            seen.push_back({event, result});
        }
    });
    OnFreshThread([&] {}); // other threads do not disturb this one's record
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // S_FALSE is still a counted entry and needs its own CoUninitialize, which is why the first
    // one below leaves the apartment open.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    OnFreshThread([] { EXPECT_FALSE(velmora::com::ApartmentEntered()); });
    CoUninitialize();
    EXPECT_TRUE(velmora::com::ApartmentEntered());
    CoUninitialize();
    EXPECT_FALSE(velmora::com::ApartmentEntered());
    CoUninitialize(); // one too many: nothing happens
    // The observer refers to locals of this test, so it must be removed before they go out of
    // scope.
    velmora::com::SetRuntimeObserver(nullptr);

    using E = velmora::com::RuntimeEvent;
    // Stops the test here on a wrong count, as the loop below indexes five elements.
    ASSERT_EQ(seen.size(), 5u);
    const Seen expected[] = {{E::Initialize, S_OK},
                             {E::Initialize, S_FALSE},
                             {E::Uninitialize, S_FALSE},
                             {E::Uninitialize, S_OK},
                             {E::Uninitialize, CO_E_NOTINITIALIZED}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seen[i].event, expected[i].event) << i;
        EXPECT_EQ(seen[i].result, expected[i].result) << i;
    }
}
#endif

// ---- class table

TEST(ClassTable, CreatesFromRegisteredClassObjectUntilRevoked) {
    Apartment apartment;
    CountedFactory factory;
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(TestClass, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &cookie),
              S_OK);
#ifndef _WIN32
    // The test's own reference plus the one held by the class table.
    EXPECT_EQ(factory.refs, 2u);
#endif

    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                               IID_IUnknown, object.ReleaseAndGetVoidAddressOf()),
              S_OK);
    EXPECT_TRUE(object);
    EXPECT_EQ(Counted::alive, 1);
    ComPtr<IUnknown> other;
    // The class is registered for CLSCTX_LOCAL_SERVER only. The request above shared that one flag
    // and was served; this one shares none, so the factory is not even asked.
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_INPROC_HANDLER, IID_IUnknown,
                               other.ReleaseAndGetVoidAddressOf()),
              REGDB_E_CLASSNOTREG);
    // This request does reach the factory, which makes an object, finds no IDispatch on it and
    // lets it go again.
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               other.ReleaseAndGetVoidAddressOf()),
              E_NOINTERFACE);
    EXPECT_FALSE(other);
    // One success and one refused interface; the request for a handler added nothing.
    EXPECT_EQ(factory.created, 2);

    // Revoking gives back the table's reference, and has to happen while the factory on the stack
    // still exists.
    EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    EXPECT_EQ(factory.refs, 1u);
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               other.ReleaseAndGetVoidAddressOf()),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(factory.created, 2);
    // An object already created outlives the revocation of its class and ends only with its last
    // reference.
    object.Reset();
    EXPECT_EQ(Counted::alive, 0);
}

#ifndef _WIN32
TEST(ClassTable, RevokingAnUnknownCookieFails) {
    Apartment apartment;
    EXPECT_EQ(CoRevokeClassObject(0xFFFFu), CO_E_OBJNOTREG);
}

TEST(ClassTable, InstalledServerServesEveryApartmentUntilUninstalled) {
    CountedFactory installed;
    // Installed without entering an apartment: the server belongs to no thread, unlike an entry
    // made by CoRegisterClassObject, which needs one.
    ASSERT_EQ(velmora::com::InstallClassServer(TestClass, CLSCTX_LOCAL_SERVER, &installed), S_OK);
    EXPECT_EQ(installed.refs, 2u);
    for (int round = 0; round < 2; ++round) { // also after leaving the apartment and entering again
        OnFreshThread([] {
            Apartment apartment;
            ComPtr<IUnknown> object;
            EXPECT_EQ(CoCreateInstance(TestClass, nullptr,
                                       CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                       object.ReleaseAndGetVoidAddressOf()),
                      S_OK);
        });
    }
    EXPECT_EQ(installed.created, 2);

    // A class object registered in the process comes before the installed server.
    {
        // The block closes this apartment before the one near the end of the test opens, which
        // expects a first entry on this thread.
        Apartment apartment;
        CountedFactory registered;
        DWORD cookie = 0;
        ASSERT_EQ(CoRegisterClassObject(TestClass, &registered, CLSCTX_LOCAL_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie),
                  S_OK);
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                                   object.ReleaseAndGetVoidAddressOf()),
                  S_OK);
        EXPECT_EQ(registered.created, 1);
        // Still 2 from the rounds above, so the installed server was passed over and not merely
        // tried second.
        EXPECT_EQ(installed.created, 2);
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
    }

    EXPECT_EQ(velmora::com::UninstallClassServer(TestClass), S_OK);
    EXPECT_EQ(installed.refs, 1u);
    // The first call removed the entry, so a repeated uninstall reports an unknown class.
    EXPECT_EQ(velmora::com::UninstallClassServer(TestClass), REGDB_E_CLASSNOTREG);
    Apartment apartment;
    ComPtr<IUnknown> object;
    EXPECT_EQ(CoCreateInstance(TestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               object.ReleaseAndGetVoidAddressOf()),
              REGDB_E_CLASSNOTREG);
}
#endif

// ---- running objects

TEST(RunningObjects, FoundByClassWhileRegistered) {
    Apartment apartment;
    auto* object = new Counted;
    DWORD cookie = 0;
    ASSERT_EQ(RegisterActiveObject(object, TestClass, ACTIVEOBJECT_STRONG, &cookie), S_OK);
#ifndef _WIN32
    // A strong registration holds a reference of its own beside the test's.
    EXPECT_EQ(object->refs, 2u);
#endif

    IUnknown* found = nullptr;
    ASSERT_EQ(GetActiveObject(TestClass, nullptr, &found), S_OK);
    EXPECT_EQ(found, object);
#ifndef _WIN32
    // GetActiveObject adds a reference for the caller: the creator's, the registration's and this
    // one make 3.
    EXPECT_EQ(object->refs, 3u);
#endif
    found->Release();

    EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
    // Back to the creator's reference alone, so the Release at the end deletes the object.
    EXPECT_EQ(object->refs, 1u);
    found = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(GetActiveObject(TestClass, nullptr, &found), MK_E_UNAVAILABLE);
    EXPECT_EQ(found, nullptr);
    object->Release();
    EXPECT_EQ(Counted::alive, 0);
}

#ifndef _WIN32
TEST(RunningObjects, WeakRegistrationHoldsNoReference) {
    Apartment apartment;
    auto* object = new Counted;
    DWORD cookie = 0;
    ASSERT_EQ(RegisterActiveObject(object, TestClass, ACTIVEOBJECT_WEAK, &cookie), S_OK);
    // The count stays at 1, so the registration does not keep the object alive: its owner has to
    // revoke before the last Release.
    EXPECT_EQ(object->refs, 1u);
    EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
    EXPECT_EQ(object->refs, 1u);
    // The first revocation used up the cookie, so the same value is now an invalid argument.
    EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG);
    object->Release();
}
#endif

// ---- error information

ComPtr<IErrorInfo> MakeErrorInfo(const std::string& description) {
    ComPtr<ICreateErrorInfo> create;
    EXPECT_EQ(CreateErrorInfo(create.ReleaseAndGetAddressOf()), S_OK);
    const auto source = velmora::com::OleFromUtf8("Viewer.Source");
    const auto text = velmora::com::OleFromUtf8(description);
    const auto help = velmora::com::OleFromUtf8("viewer.hlp");
    create->SetGUID(TestClass);
    // The setters take non-const text, hence the casts. The strings end with this function, so the
    // tests that read the fields later also show that the object keeps copies.
    create->SetSource(const_cast<LPOLESTR>(source.c_str()));
    create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
    create->SetHelpFile(const_cast<LPOLESTR>(help.c_str()));
    create->SetHelpContext(12);
    ComPtr<IErrorInfo> info;
    // The same object seen through its reading interface. The creating pointer lets go on return,
    // which leaves the caller with the only reference; a later test counts on that.
    EXPECT_EQ(create.As(IID_IErrorInfo, info), S_OK);
    return info;
}

// Takes the getter as a member pointer, so one helper serves the three text fields. The getter
// hands over a string that the caller owns, so it is converted first and then freed.
std::string Read(IErrorInfo* info, HRESULT (STDMETHODCALLTYPE IErrorInfo::*get)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((info->*get)(&text), S_OK);
    std::string out = velmora::com::Utf8FromBstr(text);
    SysFreeString(text);
    return out;
}

TEST(ErrorInformation, CreatedObjectKeepsEveryField) {
    ComPtr<IErrorInfo> info = MakeErrorInfo("视图忙. ");
    EXPECT_EQ(Read(info.Get(), &IErrorInfo::GetDescription), "视图忙. "); // kept as given
    EXPECT_EQ(Read(info.Get(), &IErrorInfo::GetSource), "Viewer.Source");
    EXPECT_EQ(Read(info.Get(), &IErrorInfo::GetHelpFile), "viewer.hlp");
    DWORD context = 0;
    EXPECT_EQ(info->GetHelpContext(&context), S_OK);
    EXPECT_EQ(context, 12u);
    GUID guid = GUID_NULL;
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_TRUE(IsEqualGUID(guid, TestClass));
}

TEST(ErrorInformation, HandedOverOnceAndPerThread) {
    ComPtr<IErrorInfo> info = MakeErrorInfo("first");
    EXPECT_EQ(SetErrorInfo(0, info.Get()), S_OK);
    OnFreshThread([] {
        IErrorInfo* none = reinterpret_cast<IErrorInfo*>(1);
        EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
        EXPECT_EQ(none, nullptr);
    });
    ComPtr<IErrorInfo> taken;
    // Taking the object also empties the thread's slot, which is why the next call finds nothing,
    // answers S_FALSE and leaves the pointer empty.
    EXPECT_EQ(GetErrorInfo(0, taken.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(taken.Get(), info.Get());
    EXPECT_EQ(GetErrorInfo(0, taken.ReleaseAndGetAddressOf()), S_FALSE);
    EXPECT_FALSE(taken);

    // A newer object replaces the older one; nullptr clears.
    ComPtr<IErrorInfo> second = MakeErrorInfo("second");
    // The slot gave this object away earlier, but the test still holds it, so it can be set again.
    SetErrorInfo(0, info.Get());
    SetErrorInfo(0, second.Get());
    EXPECT_EQ(GetErrorInfo(0, taken.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(Read(taken.Get(), &IErrorInfo::GetDescription), "second");
    SetErrorInfo(0, info.Get());
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(GetErrorInfo(0, taken.ReleaseAndGetAddressOf()), S_FALSE);
}

#ifndef _WIN32
TEST(ErrorInformation, ThreadReleasesWhatItStillHoldsWhenItEnds) {
    ComPtr<IErrorInfo> info = MakeErrorInfo("left behind");
    OnFreshThread([&] { SetErrorInfo(0, info.Get()); });
    // Only our reference is left: the thread let go of its own.
    EXPECT_EQ(info->AddRef(), 2u);
    // Undoes the AddRef that served to read the count. It gave 2 for our reference plus that one;
    // a reference kept by the ended thread would have made it 3.
    info->Release();
}
#endif

// ---- system texts

#ifndef _WIN32
TEST(SystemTexts, CommonCodesTrimmedUnknownNone) {
    struct Case {
        HRESULT code;
        std::optional<std::string> text;
    };
    // Texts come without a final full stop or line break. The last two codes have no text, and the
    // answer must then be no value, not an empty string.
    const Case cases[] = {
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {MK_E_UNAVAILABLE, "Operation unavailable"},
        {CO_E_NOTINITIALIZED, "CoInitialize has not been called"},
        {E_INVALIDARG, "The parameter is incorrect"},
        {E_FAIL, "Unspecified error"},
        {E_NOINTERFACE, "No such interface supported"},
        {E_POINTER, "Invalid pointer"},
        {E_UNEXPECTED, "Catastrophic failure"},
        {S_OK, "The operation completed successfully"},
        {static_cast<HRESULT>(0x8004BEEFu), std::nullopt},
        {static_cast<HRESULT>(0x80040155u), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(velmora::com::SystemErrorText(c.code), c.text) << std::hex << c.code;
    }
}
#else
TEST(SystemTexts, KnownCodesHaveTrimmedTextUnknownNone) {
    // The wording depends on the system's language, so only the form is checked: present, not
    // empty and trimmed at the end.
    for (HRESULT code : {REGDB_E_CLASSNOTREG, E_INVALIDARG, E_FAIL}) {
        const auto text = velmora::com::SystemErrorText(code);
        ASSERT_TRUE(text.has_value());
        ASSERT_FALSE(text->empty());
        // Rules out a trailing space or line break. The cast matters because the last byte of a
        // non-ASCII UTF-8 text may be negative as a plain char and would fail the comparison.
        EXPECT_GT(static_cast<unsigned char>(text->back()), 0x20);
        EXPECT_NE(text->back(), '.');
    }
    EXPECT_EQ(velmora::com::SystemErrorText(static_cast<HRESULT>(0x8004BEEFu)), std::nullopt);
}
#endif

// ---- ComPtr

TEST(ComPtrTest, CountsReferencesOnEveryPath) {
    // The creator's reference is kept through the whole block, so the object can be asked for its
    // count even when no ComPtr holds it.
    auto* raw = new Counted;
    {
        ComPtr<IUnknown> a(raw); // a reference of its own
        EXPECT_EQ(raw->refs, 2u);
        ComPtr<IUnknown> b = a;
        EXPECT_EQ(raw->refs, 3u);
        // A move hands the reference over, so the count stays the same and the source is left
        // empty.
        ComPtr<IUnknown> c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_EQ(raw->refs, 3u);
        // Both already point to the same object: one reference is added and one dropped, so the
        // count stays at 3.
        c = a;
        EXPECT_EQ(raw->refs, 3u);
        c.Reset();
        EXPECT_EQ(raw->refs, 2u);
        ComPtr<IUnknown> d;
        EXPECT_EQ(a.As(IID_IUnknown, d), S_OK);
        EXPECT_EQ(raw->refs, 3u);
        EXPECT_EQ(a.As(IID_IDispatch, d), E_NOINTERFACE); // empties d first
        EXPECT_FALSE(d);
        EXPECT_EQ(raw->refs, 2u);
        // Detach gives the pointer up without releasing it, so the count stays at 2 and the
        // reference must be taken over by someone.
        IUnknown* detached = a.Detach();
        EXPECT_EQ(raw->refs, 2u);
        // Attach takes over that reference without adding one; attaching null next releases it,
        // which brings the count from 2 to 1.
        d.Attach(detached);
        d.Attach(nullptr);
        EXPECT_EQ(raw->refs, 1u);
        // The constructor raises the count to 2, and asking for the address as an output drops it
        // to 1 before anything is written. The null stored there leaves e empty, so its destructor
        // releases nothing.
        ComPtr<IUnknown> e(raw);
        *e.ReleaseAndGetAddressOf() = nullptr;
        EXPECT_EQ(raw->refs, 1u);
    }
    EXPECT_EQ(Counted::alive, 1);
    raw->Release();
    EXPECT_EQ(Counted::alive, 0);
    ComPtr<IUnknown> empty;
    ComPtr<IUnknown> target;
    // An empty pointer reports an error of its own instead of calling through null.
    EXPECT_EQ(empty.As(IID_IUnknown, target), E_POINTER);
}

} // namespace
