/*
 * Checks that the exception classes form the expected tree and keep message, code and source when
 * caught through a base class, and that FormatText puts its arguments into the catalogue's
 * messages verbatim.
 */
#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"

#include <gtest/gtest.h>

using namespace velmora;

TEST(FailureKinds, TreeAndNames) {
    EXPECT_STREQ(EOverflow("x").ClassName(), "EOverflow");
    const EOverflow overflow("x");
    const Exception& asBase = overflow;
    EXPECT_NE(dynamic_cast<const EMathError*>(&asBase), nullptr);
    EXPECT_EQ(dynamic_cast<const EOleError*>(&asBase), nullptr);
    try {
        throw EOleException("gone", -2147467259, "Viewer", "help.hlp");
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.Message(), "gone");
        EXPECT_EQ(e.ErrorCode(), -2147467259);
        EXPECT_STREQ(e.ClassName(), "EOleException");
        EXPECT_EQ(dynamic_cast<const EOleException&>(e).Source(), "Viewer");
    }
    try {
        throw EWriteError(std::string(catalogue::StreamWriteError));
    } catch (const EStreamError& e) {
        EXPECT_EQ(e.Message(), "Stream write error");
        EXPECT_NE(e.RaiseAddress(), nullptr);
    }
}

TEST(FormatText, FillsPlaceholdersUnchanged) {
    EXPECT_EQ(FormatText(catalogue::FieldNotFound, {"纬度"}), "Field '纬度' not found");
    // The quote inside the name is not escaped, and an empty second argument leaves the blank
    // after the full stop.
    EXPECT_EQ(FormatText(catalogue::CannotCreateFile, {"/tmp/a\"b", ""}),
              "Cannot create file \"/tmp/a\"b\". ");
    // An argument that looks like a placeholder is not filled in again.
    EXPECT_EQ(FormatText(catalogue::InvalidFloat, {"%s"}),
              "'%s' is not a valid floating point value");
}
