// Each method of the viewer's interfaces reaches its entry of the method table.
#include "globe/GlobeLib_TLB.h"
#include "platform/com/HandBuiltMethodTable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace velmora;
using velmora::testing::HandBuiltObject;
using velmora::testing::lastWrongEntry;
using velmora::testing::WrongEntryStatus;

namespace {

// The arguments of the latest answered call. Each answer function replaces the whole record, so
// nothing from an earlier call can make a check pass.
struct Received {
    void* self = nullptr;
    std::vector<double> doubles;
    std::int32_t integer = 0;
} received;

// A recognizable address with no object behind it. It may be compared but never called through, so
// it must not go into a smart pointer, which would call Release on it.
ISamplePoint* const answeredPoint = reinterpret_cast<ISamplePoint*>(0x5EED0);

// A plain function standing in for a method, with the object pointer as an explicit first
// parameter. The other parameters must match the interface method in type and order, as the call
// goes through the table as the interface declares it.
HRESULT STDMETHODCALLTYPE AnswerQueryPointAt(void* self, double x, double y, ISamplePoint** out) {
    received = {self, {x, y}, 0};
    *out = answeredPoint;
    // Each answer function returns a success status of its own, so the result alone tells which of
    // them was reached.
    return 0x120;
}

HRESULT STDMETHODCALLTYPE AnswerPositionView(void* self, double latitude, double longitude,
                                             double height, double value4, double value5,
                                             std::int32_t value6, double value7) {
    // The integer comes between value5 and value7 in the call but is stored apart, so the list of
    // doubles runs straight from value5 to value7.
    received = {self, {latitude, longitude, height, value4, value5, value7}, value6};
    return 0x119;
}

HRESULT STDMETHODCALLTYPE AnswerReadElevation(void* self, double* elevation) {
    received = {self, {}, 0};
    *elevation = 1234.5;
    return 0x109;
}

TEST(GlobeMethodTables, QueryPointAtIsEntryTwenty) {
    // The table has 42 entries, numbered 0 to 41.
    HandBuiltObject<IGlobeApplication, 42> object;
    object.Answer(20, &AnswerQueryPointAt);
    ISamplePoint* point = nullptr;
    EXPECT_EQ(object.Get()->QueryPointAt(400.0, 300.0, &point), 0x120);
    // An entry without an answer leaves its number here, as ExpectPlaceholders shows; -1 means
    // that the call hit none of those.
    EXPECT_EQ(lastWrongEntry, -1);
    EXPECT_EQ(received.self, object.Self());
    EXPECT_EQ(received.doubles, (std::vector<double>{400.0, 300.0}));
    EXPECT_EQ(point, answeredPoint);
}

TEST(GlobeMethodTables, PositionViewIsEntryNineteen) {
    HandBuiltObject<IGlobeView, 24> object;
    object.Answer(19, &AnswerPositionView);
    // Neighbouring arguments all differ, so two that were swapped or shifted would show in the
    // comparison below.
    EXPECT_EQ(object.Get()->PositionView(31.25, 121.5, 2000.0, 0.0, -0.5, 1203, 12.0), 0x119);
    EXPECT_EQ(lastWrongEntry, -1);
    EXPECT_EQ(received.self, object.Self());
    EXPECT_EQ(received.doubles, (std::vector<double>{31.25, 121.5, 2000.0, 0.0, -0.5, 12.0}));
    EXPECT_EQ(received.integer, 1203);
}

TEST(GlobeMethodTables, ReadElevationIsEntryNine) {
    // Ten entries, 0 to 9, so ReadElevation is the last one.
    HandBuiltObject<ISamplePoint, 10> object;
    object.Answer(9, &AnswerReadElevation);
    double elevation = 0;
    EXPECT_EQ(object.Get()->ReadElevation(&elevation), 0x109);
    EXPECT_EQ(lastWrongEntry, -1);
    EXPECT_EQ(received.self, object.Self());
    EXPECT_EQ(elevation, 1234.5);
}

// The placeholders hold their places, so the methods after them do too; the last one shows
// the count of own methods (35 and 17).
template <class Interface, std::size_t N>
void ExpectPlaceholders(
    const std::vector<std::pair<int, HRESULT (STDMETHODCALLTYPE Interface::*)()>>& placeholders) {
    // No answers are set, so every entry reports its own number. N must be greater than the
    // highest entry listed.
    HandBuiltObject<Interface, N> object;
    for (const auto& [entry, method] : placeholders) {
        // The call through the member pointer uses the position at which the interface declares
        // the method. A placeholder missing or out of order would shift this, and the status would
        // name another entry than the one listed.
        EXPECT_EQ((object.Get()->*method)(), WrongEntryStatus(entry)) << entry;
        EXPECT_EQ(lastWrongEntry, entry);
    }
}

// Entry 20 is left out because QueryPointAt holds it, with other parameters than a placeholder.
// The 34 pairs and that method make the 35 own methods; the seven entries before them, 0 to 6, are
// inherited.
TEST(GlobeMethodTables, ApplicationPlaceholdersHoldEntriesSevenToFortyOne) {
    ExpectPlaceholders<IGlobeApplication, 42>(
        {{7, &IGlobeApplication::Entry07},  {8, &IGlobeApplication::Entry08},
         {9, &IGlobeApplication::Entry09},  {10, &IGlobeApplication::Entry10},
         {11, &IGlobeApplication::Entry11}, {12, &IGlobeApplication::Entry12},
         {13, &IGlobeApplication::Entry13}, {14, &IGlobeApplication::Entry14},
         {15, &IGlobeApplication::Entry15}, {16, &IGlobeApplication::Entry16},
         {17, &IGlobeApplication::Entry17}, {18, &IGlobeApplication::Entry18},
         {19, &IGlobeApplication::Entry19}, {21, &IGlobeApplication::Entry21},
         {22, &IGlobeApplication::Entry22}, {23, &IGlobeApplication::Entry23},
         {24, &IGlobeApplication::Entry24}, {25, &IGlobeApplication::Entry25},
         {26, &IGlobeApplication::Entry26}, {27, &IGlobeApplication::Entry27},
         {28, &IGlobeApplication::Entry28}, {29, &IGlobeApplication::Entry29},
         {30, &IGlobeApplication::Entry30}, {31, &IGlobeApplication::Entry31},
         {32, &IGlobeApplication::Entry32}, {33, &IGlobeApplication::Entry33},
         {34, &IGlobeApplication::Entry34}, {35, &IGlobeApplication::Entry35},
         {36, &IGlobeApplication::Entry36}, {37, &IGlobeApplication::Entry37},
         {38, &IGlobeApplication::Entry38}, {39, &IGlobeApplication::Entry39},
         {40, &IGlobeApplication::Entry40}, {41, &IGlobeApplication::Entry41}});
}

// Entry 19 is PositionView, so 16 pairs and that method make 17.
TEST(GlobeMethodTables, ViewPlaceholdersHoldEntriesSevenToTwentyThree) {
    ExpectPlaceholders<IGlobeView, 24>({{7, &IGlobeView::Entry07},
                                        {8, &IGlobeView::Entry08},
                                        {9, &IGlobeView::Entry09},
                                        {10, &IGlobeView::Entry10},
                                        {11, &IGlobeView::Entry11},
                                        {12, &IGlobeView::Entry12},
                                        {13, &IGlobeView::Entry13},
                                        {14, &IGlobeView::Entry14},
                                        {15, &IGlobeView::Entry15},
                                        {16, &IGlobeView::Entry16},
                                        {17, &IGlobeView::Entry17},
                                        {18, &IGlobeView::Entry18},
                                        {20, &IGlobeView::Entry20},
                                        {21, &IGlobeView::Entry21},
                                        {22, &IGlobeView::Entry22},
                                        {23, &IGlobeView::Entry23}});
}

// Together with ReadElevation at entry 9 these fill the table of ten.
TEST(GlobeMethodTables, PointPlaceholdersHoldEntriesSevenAndEight) {
    ExpectPlaceholders<ISamplePoint, 10>(
        {{7, &ISamplePoint::Entry07}, {8, &ISamplePoint::Entry08}});
}

// Reads "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" as the registry writes identifiers.
GUID FromRegistryForm(const std::string& text) {
    // Positions count from the opening brace as 0. Text without a hexadecimal digit at the
    // position makes stoul throw, which fails the test.
    auto hex = [&](std::size_t at, std::size_t digits) {
        return static_cast<std::uint32_t>(std::stoul(text.substr(at, digits), nullptr, 16));
    };
    GUID guid{};
    // For "{8097D7E9-DB9E-..." the eight digits from position 1 give 0x8097D7E9; position 9 is the
    // dash, and the four digits from 10 give 0xDB9E.
    guid.Data1 = hex(1, 8);
    guid.Data2 = static_cast<std::uint16_t>(hex(10, 4));
    guid.Data3 = static_cast<std::uint16_t>(hex(15, 4));
    // The last eight bytes are read one by one, in the order written. The step from 22 to 25
    // passes over the dash at 24.
    const std::size_t bytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = static_cast<std::uint8_t>(hex(bytes[i], 2));
    }
    return guid;
}

// Compares the declared constants with the written form, so a wrong digit or a swapped group in a
// declaration fails here.
TEST(GlobeIdentifiers, AsTheViewerRegistersThem) {
    EXPECT_TRUE(CLSID_GlobeApplication ==
                FromRegistryForm("{8097D7E9-DB9E-4AEF-9B28-61D82A1DF784}"));
    EXPECT_TRUE(IID_IGlobeApplication ==
                FromRegistryForm("{2830837B-D4E8-48C6-B6EE-04633372ABE4}"));
    EXPECT_TRUE(CLSID_GlobeView == FromRegistryForm("{AFD07A5E-3E20-4D77-825C-2F6D1A50BE5B}"));
    EXPECT_TRUE(IID_IGlobeView == FromRegistryForm("{80A43F86-E2CD-4671-A7FA-E5627B519711}"));
}

} // namespace
