/*
 * Objects with hand-filled method tables answer a COM client and log its calls in the Viewer that
 * made them. A client gets an application or view either through a class factory or from the table
 * of running objects, and a point through a query on an application. The methods log the call
 * first, then let Respond choose the status from a queue. Each object keeps a bare pointer to its
 * Viewer and lowers a live count there when it dies, so the Viewer must outlive its objects.
 * Counts and logs are changed without locking.
 */
#include "FakeViewer.h"

#include <array>
#include <utility>

namespace fake {

namespace {

// ---- entries shared by every table

HRESULT __stdcall QueryInterfaceEntry(Object* self, const IID* iid, void** out) {
    if (!out) {
        return E_POINTER;
    }
    *out = nullptr;
    bool given = IsEqualIID(*iid, IID_IUnknown);
    // A point gives out nothing but IUnknown, whatever refuseInterfaces says, and any other
    // request is counted.
    if (self->kind == Kind::Point) {
        if (!given) {
            ++self->viewer->pointInterfaceRequests;
        }
    } else if (!self->viewer->refuseInterfaces) {
        const IID& own = self->kind == Kind::Application ? GlobeApplicationIid : GlobeViewIid;
        given = given || IsEqualIID(*iid, IID_IDispatch) || IsEqualIID(*iid, own);
    }
    if (!given) {
        return E_NOINTERFACE;
    }
    // This reference belongs to the caller, who has to release it.
    ++self->references;
    *out = self;
    return S_OK;
}

ULONG __stdcall AddRefEntry(Object* self) {
    return static_cast<ULONG>(++self->references);
}

ULONG __stdcall ReleaseEntry(Object* self) {
    // The count is kept in a local because the object may be deleted before the return.
    const LONG left = --self->references;
    if (left == 0) {
        Viewer* viewer = self->viewer;
        switch (self->kind) {
        case Kind::Application:
            --viewer->liveApplications;
            break;
        case Kind::View:
            --viewer->liveViews;
            break;
        case Kind::Point:
            --viewer->livePoints;
            break;
        }
        delete self;
    }
    return static_cast<ULONG>(left);
}

// Each N makes a separate function, so a table slot knows its own position: entry 12 logs 12 and
// returns 0xA004000C.
template <int N> HRESULT __stdcall WrongEntry(Object* self) {
    self->viewer->wrongEntries.push_back(N);
    return WrongEntryStatus + N;
}

// Expands the numbers 0 to Size - 1 into one function address each, so that the array index and
// the N of the function agree.
template <std::size_t Size, std::size_t... N>
std::array<void*, Size> WrongEntries(std::index_sequence<N...>) {
    return {reinterpret_cast<void*>(&WrongEntry<static_cast<int>(N)>)...};
}

// A table of Size entries, every one wrong but those of IUnknown. IDispatch's entries count
// as wrong too: the client binds early and never dispatches by name.
template <std::size_t Size> std::array<void*, Size> BaseTable() {
    std::array<void*, Size> table = WrongEntries<Size>(std::make_index_sequence<Size>());
    table[0] = reinterpret_cast<void*>(&QueryInterfaceEntry);
    table[1] = reinterpret_cast<void*>(&AddRefEntry);
    table[2] = reinterpret_cast<void*>(&ReleaseEntry);
    return table;
}

// ---- the three methods

HRESULT __stdcall PositionViewEntry19(Object* self, double latitude, double longitude,
                                      double metres, double fourth, double fifth, std::int32_t code,
                                      double last) {
    self->viewer->positions.push_back(
        {self, latitude, longitude, metres, fourth, fifth, code, last});
    return self->viewer->Respond(self->viewer->positionAnswers);
}

HRESULT __stdcall QueryPointAtEntry20(Object* self, double x, double y, void** point) {
    Viewer* viewer = self->viewer;
    // The live count is taken before this query creates its own point. A client that releases each
    // point before the next query leaves 0 here.
    viewer->queries.push_back({self, x, y, viewer->livePoints});
    // The answer is used up, and its error information set, even when the null check below rejects
    // the call.
    const HRESULT status = viewer->Respond(viewer->queryAnswers);
    if (!point) {
        return E_POINTER;
    }
    *point = nullptr;
    // The new point starts with one reference, which passes to the caller. After a failed status
    // the caller finds a null pointer.
    if (SUCCEEDED(status) && !viewer->queryGivesNoObject) {
        *point = viewer->NewObject(Kind::Point);
    }
    return status;
}

HRESULT __stdcall ReadElevationEntry9(Object* self, double* elevation) {
    ++self->viewer->reads;
    const HRESULT status = self->viewer->Respond(self->viewer->readAnswers);
    // After a failure the caller's variable is left untouched.
    if (elevation && SUCCEEDED(status)) {
        *elevation = self->elevation;
    }
    return status;
}

// The table is built on the first call and is static because objects keep a raw pointer to its
// data. The view and point tables work the same way.
const std::array<void*, GlobeApplicationEntries>& ApplicationTable() {
    static const auto table = [] {
        auto t = BaseTable<GlobeApplicationEntries>();
        t[QueryPointAtEntry] = reinterpret_cast<void*>(&QueryPointAtEntry20);
        return t;
    }();
    return table;
}

const std::array<void*, GlobeViewEntries>& ViewTable() {
    static const auto table = [] {
        auto t = BaseTable<GlobeViewEntries>();
        t[PositionViewEntry] = reinterpret_cast<void*>(&PositionViewEntry19);
        return t;
    }();
    return table;
}

const std::array<void*, SamplePointEntries>& PointTable() {
    static const auto table = [] {
        auto t = BaseTable<SamplePointEntries>();
        t[ReadElevationEntry] = reinterpret_cast<void*>(&ReadElevationEntry9);
        return t;
    }();
    return table;
}

// Takes answers in order but never removes the last: a queue of A, B gives A, B, B and so on. The
// queue must not be empty, as front() would then be undefined.
template <class T> T TakeFront(std::deque<T>& queue) {
    T front = queue.front();
    if (queue.size() > 1) {
        queue.pop_front();
    }
    return front;
}

} // namespace

// The class objects are ordinary C++ objects on the system's own declaration of
// IClassFactory; only the viewer's objects need hand-made tables.
struct Viewer::Factory final : public IClassFactory {
    Factory(Viewer& viewer, Kind kind) : viewer_(viewer), kind_(kind) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The viewer owns the class object; the run time's references only need counting.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
    // Reaching zero does not delete the factory; the Viewer's destructor does that.
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--references_); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer) {
            return CLASS_E_NOAGGREGATION;
        }
        // Fails before an object is made, so neither the created nor the live counts change.
        if (FAILED(viewer_.createStatus)) {
            return viewer_.createStatus;
        }
        Object* object = viewer_.NewObject(kind_);
        if (kind_ == Kind::Application) {
            ++viewer_.applicationsCreated;
        } else {
            ++viewer_.viewsCreated;
        }
        // The object starts with the creator's reference. QueryInterface adds one for the client
        // and the release drops the creator's, leaving one. If the interface is refused, the same
        // release deletes the object and its live count falls back, while the created count stays
        // raised.
        const HRESULT status = QueryInterfaceEntry(object, &iid, out);
        ReleaseEntry(object);
        return status;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    Viewer& viewer_;
    Kind kind_;
    LONG references_ = 0;
};

