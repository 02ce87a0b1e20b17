// What the user types into the record form is what is stored: number
// fields of several lengths and decimals, typed through the real form in the
// headless back end, checked on disk and on the screen; and a layout file
// that disagrees with the header cannot cut what is stored.
#include <gtest/gtest.h>

#include <string>

#include "form_support.h"
#include "kit/keys.h"

using namespace form_test;

namespace {

class FormEntry : public FormTest {
 public:
  // Sets keys of the Amount field's group in the layout file.
  void SetAmountKeys(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string inf = ReadFileBytes(stem + ".INF");
    const size_t group = inf.rfind("CurrentField=", inf.find("FPrompt=Amount"));
    ASSERT_NE(group, std::string::npos);
    for (const auto& [key, value] : keys) {
      const size_t at = inf.find(key + "=", group);
      ASSERT_NE(at, std::string::npos) << key;
      const size_t end = inf.find("\r\n", at);
      inf.replace(at, end - at, key + "=" + value);
    }
    WriteFileBytes(stem + ".INF", inf);
  }
  // The form's row that holds the prompt, on the last screen the user saw.
  std::string ShownRow(const std::string& prompt) {
    const auto& waits = screen.Backend().WaitRows();
    if (waits.empty()) return "";
    for (const std::string& row : waits.back())
      if (row.find(prompt) != std::string::npos) return row;
    return "";
  }
};

struct Typed {
  const char* displayLen;
  const char* decimals;
  double before;
  const char* keys;  // typed after Tab into the Amount field; '~' is Alt-C, '\x1b' Escape,
                     // '\x01' F10
  double stored;
  const char* shown;
  const char* message;  // a message the user was shown ("" when none)
};

}  // namespace

TEST_F(FormEntry, NumbersAreStoredAsTyped) {
  const Typed cases[] = {
      {"7", "2", 0, "15.75", 15.75, "15.75", ""},
      {"7", "2", 0, "12.34", 12.34, "12.34", ""},
      {"7", "2", 0, "123.45", 123.45, "123.45", ""},
      {"7", "2", 2, "-8.5", -8.5, "-8.50", ""},
      {"4", "0", 0, "1937", 1937, "1937", ""},
      {"15", "2", 0, "15.75", 15.75, "15.75", ""},
      {"15", "2", 9.5, "x7", 7, "7.00", "Only digits, one \".\" and a leading \"-\""},
      {"7", "2", 0, "1.255", 1.25, "1.25", "Only 2 decimal places"},
      {"7", "2", 0, "12345.6", 1234.6, "1234.60", "Only 4 places before the point"},
      // A value that cannot be stored is refused on Save with its reason;
      // Cancel still leaves, and the record keeps its value.
      {"15", "2", 3.25, ".\x01~", 3.25, "3.25", "Invalid number"},
      {"15", "2", 3.25, ".~", 3.25, "3.25", ""},
      {"15", "2", 3.25, ".\x1b", 3.25, "3.25", ""},
  };
  for (const Typed& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " in " + c.displayLen + "/" + c.decimals);
    MakeDatabase({{"Adams", c.before, 10, ""}});
    SetAmountKeys({{"DisplayLen", c.displayLen}, {"DecimalPlaces", c.decimals}});
    screen.Backend().ForgetWaits();
    auto& in = screen.Backend();
    in.PushText("e\t");
    bool cancelled = false;
    for (const char* k = c.keys; *k != 0; ++k) {
      if (*k == '~') {
        in.PushKey(kit::AltKey('C'));
        cancelled = true;
      } else if (*k == '\x1b') {
        in.PushKey(kit::key::Esc);
        cancelled = true;
      } else if (*k == '\x01') {
        in.PushKey(kit::key::F10);
      } else {
        in.PushText(std::string(1, *k));
      }
    }
    if (!cancelled) in.PushKey(kit::key::F10);
    in.PushKey(kit::key::Esc);
    messages.answers = {true};  // close the database
    ASSERT_TRUE(RunFormLoop());
    const std::string row = ShownRow("Amount");
    const std::string field = "[" + std::string(c.shown);
    EXPECT_TRUE(row.find(field + " ") != std::string::npos || row.find(field + "]") != std::string::npos) << row;
    if (*c.message != 0) {
      EXPECT_GT(screen.Backend().AskedWith(c.message), 0);
    } else {
      for (const char* m : {"Invalid number", "Value not in valid range", "Only "})
        EXPECT_EQ(screen.Backend().AskedWith(m), 0) << m;
    }
    const std::vector<Person> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_NEAR(stored[0].amount, c.stored, 1e-9);
    EXPECT_EQ(stored[0].name, "Adams");
    TearDown();
    SetUp();
  }
}

