// The point list's editing, without the grid: states, the edit buffer, posting, adding,
// deleting, completing a pending edit at every move, and typed text read by each field kind.
#include "MemoryProvider.h"

#include "platform/sysutils/Catalogue.h"
#include "platform/sysutils/SysUtils.h"
#include "points/DetailCore.h"
#include "sampling/NumberTexts.h"

#include <functional>
#include <gtest/gtest.h>

using namespace velmora;
using namespace pointstest;

namespace {

// Drives a DetailCore over a MemoryProvider and checks each step from three sides: the query's own
// state and rows, the calls that reached the provider, and the events sent to an attached
// RecordingLink. Typed text enters through a field's SetText and stays in the query until a post
// hands the whole record to the provider; Cancel drops it. The fixture opens a list of three
// records, A, B and C, with the first one current. The order of the fields here fixes the places
// between the bars in every expected row.
const std::vector<Field> Fields = {{"经度", FieldType::Float},    {"纬度", FieldType::Float},
                                   {"名称", FieldType::Text},     {"日期", FieldType::DateTime},
                                   {"金额", FieldType::Currency}, {"真假", FieldType::Boolean}};

// Gives the failure's kind and message; fails the test when there is none.
std::string FailureOf(const std::function<void()>& f) {
    // Only the library's own exceptions are turned into text; others pass through to the test
    // framework. Without a failure the empty result also makes the caller's comparison fail.
    try {
        f();
    } catch (const Exception& e) {
        return std::string(e.ClassName()) + ": " + e.Message();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

// Stands in for a grid or edit control: it keeps the notifications in the order they arrive, and
// onUpdateData lets a test write text at the moment a control would be asked for it.
class RecordingLink : public TDataLink {
public:
    std::vector<std::string> events;
    std::function<void()> onUpdateData;
    void RecordMoved(std::int32_t r) override { events.push_back("moved " + std::to_string(r)); }
    void EditingChanged() override { events.push_back("state"); }
    void RecordsInserted(std::int32_t first, std::int32_t count) override {
        events.push_back("inserted " + std::to_string(first) + "+" + std::to_string(count));
    }
    void RecordsRemoved(std::int32_t first, std::int32_t count) override {
        events.push_back("removed " + std::to_string(first) + "+" + std::to_string(count));
    }
    void UpdateData() override {
        // Noted before the callback runs, so the event is kept even when the callback throws.
        events.push_back("update");
        if (onUpdateData) {
            onUpdateData();
        }
    }
};

class Editing : public ::testing::Test {
protected:
    Editing() : provider(Fields) {
        // Three values are given for six fields; the other three read as empty, hence the closing
        // bars in rows such as "n116.5|n39.9|sA|||".
        provider.AddRecord({Num(116.5), Num(39.9), Str("A")});
        provider.AddRecord({Num(117), Num(40), Str("B")});
        provider.AddRecord({Num(118), Num(41), Str("C")});
        query.Open();
        // Attached after the opening, so the events start with what the test itself does.
        query.AddDataLink(link);
    }
    ~Editing() override {
        // The link is declared after the query and so is destroyed before it; it has to be taken
        // off first. The decimal separator outlives a test, so it is put back too.
        query.RemoveDataLink(link);
        SetDecimalSeparator(separator);
    }
    // The current record, as the grid shows it.
    std::string Row(int record) {
        // Takes any record by its number and includes values not yet posted. An empty cell leaves
        // nothing between its bars, so a blank record reads "|||||".
        std::string text;
        for (int f = 0; f < query.FieldCount(); ++f) {
            text += (f ? "|" : "") + CellString(query.CellAt(record, f));
        }
        return text;
    }
    // The name has to be one of the titles in Fields, because the result of FindField is
    // dereferenced at once.
    TRecordField& F(const char* name) { return *query.FindField(name); }

    char separator = DecimalSeparator();
    MemoryProvider provider;
    // Declared after the provider it is built on, so it is destroyed first. A memory rowset writes
    // its table back into the provider when it goes, which needs the provider still alive.
    DetailCore query{provider};
    RecordingLink link;
};

const std::string Refused = "The workbook 'memory.xls' is read-only and cannot be changed";

} // namespace

TEST_F(Editing, AnEditIsPostedOrAbandonedAndOnlyAPostReachesTheProvider) {
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    query.Edit();
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    EXPECT_FALSE(query.Modified());
    F("经度").SetText("117.25");
    EXPECT_TRUE(query.Modified());
    EXPECT_EQ(F("经度").FloatValue(), 117.25);
    // Records() reads the open rowset's table, which changes only by a post or delete, so it still
    // shows 116.5 while the field already gives 117.25.
    EXPECT_EQ(provider.Records()[0], "n116.5|n39.9|sA|||");
    query.Post();
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update 0: n117.25|n39.9|sA|||"});
    EXPECT_EQ(provider.Records()[0], "n117.25|n39.9|sA|||");

    // Typing into a browsed record puts it into editing by itself; Cancel brings it back.
    F("名称").SetText("Z");
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    EXPECT_EQ(Row(0), "n117.25|n39.9|sZ|||");
    query.Cancel();
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(Row(0), "n117.25|n39.9|sA|||");
    // The one call is the earlier post; neither typing nor Cancel added another.
    EXPECT_EQ(provider.calls.size(), 1u);
}

TEST_F(Editing, InsertAddsBeforeTheCurrentRecordAndAppendAfterTheLast) {
    query.MoveToRecord(1);
    query.Insert();
    EXPECT_EQ(query.State(), TDataSetState::dsInsert);
    EXPECT_EQ(query.RecordCount(), 4);
    // The new record takes number 1 and pushes B to 2. It counts in RecordCount and RecordTotal
    // before it is posted.
    EXPECT_EQ(query.RecNo(), 1);
    EXPECT_EQ(Row(1), "|||||");
    EXPECT_EQ(Row(2), "n117|n40|sB|||");
    EXPECT_EQ(query.RecordTotal(), 4);
    // Abandoned, the added record goes and the record it stood before is current again.
    query.Cancel();
    EXPECT_EQ(query.RecordCount(), 3);
    EXPECT_EQ(query.RecNo(), 1);
    EXPECT_EQ(Row(1), "n117|n40|sB|||");

    query.Append();
    EXPECT_EQ(query.RecNo(), 3);
    F("纬度").SetText("42");
    F("真假").SetText("t");
    query.Post();
    // The insert carries all six values: an empty first field, 42, three empty ones, and 1 for the
    // typed "t", which the field then reads back as "True".
    EXPECT_EQ(provider.calls, std::vector<std::string>{"insert 3: |n42||||n1"});
    EXPECT_EQ(query.RecNo(), 3);
    EXPECT_EQ(F("真假").StringValue(), "True");

    query.MoveToRecord(0);
    query.Insert();
    F("名称").SetText("first");
    query.Post();
    EXPECT_EQ(provider.calls.back(), "insert 0: ||sfirst|||");
    EXPECT_EQ(provider.Records().size(), 5u);
    // Adding and abandoning each report the change of rows first, then the state, then the current
    // record. A post asks for pending text before the state changes and reports no move, as the
    // record stays where it is.
    EXPECT_EQ(link.events,
              (std::vector<std::string>{"moved 1", "inserted 1+1", "state", "moved 1",
                                        "removed 1+1", "state", "moved 1", "inserted 3+1", "state",
                                        "moved 3", "update", "state", "moved 0", "inserted 0+1",
                                        "state", "moved 0", "update", "state"}));
}

TEST_F(Editing, AnEmptyListGetsItsFirstRecordByEditInsertOrTyping) {
    MemoryProvider empty(Fields);
    for (int way = 0; way < 3; ++way) {
        // Each pass makes a new list over the same provider. That works because every pass ends
        // with Cancel, leaving the table empty for the next one.
        DetailCore list(empty);
        list.Open();
        EXPECT_EQ(list.RecNo(), -1);
        if (way == 0) {
            list.Edit();
        } else if (way == 1) {
            list.Insert();
        } else {
            list.FindField("名称")->SetText("x");
        }
        // With no record to edit, even Edit and typing have to add one, so the state is dsInsert
        // in all three cases.
        EXPECT_EQ(list.State(), TDataSetState::dsInsert) << way;
        EXPECT_EQ(list.RecordCount(), 1) << way;
        EXPECT_EQ(list.RecNo(), 0) << way;
        list.Cancel();
        EXPECT_EQ(list.RecordCount(), 0) << way;
        EXPECT_EQ(list.RecNo(), -1) << way;
    }
    EXPECT_TRUE(empty.calls.empty());
}

TEST_F(Editing, EveryMoveCompletesAPendingEditFirst) {
    struct Move {
        const char* name;
        std::function<void(DetailCore&)> move;
        // The record that is current after the move when it starts from record 1.
        int landsOn;
    };
    const std::vector<Move> moves = {
        {"MoveToFirst", [](DetailCore& q) { q.MoveToFirst(); }, 0},
        {"MoveToNext", [](DetailCore& q) { q.MoveToNext(); }, 2},
        {"MoveToRecord", [](DetailCore& q) { q.MoveToRecord(0); }, 0},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(m.name);
        // Cleared on each pass, so the counts below belong to one move only.
        provider.calls.clear();
        // A changed value is posted.
        query.MoveToRecord(1);
        F("名称").SetText(m.name);
        m.move(query);
        EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
        EXPECT_EQ(query.RecNo(), m.landsOn);
        ASSERT_EQ(provider.calls.size(), 1u);
        EXPECT_EQ(provider.calls[0], "update 1: n117|n40|s" + std::string(m.name) + "|||");
        // An edit without a change is abandoned, and nothing reaches the provider.
        query.MoveToRecord(1);
        query.Edit();
        m.move(query);
        EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
        EXPECT_EQ(provider.calls.size(), 1u);
    }
    // An added record that got no value disappears; a record counted below it is found one
    // place higher.
    query.MoveToRecord(1);
    query.Insert();
    // The rows are now A, the blank one, B and C, so 3 means C. Once the blank row is gone C is at
    // 2, and the move has to follow it there.
    query.MoveToRecord(3);
    EXPECT_EQ(query.RecordCount(), 3);
    EXPECT_EQ(query.RecNo(), 2);
    EXPECT_EQ(Row(2), "n118|n41|sC|||");
    query.Insert();
    query.MoveToNext();
    EXPECT_EQ(query.RecNo(), 2); // the record after the abandoned one
    query.Append();
    query.MoveToNext();
    EXPECT_EQ(query.RecNo(), 2); // stays on the last
    query.Append();
    query.MoveToRecord(0);
    EXPECT_EQ(query.RecNo(), 0);
    EXPECT_EQ(query.RecordCount(), 3);
    EXPECT_EQ(provider.calls.size(), 1u); // none of the empty records was posted
}

TEST_F(Editing, ARefusedPostKeepsTheRecordInEditingAndEveryFirstRecordStepFailsUntilCancel) {
    provider.refusal = Refused;
    query.MoveToRecord(1);
    F("经度").SetText("120");
    // Repeated to show that a refused move leaves state, position and typed value unchanged, so
    // the next attempt fails in the same way.
    for (int run = 0; run < 3; ++run) {
        EXPECT_EQ(FailureOf([&] { query.MoveToFirst(); }), "EDatabaseError: " + Refused);
        EXPECT_EQ(query.State(), TDataSetState::dsEdit);
        EXPECT_EQ(query.RecNo(), 1);
        EXPECT_EQ(F("经度").FloatValue(), 120);
    }
    EXPECT_EQ(FailureOf([&] { query.MoveToNext(); }), "EDatabaseError: " + Refused);
    EXPECT_EQ(FailureOf([&] { query.MoveToRecord(2); }), "EDatabaseError: " + Refused);
    // Append completes the pending edit before it adds anything, so the refusal leaves the count
    // at 3.
    EXPECT_EQ(FailureOf([&] { query.Append(); }), "EDatabaseError: " + Refused);
    EXPECT_EQ(query.RecordCount(), 3);
    query.Cancel();
    // The provider still refuses, but after Cancel there is nothing to post and the move succeeds.
    query.MoveToFirst();
    EXPECT_EQ(query.RecNo(), 0);
    query.MoveToRecord(1);
    EXPECT_EQ(F("经度").FloatValue(), 117);
    // The provider checks for a refusal before it writes a call down, so refused posts leave no
    // trace here.
    EXPECT_TRUE(provider.calls.empty());

    // An added record stays added with its values.
    query.Append();
    F("名称").SetText("new");
    EXPECT_EQ(FailureOf([&] { query.MoveToFirst(); }), "EDatabaseError: " + Refused);
    EXPECT_EQ(query.State(), TDataSetState::dsInsert);
    EXPECT_EQ(query.RecordCount(), 4);
    EXPECT_EQ(Row(3), "||snew|||");
    provider.refusal.reset();
    // With the refusal lifted, the same move now posts the kept record, without any retyping.
    query.MoveToFirst();
    EXPECT_EQ(provider.calls, std::vector<std::string>{"insert 3: ||snew|||"});
}

TEST_F(Editing, DeleteGoesThroughTheProviderAndARefusalKeepsTheRecord) {
    query.MoveToRecord(1);
    query.Delete();
    EXPECT_EQ(provider.calls, std::vector<std::string>{"delete 1"});
    EXPECT_EQ(query.RecordCount(), 2);
    // The number stays 1 and now means C, which moved up into B's place.
    EXPECT_EQ(query.RecNo(), 1);
    EXPECT_EQ(Row(1), "n118|n41|sC|||");
    // The last one deleted, the new last is current.
    query.Delete();
    EXPECT_EQ(query.RecNo(), 0);

    provider.refusal = Refused;
    F("名称").SetText("kept");
    // Delete does not post the typed name first; when it is refused, both the edit and its text
    // are still there.
    EXPECT_EQ(FailureOf([&] { query.Delete(); }), "EDatabaseError: " + Refused);
    EXPECT_EQ(query.RecordCount(), 1);
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    EXPECT_EQ(Row(0), "n116.5|n39.9|skept|||");
    provider.refusal.reset();
    // Deleting an edited record drops its changes with it; deleting an added record
    // abandons it without asking the provider.
    query.Delete();
    EXPECT_EQ(query.RecordCount(), 0);
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    query.Append();
    query.Delete();
    EXPECT_EQ(query.RecordCount(), 0);
    // B and then C were each deleted at place 1, and A at 0. The refused delete and the abandoned
    // record add no line.
    EXPECT_EQ(provider.calls, (std::vector<std::string>{"delete 1", "delete 1", "delete 0"}));
    query.Delete(); // nothing to delete
}

TEST_F(Editing, TypedTextIsReadByTheFieldsKind) {
    struct Case {
        const char* field;
        std::string text;
        std::string result; // the cell, or the failure
        char separator = '.';
    };
    // The same "2,5" is refused under a point and accepted under a comma, and the cell's text then
    // shows the comma too. Too large a number fails with its own kind, EOverflow, while text that
    // is no number gives EDatabaseError. For dates, 2023-02-29 fails because 2023 is no leap year,
    // and 24:00 lies past the last minute of a day.
    const std::vector<Case> cases = {
        {"经度", "1-2",
         "EDatabaseError: '1-2' is not a valid floating point value for field '经度'"},
        {"经度", "", ""},
        {"经度", " 2.5 ", "n2.5"},
        {"经度", "-1E3", "n-1000"},
        {"经度", "2,5",
         "EDatabaseError: '2,5' is not a valid floating point value for field '经度'"},
        {"经度", "2,5", "n2,5", ','},
        {"经度", "1e400", "EOverflow: Floating point overflow"},
        {"金额", "12.5", "n12.5"},
        {"金额", "abc",
         "EDatabaseError: 'abc' is not a valid floating point value for field '金额'"},
        {"名称", "任意 text", "s任意 text"},
        {"名称", "", ""},
        {"日期", "2024-2-3", "d2024-02-03"},
        {"日期", "2024-02-29 7:05", "d2024-02-29 07:05:00"},
        {"日期", " 2024-12-31 23:59:59 ", "d2024-12-31 23:59:59"},
        {"日期", "12:30", "d12:30:00"},
        {"日期", "", ""},
        {"日期", "2023-02-29", "EConvertError: '2023-02-29' is not a valid date and time"},
        {"日期", "2024-13-01", "EConvertError: '2024-13-01' is not a valid date and time"},
        {"日期", "24:00", "EConvertError: '24:00' is not a valid date and time"},
        {"日期", "tomorrow", "EConvertError: 'tomorrow' is not a valid date and time"},
        {"真假", "True", "n1"},
        {"真假", "f", "n0"},
        {"真假", "FALSE", "n0"},
        {"真假", "", ""},
        {"真假", "yes", "EDatabaseError: 'yes' is not a valid boolean value for field '真假'"},
        {"真假", "truer", "EDatabaseError: 'truer' is not a valid boolean value for field '真假'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <" + c.text + ">");
        SetDecimalSeparator(c.separator);
        query.MoveToRecord(0);
        // Read after the separator is set, because the row's text depends on it: 116.5 shows as
        // 116,5 under a comma.
        const std::string before = Row(0);
        TRecordField& field = F(c.field);
        // A colon followed by a blank marks a failure. Times such as "d12:30:00" have colons but
        // no blank after them, so they count as cells.
        if (c.result.find(": ") != std::string::npos) {
            EXPECT_EQ(FailureOf([&] { field.SetText(c.text); }), c.result);
            // The refused text changes nothing: the record is as it was, not even in editing.
            EXPECT_EQ(Row(0), before);
            EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
        } else {
            field.SetText(c.text);
            EXPECT_EQ(CellString(query.CurrentCell(field.Index())), c.result);
            // Empty text makes the field null. It still counts as a change, even where the field
            // was empty before, as the date and boolean cases show.
            EXPECT_EQ(field.IsNull(), c.result.empty());
            EXPECT_TRUE(query.Modified());
            query.Cancel();
        }
    }
}

TEST_F(Editing, ANumberFieldTakesDigitsSignsExponentAndTheSeparatorOnly) {
    for (const char* name : {"经度", "金额"}) {
        const TRecordField& field = F(name);
        for (char32_t c : std::u32string(U"0123456789+-Ee.")) {
            EXPECT_TRUE(field.IsValidChar(c)) << name << " " << static_cast<char>(c);
        }
        for (char32_t c : std::u32string(U" ,x/*e\u7ECF\t")) {
            // Of these characters only the small e is allowed, as an exponent; the blank is
            // refused here although SetText accepts blanks around a number.
            EXPECT_EQ(field.IsValidChar(c), c == U'e') << name << " " << static_cast<int>(c);
        }
    }
    // The allowed separator follows the current setting, and the point is refused as soon as the
    // comma takes its place.
    SetDecimalSeparator(',');
    EXPECT_TRUE(F("经度").IsValidChar(U','));
    EXPECT_FALSE(F("经度").IsValidChar(U'.'));
    for (const char* name : {"名称", "日期", "真假"}) {
        // Text, date and boolean fields let an x through while typing; whether the whole text can
        // be read is decided later, in SetText.
        EXPECT_TRUE(F(name).IsValidChar(U'x')) << name;
    }
}

TEST_F(Editing, ControlsWriteTheirPendingTextBeforeAPostAndMayRefuseIt) {
    // A control holding typed text writes it when the record is to be posted.
    query.MoveToRecord(2);
    query.Edit();
    // The edit has no change until this runs. The query must therefore ask its controls before it
    // judges whether the record was modified, or the typed text would be abandoned with the edit.
    link.onUpdateData = [&] { F("名称").SetText("typed"); };
    query.MoveToFirst();
    EXPECT_EQ(provider.calls, std::vector<std::string>{"update 2: n118|n41|styped|||"});
    // A text the field refuses ends the move before any post.
    query.Edit();
    link.onUpdateData = [&] { F("经度").SetText("1-2"); };
    EXPECT_EQ(FailureOf([&] { query.MoveToFirst(); }),
              "EDatabaseError: '1-2' is not a valid floating point value for field '经度'");
    EXPECT_EQ(query.State(), TDataSetState::dsEdit);
    // Still the one post from the first half; the refused text stopped the second before the
    // provider was called.
    EXPECT_EQ(provider.calls.size(), 1u);
    link.onUpdateData = nullptr;
    query.Cancel();
}

TEST_F(Editing, ClosingDropsAPendingEditUnposted) {
    F("名称").SetText("never");
    query.Close();
    EXPECT_EQ(query.State(), TDataSetState::dsInactive);
    query.Open();
    EXPECT_EQ(query.State(), TDataSetState::dsBrowse);
    // The reopened list comes from the provider's table, which the typed name never reached.
    EXPECT_EQ(Row(0), "n116.5|n39.9|sA|||");
    query.Append();
    query.Close();
    query.Open();
    // The appended record was counted while the list was open, but it was never posted and so is
    // gone after reopening.
    EXPECT_EQ(query.RecordCount(), 3);
    EXPECT_TRUE(provider.calls.empty());
}