Viewer::Viewer()
    : applicationFactory_(new Factory(*this, Kind::Application)),
      viewFactory_(new Factory(*this, Kind::View)) {}

// Both registrations must go before the deletes, because COM holds pointers to the factories until
// they are revoked.
Viewer::~Viewer() {
    RevokeRunning();
    RevokeClasses();
    delete applicationFactory_;
    delete viewFactory_;
}

void Viewer::RegisterClasses() {
    CoRegisterClassObject(GlobeApplicationClsid, applicationFactory_, CLSCTX_LOCAL_SERVER,
                          REGCLS_MULTIPLEUSE, &applicationCookie_);
    CoRegisterClassObject(GlobeViewClsid, viewFactory_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                          &viewCookie_);
}

void Viewer::RevokeClasses() {
    if (applicationCookie_) {
        // The cookie is zeroed as it is read, and zero means not registered, so a second call,
        // such as the destructor's, does nothing.
        CoRevokeClassObject(std::exchange(applicationCookie_, 0));
    }
    if (viewCookie_) {
        CoRevokeClassObject(std::exchange(viewCookie_, 0));
    }
}

void Viewer::RegisterRunningApplication() {
    runningApplication = NewObject(Kind::Application);
    // The cast works because the table pointer is the object's first member, as in any COM
    // interface. The strong registration holds a reference of its own, which keeps the object
    // alive after the release below.
    RegisterActiveObject(reinterpret_cast<IUnknown*>(runningApplication), GlobeApplicationClsid,
                         ACTIVEOBJECT_STRONG, &runningApplicationCookie_);
    ReleaseEntry(runningApplication); // the table holds it now
}

void Viewer::RegisterRunningView() {
    runningView = NewObject(Kind::View);
    RegisterActiveObject(reinterpret_cast<IUnknown*>(runningView), GlobeViewClsid,
                         ACTIVEOBJECT_STRONG, &runningViewCookie_);
    ReleaseEntry(runningView);
}

void Viewer::RevokeRunning() {
    if (runningApplicationCookie_) {
        RevokeActiveObject(std::exchange(runningApplicationCookie_, 0), nullptr);
    }
    if (runningViewCookie_) {
        RevokeActiveObject(std::exchange(runningViewCookie_, 0), nullptr);
    }
}

// Takes the next answer and, if it asks for that, sets the calling thread's error information as a
// real method would before it returns. An answer without error information does not clear what was
// set earlier.
HRESULT Viewer::Respond(std::deque<Answer>& answers) {
    const Answer answer = TakeFront(answers);
    if (answer.setErrorInfo) {
        ICreateErrorInfo* create = nullptr;
        if (SUCCEEDED(CreateErrorInfo(&create))) {
            create->SetDescription(const_cast<LPOLESTR>(answer.description.c_str()));
            create->SetSource(const_cast<LPOLESTR>(answer.source.c_str()));
            create->SetHelpFile(const_cast<LPOLESTR>(answer.helpFile.c_str()));
            IErrorInfo* info = nullptr;
            if (SUCCEEDED(
                    create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
                // SetErrorInfo keeps its own reference, so both local ones are released here.
                SetErrorInfo(0, info);
                info->Release();
            }
            create->Release();
        }
    }
    return answer.status;
}

Object* Viewer::NewObject(Kind kind) {
    // The object starts with one reference, owned by the caller. Its table is still null and must
    // be set by the switch before anyone calls through it.
    auto* object = new Object{nullptr, 1, this, kind, 0.0};
    switch (kind) {
    case Kind::Application:
        object->table = ApplicationTable().data();
        ++liveApplications;
        break;
    case Kind::View:
        object->table = ViewTable().data();
        ++liveViews;
        break;
    case Kind::Point:
        object->table = PointTable().data();
        // The elevation is fixed at creation, not when it is read. With elevations 10 and 20, the
        // first point has 10 and each later one 20.
        object->elevation = TakeFront(elevations);
        ++livePoints;
        break;
    }
    return object;
}

} // namespace fake
