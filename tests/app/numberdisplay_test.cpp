// A number shows only its own digits: on the record form (at rest and when
// its field is entered), in the record browser and on paper, the same text
// for each value, and stars across the display for one that does not fit.
// Everything goes through the real program in the headless back end.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/printdialog.h"
#include "app/programparts.h"
#include "form_support.h"
#include "kit/keys.h"

using namespace form_test;

namespace {

class NumberDisplay : public FormTest {
 public:
  // Sets keys of one field's group in the layout file.
  void SetFieldKeys(const std::string& prompt, const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string inf = ReadFileBytes(stem + ".INF");
    const size_t group = inf.rfind("CurrentField=", inf.find("FPrompt=" + prompt));
    ASSERT_NE(group, std::string::npos);
    for (const auto& [key, value] : keys) {
      const size_t at = inf.find(key + "=", group);
      ASSERT_NE(at, std::string::npos) << key;
      inf.replace(at, inf.find("\r\n", at) - at, key + "=" + value);
    }
    WriteFileBytes(stem + ".INF", inf);
  }
  // The row of a screen the user saw that holds the text.
  static std::string RowWith(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows)
      if (row.find(text) != std::string::npos) return row;
    return "";
  }
};

struct Shown {
  const char* field;  // the prompt of the field set: "Amount" (a real) or "Count" (a long integer)
  const char* displayLen;
  const char* decimals;
  double value;
  const char* text;  // what the form, the browser and the page show of it
};

}  // namespace

TEST_F(NumberDisplay, FormBrowserAndPrintShowOneText) {
  const Shown cases[] = {
      // Too wide for the display: stars across it, the point kept.
      {"Amount", "7", "4", 999999.995, "**.****"},
      {"Amount", "15", "2", 1e20, "************.**"},
      {"Amount", "15", "2", 12345678901232533504.0, "************.**"},
      {"Amount", "7", "2", 12345.5, "****.**"},
      {"Amount", "7", "2", -1234.5, "****.**"},  // the "-" takes a place
      {"Amount", "5", "0", 99999.5, "*****"},    // rounds to six places
      {"Count", "2", "0", 100, "**"},
      {"Count", "4", "0", -1000, "****"},
      // What fits is shown whole.
      {"Amount", "7", "2", 1234.5, "1234.50"},
      {"Amount", "7", "2", -123.45, "-123.45"},
      {"Amount", "5", "0", 99999.4, "99999"},
      {"Amount", "15", "2", 123456789012.25, "123456789012.25"},
      {"Count", "4", "0", -999, "-999"},
  };
  for (const Shown& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + std::to_string(c.value) + " in " + c.displayLen + "/" + c.decimals);
    const bool real = std::string(c.field) == "Amount";
    Person p{"Adams", real ? c.value : 1.0, real ? 10 : static_cast<int32_t>(c.value), ""};
    MakeDatabase({p});
    SetFieldKeys(c.field, {{"DisplayLen", c.displayLen}, {"DecimalPlaces", c.decimals}});
    const std::string field = std::string("[") + c.text + "]";
    auto& in = screen.Backend();

    // The form, at rest and with the field entered for an edit that is then
    // saved untouched.
    in.ForgetWaits();
    in.PushText("e");
    in.PushKey(kit::key::Tab);
    if (!real) in.PushKey(kit::key::Tab);
    in.PushKeys({kit::key::F10, kit::key::Esc});
    messages.answers = {true};
    ASSERT_TRUE(RunFormLoop());
    const auto& waits = in.WaitRows();
    ASSERT_GE(waits.size(), 3u);
    for (size_t w = 0; w < waits.size(); ++w) {
      const std::string shown = RowWith(waits[w], c.field);
      EXPECT_NE(shown.find(field), std::string::npos) << w << ": " << shown;
    }
    const std::vector<Person> stored = Stored();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].amount, app::Real48ToDouble(app::Real48FromDouble(p.amount))) << "the value is kept";
    EXPECT_EQ(stored[0].count, p.count);

    // The browser: its row under the header line.
    in.ForgetWaits();
    in.PushText("b");
    in.PushKeys({kit::key::Esc, kit::key::Esc});
    messages.answers = {true};
    ASSERT_TRUE(RunFormLoop());
    std::string row;
    for (const auto& screenRows : in.WaitRows()) {
      for (size_t r = 0; r + 1 < screenRows.size(); ++r)
        if (screenRows[r].find(" Name ") != std::string::npos && screenRows[r].find(" Count ") != std::string::npos)
          row = screenRows[r + 1];
    }
    EXPECT_NE(row.find(std::string(" ") + c.text + " "), std::string::npos) << row;

    // Print.
    const std::string out = dir / "OUT.TXT";
    std::filesystem::remove(out);
    messages.boxes.clear();
    in.PushText("pf");
    in.PushKey(kit::key::Tab);
    in.PushText(out);
    in.PushKeys({kit::key::Enter, kit::key::Esc});
    messages.answers = {true};
    ASSERT_TRUE(OpenWithForm([](app::DatabaseFile&, app::RecordForm& form) { app::RunRecordForm(form); }));
    const std::string page = ReadFileBytes(out);
    EXPECT_NE(page.find(std::string(" ") + c.text), std::string::npos) << page;
    EXPECT_EQ(messages.boxes.size(), 1u) << "only the question on closing: " << messages.All();
    TearDown();
    SetUp();
  }
}