// A key a number field refuses costs only itself, however fast the keys come:
// the message says why, and every key typed after it counts where it was
// typed, a Tab and F10 too.
TEST_F(FormEntry, ARefusedKeyCostsOnlyItselfWithKeysTypedAhead) {
  struct Case {
    const char* displayLen;
    const char* decimals;
    const char* keys;  // typed once Edit began, in the name; '\t' Tab, '\x01' F10
    const char* name;
    double amount;
    int32_t count;
    const char* message;
  };
  const char* const anyPlace = "Only digits, one \".\" and a leading \"-\"";
  const Case cases[] = {
      {"7", "2", "Emma\t1,234.50\t7", "Emma", 1234.50, 7, anyPlace},
      {"4", "0", "Emma\t4.05\t7", "Emma", 405, 7, "Only digits and a leading \"-\""},
      {"7", "2", "Emma\t12x3\t7", "Emma", 123, 7, anyPlace},
      {"7", "2", "Emma\t12x\t7", "Emma", 12, 7, anyPlace},                       // a Tab right after it
      {"7", "2", "Emma\t1.255\x01", "Emma", 1.25, 10, "Only 2 decimal places"},  // F10 right after it
      {"7", "2", "Emma\t12345.6\t7", "Emma", 1234.6, 7, "Only 4 places before the point"},
      {"7", "2", "Emma\t1x\tx7\t", "Emma", 1, 7, anyPlace},  // two refusals in two fields
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    MakeDatabase({{"Adams", 9.5, 10, ""}});
    SetAmountKeys({{"DisplayLen", c.displayLen}, {"DecimalPlaces", c.decimals}});
    screen.Backend().ForgetShown();
    // All typed at once, once the form waits for its first key.
    screen->SetTypeAhead(true);
    auto& in = screen.Backend();
    in.PushWait();
    in.PushText("e");
    for (const char* k = c.keys; *k != 0; ++k) {
      if (*k == '\x01')
        in.PushKey(kit::key::F10);
      else
        in.PushText(std::string(1, *k));
    }
    if (std::string_view(c.keys).back() != '\x01') in.PushKey(kit::key::F10);
    in.PushKey(kit::key::Esc);
    messages.answers = {true};  // close the database
    ASSERT_TRUE(RunFormLoop());
    EXPECT_TRUE(screen.Backend().EverShown(c.message));
    const std::vector<Person> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, c.name);
    EXPECT_NEAR(stored[0].amount, c.amount, 1e-9);
    EXPECT_EQ(stored[0].count, c.count);
    EXPECT_EQ(stored[0].notes, "");
    TearDown();
    SetUp();
  }
}

// Backspace in a full field takes its last character, as in any other.
TEST_F(FormEntry, BackspaceInAFullFieldTakesTheCharacterBeforeTheCursor) {
  MakeDatabase({{"Adams", 18, 10, ""}});
  SetAmountKeys({{"DisplayLen", "2"}, {"DecimalPlaces", "0"}});
  auto& in = screen.Backend();
  in.PushText("e\t");
  in.PushKey(kit::key::Backspace);
  in.PushText("2");
  in.PushKeys({kit::key::F10, kit::key::Esc});
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  const std::vector<Person> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].amount, 12.0);
}

// A record whose number is longer than its field (stored by an import or
// before a redesign) keeps it whole, but the next record's field takes no
// more places than the field has.
TEST_F(FormEntry, ALongNumberShownDoesNotWidenTheNextRecordsField) {
  MakeDatabase({{"Adams", 12345678, 10, ""}, {"Baker", 1, 10, ""}});
  SetAmountKeys({{"DisplayLen", "7"}, {"DecimalPlaces", "2"}});
  auto& in = screen.Backend();
  in.PushKey(kit::key::PgDn);  // on Baker
  in.PushText("e\t12345");
  in.PushKeys({kit::key::Enter, kit::key::F10, kit::key::Esc});
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  EXPECT_GT(screen.Backend().AskedWith("Only 4 places before the point"), 0);
  const std::vector<Person> stored = Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[1].name, "Baker");
  EXPECT_NEAR(stored[1].amount, 1234, 1e-9);
  EXPECT_NEAR(stored[0].amount, 12345678, 1e-9);
}

