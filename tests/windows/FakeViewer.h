// A stand-in for the globe viewer inside the test process, on the system's COM run time.
//
// Its objects are laid out by hand: each is a pointer to an array of __stdcall function
// pointers, filled entry by entry from the table positions of the viewer's interfaces. Nothing
// here comes from the client's declarations, so a client that calls the wrong entry, passes
// the wrong arguments or uses the wrong calling convention is caught here. Every entry that
// the client has no business calling records its number and fails with WrongEntryStatus + n.
#pragma once

#include <objbase.h>
#include <oleauto.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace fake {

// The identifiers of the viewer's objects and interfaces, spelled out again on purpose.
inline constexpr CLSID GlobeApplicationClsid = {
    0x8097D7E9, 0xDB9E, 0x4AEF, {0x9B, 0x28, 0x61, 0xD8, 0x2A, 0x1D, 0xF7, 0x84}};
inline constexpr IID GlobeApplicationIid = {
    0x2830837B, 0xD4E8, 0x48C6, {0xB6, 0xEE, 0x04, 0x63, 0x33, 0x72, 0xAB, 0xE4}};
inline constexpr CLSID GlobeViewClsid = {
    0xAFD07A5E, 0x3E20, 0x4D77, {0x82, 0x5C, 0x2F, 0x6D, 0x1A, 0x50, 0xBE, 0x5B}};
inline constexpr IID GlobeViewIid = {
    0x80A43F86, 0xE2CD, 0x4671, {0xA7, 0xFA, 0xE5, 0x62, 0x7B, 0x51, 0x97, 0x11}};

// Table sizes: IUnknown's three and IDispatch's four entries, then the interface's own.
inline constexpr int GlobeApplicationEntries = 7 + 35;
inline constexpr int GlobeViewEntries = 7 + 17;
// The point object's table is only known up to its elevation entry; a few more are given.
inline constexpr int SamplePointEntries = 12;

inline constexpr int PositionViewEntry = 19;
inline constexpr int QueryPointAtEntry = 20;
inline constexpr int ReadElevationEntry = 9;

// A wrong entry n answers this plus n (a customer code, for which no system has a text).
inline constexpr HRESULT WrongEntryStatus = static_cast<HRESULT>(0xA0040000u);

struct Object;

// What one positioning call received, and on which object.
struct PositionCall {
    Object* target;
    double latitude, longitude, metres, fourth, fifth;
    std::int32_t code;
    double last;
};

// What one point query received, on which object, and how many point objects were still
// alive when it came.
struct QueryCall {
    Object* target;
    double x, y;
    int pointsAlive;
};

// How a method answers: its status, and the error information it sets before it returns.
struct Answer {
    Answer(HRESULT answered = S_OK) : status(answered) {}
    // Sets error information with this description.
    Answer(HRESULT answered, std::wstring text)
        : status(answered), setErrorInfo(true), description(std::move(text)) {}

    HRESULT status = S_OK;
    bool setErrorInfo = false;
    std::wstring description;
    std::wstring source = L"Globe.Viewer";
    std::wstring helpFile = L"globe.hlp";
};

enum class Kind { Application, View, Point };

// One object with its method table; a COM identity of its own.
struct Object {
    void* const* table; // must stay first: the interface pointer points here
    LONG references = 1;
    class Viewer* viewer;
    Kind kind;
    double elevation = 0.0;
};

// The whole viewer: its two classes, the running objects, and what the client did to them.
class Viewer {
public:
    Viewer();
    ~Viewer(); // revokes whatever is still registered
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // CoRegisterClassObject for both classes (local server, multiple use).
    void RegisterClasses();
    void RevokeClasses();
    // Creates an application object and registers it as running (RegisterActiveObject).
    void RegisterRunningApplication();
    void RegisterRunningView();
    void RevokeRunning();

    // --- behaviour
    // CreateInstance of the class objects answers this status (S_OK: creates an object).
    HRESULT createStatus = S_OK;
    // QueryInterface refuses the viewer's own interfaces (IUnknown is still given).
    bool refuseInterfaces = false;
    // Answers of the three methods; a queue is used front first, its last answer kept.
    std::deque<Answer> positionAnswers{Answer{}};
    std::deque<Answer> queryAnswers{Answer{}};
    std::deque<Answer> readAnswers{Answer{}};
    // The point query succeeds without giving an object.
    bool queryGivesNoObject = false;
    // The elevations of the point objects, in the order they are created; the last repeats.
    std::deque<double> elevations{1234.5};

    // --- what happened
    int applicationsCreated = 0;
    int viewsCreated = 0;
    std::vector<PositionCall> positions;
    std::vector<QueryCall> queries;
    int reads = 0;
    // Interfaces that the client asked a point object for (it is to ask for none).
    int pointInterfaceRequests = 0;
    std::vector<int> wrongEntries;
    // Objects created and not yet released to a count of zero, by kind.
    int liveApplications = 0;
    int liveViews = 0;
    int livePoints = 0;
    // The objects registered as running (compared with the targets of the calls).
    Object* runningApplication = nullptr;
    Object* runningView = nullptr;

    // Helpers for the methods.
    HRESULT Respond(std::deque<Answer>& answers);
    Object* NewObject(Kind kind);

private:
    struct Factory;
    Factory* applicationFactory_;
    Factory* viewFactory_;
    DWORD applicationCookie_ = 0;
    DWORD viewCookie_ = 0;
    DWORD runningApplicationCookie_ = 0;
    DWORD runningViewCookie_ = 0;
};

} // namespace fake
