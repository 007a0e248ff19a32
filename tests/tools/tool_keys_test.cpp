// The keys of the list view reach the searches, the lookup and the compare
// in the view they belong to.
#include <gtest/gtest.h>

#include <functional>

#include "tools/search_support.h"

using namespace listview_test;
using namespace search_test;
using namespace veldo::testing;

namespace {

// Each row of one table is a key press in a given view, run against a fresh listing and judged by
// what the tool leaves on the screen or in entry_flags. The keys, the checks and the final quit
// are queued first; run_view() then plays them in that order, so the checks run inside it.
class ToolKeysTest : public SearchToolTest {};

TEST_F(ToolKeysTest, EachToolKeyRunsItsToolInItsView) {
  struct Binding {
    const char* what;
    int view;
    std::function<void()> press_key;
    const char* prompt;  // what the message line shows while the tool asks; nullptr: no prompt
    const char* typed;
    std::function<void()> check;
  };
  const Binding bindings[] = {
      {"f5 in the one-path view searches data", 0, [] { press_f(5); }, "探索データ列 =", "'data'\r",
       [] { EXPECT_EQ(result_field(), "   2件 "); }},
      {"CTRL+f10 in the two-path view searches data", MF_TWO_PATH, [] { press_ctrl_f(10); }, "探索データ列 =",
       "'data'\r", [] { EXPECT_EQ(result_field(), "   2件 "); }},
      {"SHIFT+f9 in the one-path view searches a name", 0, [] { press_shift_f(9); }, "探索ファイル名 =", "ZZ\r",
       [] { EXPECT_EQ(message_line(), "[ ZZ ]は見つかりません"); }},
      {"CTRL+f9 in the two-path view searches a name", MF_TWO_PATH, [] { press_ctrl_f(9); }, "探索ファイル名 =",
       "ZZ\r", [] { EXPECT_EQ(message_line(), "[ ZZ ]は見つかりません"); }},
      {"f5 in the two-path view looks the names up", MF_TWO_PATH, [] { press_f(5); }, nullptr, "",
       [] {
         // Only A.TXT has a namesake in DST, so the count is 1, and its flag is at index 1 because
         // ".." is entry 0.
         EXPECT_EQ(result_field(), "   1件 ");
         EXPECT_NE(entry_flags[1] & EF_FOUND, 0);
       }},
      {"SHIFT+f8 in the two-path view compares", MF_TWO_PATH,
       [] {
         // Leaves ".." for A.TXT, the entry with a copy to compare.
         press(SCAN_RIGHT);
         press_shift_f(8);
       },
       nullptr, "", [] { EXPECT_EQ(message_line(), "ファイルの日時・サイズは同じです"); }},
  };
  for (const Binding& b : bindings) {
    SCOPED_TRACE(b.what);
    fresh_case();
    list("SRC", {"A.TXT", "B.TXT"});  // ".." first, then A.TXT, B.TXT
    make_dir("DST");
    std::filesystem::copy_file(host("SRC/A.TXT"), host("DST/A.TXT"),
                               std::filesystem::copy_options::overwrite_existing);
    // The copy gets a modification time of its own; without this the compare could not report
    // equal dates.
    std::filesystem::last_write_time(host("DST/A.TXT"), std::filesystem::last_write_time(host("SRC/A.TXT")));
    mode_flags = b.view;
    set_dest("A:\\DST\\");
    b.press_key();
    if (b.prompt != nullptr) {
      // Checked once the editor has taken the first character.
      std::string typed = b.typed;
      keys(typed.substr(0, 1));
      // A two-byte character fills two columns, so the byte length is also the width: six
      // characters and " =" make 14.
      at_this_point([&] { EXPECT_EQ(row_text(23, 0, static_cast<int>(std::strlen(b.prompt))), b.prompt); });
      keys(typed.substr(1));
    }
    after_the_command(b.check);
    then_quit();
    EXPECT_EQ(run_view(), 1);
    // Keys left over would mean that a prompt never came up to take them.
    EXPECT_TRUE(script_empty());
  }
}

}  // namespace
