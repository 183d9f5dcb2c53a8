// The status rules and the texts of COM failures.
#include "globe/OleErrors.h"
#include "platform/com/ComPtr.h"
#include "platform/sysutils/SysUtils.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velmora;
using velmora::com::ComPtr;

namespace {

// Source and help file have defaults, so a test that is about the description alone need give only
// that.
struct ErrorInfoFields {
    std::string description;
    std::string source = "GlobeLib.View";
    std::string helpFile = "globe.chm";
};

// Leaves error information on the calling thread, as a failing call would.
void SetThreadErrorInfo(const ErrorInfoFields& fields) {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.ReleaseAndGetAddressOf()), S_OK);
    // The setters take pointers, so the converted texts are kept in named buffers that live until
    // the calls are done.
    auto description = com::OleFromUtf8(fields.description);
    auto source = com::OleFromUtf8(fields.source);
    auto helpFile = com::OleFromUtf8(fields.helpFile);
    create->SetDescription(description.data());
    create->SetSource(source.data());
    create->SetHelpFile(helpFile.data());
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create.As(IID_IErrorInfo, info), S_OK);
    // SetErrorInfo takes its own reference, so the information outlives both local pointers.
    SetErrorInfo(0, info.Get());
}

// Returns a copy of the exception, so that a test can look at all its fields after the catch. When
// nothing is raised it records a failure and returns a blank exception, since ASSERT and FAIL
// cannot be used in a function that returns a value.
EOleException CallFailure(HRESULT status) {
    try {
        SafeCallCheck(status);
    } catch (const EOleException& e) {
        return e;
    }
    ADD_FAILURE() << "no failure raised for " << std::hex << status;
    return EOleException("", 0, "", "");
}

TEST(CallFailures, DescriptionTrimmedFromItsEndElseTheSystemTextElseTheCode) {
    const HRESULT unknown = static_cast<HRESULT>(0x8ABCDEF0u);
    struct Case {
        std::optional<std::string> description; // none: the thread holds no error information
        HRESULT status;
        std::string message;
    };
    // From the end go spaces, control characters and full stops, in any mixture: "a\x01\x1F ."
    // loses its last four characters and leaves "a". When nothing is left the system text takes
    // over, and without one the code.
    const Case cases[] = {
        {"The view is busy.  \r\n", E_FAIL, "The view is busy"},
        {"Stopped...", E_FAIL, "Stopped"},
        {"a\x01\x1F .", E_FAIL, "a"},
        {"Height 2.5", E_FAIL, "Height 2.5"},         // inner full stops stay
        {"  leading kept", E_FAIL, "  leading kept"}, // only the end is trimmed
        {"视图忙.", E_FAIL, "视图忙"},                // a whole two-byte character before it
        {"视图忙。", E_FAIL, "视图忙。"},             // the ideographic full stop is no full stop
        {"!-,", E_FAIL, "!-,"},                       // punctuation other than "." stays
        {" .\t. ", E_FAIL, OleErrorText(E_FAIL)},     // nothing left: the system text
        {"", unknown, "OLE error 8ABCDEF0"},          // empty description, no system text
        {std::nullopt, E_INVALIDARG, OleErrorText(E_INVALIDARG)},
        {std::nullopt, unknown, "OLE error 8ABCDEF0"},
        {std::nullopt, static_cast<HRESULT>(0x8000000Au), "OLE error 8000000A"},
    };
    for (const Case& c : cases) {
        // Clears what an earlier case or test may have left, so that a case without a description
        // really has no error information.
        SetErrorInfo(0, nullptr);
        // An empty description is not the same as none: it still puts error information on the
        // thread, with no text in it.
        if (c.description) {
            SetThreadErrorInfo({*c.description});
        }
        const EOleException e = CallFailure(c.status);
        EXPECT_EQ(e.Message(), c.message) << c.description.value_or("(none)");
        EXPECT_EQ(e.ErrorCode(), c.status);
        EXPECT_STREQ(e.ClassName(), "EOleException");
    }
#ifndef _WIN32
    EXPECT_EQ(OleErrorText(E_FAIL), "Unspecified error");
    EXPECT_EQ(OleErrorText(E_INVALIDARG), "The parameter is incorrect");
#endif
}

TEST(CallFailures, KeepSourceAndHelpFileAndTakeTheErrorInformationOnce) {
    SetThreadErrorInfo({"View not ready.", "GlobeLib.View.1", "C:\\viewer\\globe.chm"});
    const EOleException first = CallFailure(E_FAIL);
    EXPECT_EQ(first.Message(), "View not ready");
    // Only the description loses its full stop; the source and the help file come through as set.
    EXPECT_EQ(first.Source(), "GlobeLib.View.1");
    EXPECT_EQ(first.HelpFile(), "C:\\viewer\\globe.chm");

    // The error information was handed over: a later failure without any has none.
    const EOleException second = CallFailure(E_FAIL);
    // Had the first failure left the information on the thread, this one would report the old text
    // and source again.
    EXPECT_EQ(second.Message(), OleErrorText(E_FAIL));
    EXPECT_EQ(second.Source(), "");
    EXPECT_EQ(second.HelpFile(), "");
}