// Typing into a field entered by Tab replaces its text; an editing key
// first edits it instead.
TEST_F(FormEntry, TypingReplacesAFieldEnteredAndAnEditingKeyEditsIt) {
  MakeDatabase({{"Adams", 1, 10, ""}});
  auto& in = screen.Backend();
  in.PushText("e");
  in.PushText("Baker\t");  // the name, entered when Edit begins: replaced
  in.PushText("4\t");      // the amount: replaced
  in.PushKey(kit::key::End);
  in.PushText("5");  // the count: added to
  in.PushKeys({kit::key::F10, kit::key::Esc});
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  const std::vector<Person> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Baker");
  EXPECT_EQ(stored[0].amount, 4.0);
  EXPECT_EQ(stored[0].count, 105);
}

// A layout file whose length for a text field is shorter than the header's
// (a damaged or hand-edited file), and whose places lie far outside the
// form: the form opens, every field can be reached, and a save keeps the
// whole value.
TEST_F(FormEntry, ADamagedLayoutCannotCutTheStoredValue) {
  MakeDatabase({{"Herbert, Frank", 1, 10, ""}});
  std::string inf = ReadFileBytes(stem + ".INF");
  const size_t name = inf.rfind("CurrentField=", inf.find("FPrompt=Name"));
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"FLength", "100000"}, {"DisplayLen", "6"}}) {
    const size_t at = inf.find(key + "=", name);
    inf.replace(at, inf.find("\r\n", at) - at, key + "=" + value);
  }
  WriteFileBytes(stem + ".INF", inf);
  SetAmountKeys({{"FRow", "200"}, {"FCol", "250"}});
  auto& in = screen.Backend();
  in.PushText("e");
  in.PushKey(kit::key::End);
  in.PushText(" Jr\t\t\t");
  in.PushText("6");  // the amount, brought to the form's last row: after the memo
  in.PushKeys({kit::key::F10, kit::key::Esc});
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  EXPECT_EQ(messages.All().find("Error"), std::string::npos) << messages.All();
  EXPECT_EQ(screen.Backend().AskedWith("Error = "), 0);
  const std::vector<Person> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Herbert, Frank Jr");
  EXPECT_EQ(stored[0].amount, 6.0);
}

// A text longer than its field's display is shown from its start while the
// field is not being edited, on the record shown and after it was left.
TEST_F(FormEntry, ALongTextIsShownFromItsStart) {
  MakeDatabase({{"Herbert, Frank", 1, 10, ""}});
  std::string inf = ReadFileBytes(stem + ".INF");
  const size_t name = inf.rfind("CurrentField=", inf.find("FPrompt=Name"));
  const size_t at = inf.find("DisplayLen=", name);
  inf.replace(at, inf.find("\r\n", at) - at, "DisplayLen=6");
  WriteFileBytes(stem + ".INF", inf);
  auto& in = screen.Backend();
  in.PushKey(kit::key::Esc);
  in.PushText("e\t");
  in.PushKeys({kit::key::Esc, kit::key::Esc});
  messages.answers = {false, true};  // stay, then close
  ASSERT_TRUE(RunFormLoop());
  const auto& waits = screen.Backend().WaitRows();
  ASSERT_GE(waits.size(), 3u);
  for (size_t w : {size_t(0), waits.size() - 1}) {
    std::string row;
    for (const std::string& r : waits[w])
      if (r.find("Name") != std::string::npos) row = r;
    EXPECT_NE(row.find("[Herber]"), std::string::npos) << w << ": " << row;
  }
}

// A number the user did not touch keeps its value, though the form shows it
// rounded to the field's decimals.
TEST_F(FormEntry, ANumberNotEditedKeepsItsValue) {
  MakeDatabase({{"Adams", 2.125, 10, ""}});
  auto& in = screen.Backend();
  in.PushText("e");
  in.PushKey(kit::key::End);
  in.PushText("on\t\t");
  in.PushKeys({kit::key::F10, kit::key::Esc});
  messages.answers = {true};
  ASSERT_TRUE(RunFormLoop());
  const std::vector<Person> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].name, "Adamson");
  EXPECT_EQ(stored[0].amount, 2.125);
}