TEST(CallFailures, SuccessStatusesRaiseNothing) {
    // Information is left on the thread on purpose: only the status may decide, and its top bit
    // marks a failure. 0x7FFFFFFF is the largest value without that bit.
    SetThreadErrorInfo({"left over"});
    for (HRESULT status :
         {S_OK, S_FALSE, static_cast<HRESULT>(0x00040000), static_cast<HRESULT>(0x7FFFFFFF)}) {
        EXPECT_NO_THROW(SafeCallCheck(status));
        EXPECT_NO_THROW(OleCheck(status));
    }
    // Error information belongs to the thread, so it is cleared before the next test runs on the
    // same one.
    SetErrorInfo(0, nullptr);
}

TEST(CreationFailures, SystemTextOrCodeNeverTheErrorInformation) {
    SetThreadErrorInfo({"not this text"});
    try {
        OleCheck(REGDB_E_CLASSNOTREG);
        FAIL();
    } catch (const EOleSysError& e) {
        EXPECT_STREQ(e.ClassName(), "EOleSysError");
        EXPECT_EQ(e.ErrorCode(), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(e.Message(), OleErrorText(REGDB_E_CLASSNOTREG));
    }
    SetErrorInfo(0, nullptr);
#ifndef _WIN32
    EXPECT_EQ(OleErrorText(REGDB_E_CLASSNOTREG), "Class not registered");
#endif
}

TEST(OleErrorTexts, EightUpperCaseDigitsWithLeadingZeros) {
    EXPECT_EQ(OleErrorText(static_cast<HRESULT>(0x8004BEEFu)), "OLE error 8004BEEF");
    // A value without the failure bit is formatted the same way, here filled up to eight digits
    // with five zeros.
    EXPECT_EQ(OleErrorText(0x00000ABC), "OLE error 00000ABC");
    EXPECT_EQ(OleErrorText(static_cast<HRESULT>(0xFFFFFFFFu)), "OLE error FFFFFFFF");
}

// An object that answers QueryInterface with the given status and object.
class Answering final : public IUnknown {
public:
    // Status and object are set independently, so the object can also give contradictory answers,
    // such as success without an object or failure with one.
    Answering(HRESULT status, bool giveObject) : status_(status), giveObject_(giveObject) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = giveObject_ ? this : nullptr;
        // The reference is counted whenever an object is handed out, whatever the status, so one
        // that the caller fails to give back shows in refs.
        if (giveObject_) {
            AddRef();
        }
        return status_;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Does not delete at zero: the object lives on the test's stack, and its count is read after
    // the cast.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    ULONG refs = 1;

private:
    HRESULT status_;
    bool giveObject_;
};

TEST(InterfaceCasts, AnythingButZeroWithAnObjectIsNotSupported) {
    struct Case {
        HRESULT status;
        bool giveObject;
        bool supported;
    };
    // Only S_OK together with an object counts as supported; S_FALSE fails even when an object
    // came with it.
    const Case cases[] = {
        {S_OK, true, true},   {S_FALSE, true, false},       {E_NOINTERFACE, false, false},
        {S_OK, false, false}, {E_NOINTERFACE, true, false}, {S_FALSE, false, false},
    };
    for (const Case& c : cases) {
        Answering object(c.status, c.giveObject);
        // Starts as a non-null pointer, so a null found after a refused cast must have been
        // written during it.
        void* target = &target;
        if (c.supported) {
            IntfCast(&object, IID_IUnknown, &target);
            EXPECT_EQ(target, &object);
            // One reference is the object's own from the start and the other belongs to target.
            EXPECT_EQ(object.refs, 2u);
        } else {
            try {
                IntfCast(&object, IID_IUnknown, &target);
                // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
                ADD_FAILURE() << "status " << c.status;
            } catch (const EIntfCastError& e) {
                EXPECT_EQ(e.Message(), "Interface not supported");
            }
            EXPECT_EQ(target, nullptr);
            EXPECT_EQ(object.refs, 1u) << "a stray reference is given back";
        }
    }
}

TEST(TrimPunctuation, JudgesWholeCharacters) {
    EXPECT_EQ(TrimPunctuation(""), "");
    EXPECT_EQ(TrimPunctuation("...."), "");
    EXPECT_EQ(TrimPunctuation("中."), "中");
    EXPECT_EQ(TrimPunctuation("中\x7F"), "中\x7F"); // DEL is above 0x2E
    // The length is given because a plain literal would end at the zero character, which is
    // trimmed like other control characters.
    EXPECT_EQ(TrimPunctuation(std::string("x\0", 2)), "x");
    // Space, full stop and space go in turn, and the two bytes of the letter before them stay
    // together.
    EXPECT_EQ(TrimPunctuation("é . "), "é");
}

} // namespace
