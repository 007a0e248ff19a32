// The real binary in an 80x25 tmux pane renames a file and a directory and
// makes a directory in a host tree; the pane and the tree must agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "e2e/tmux_pane.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using e2e::quote;
using e2e::run;

class RenameTmux : public e2e::PaneTest {
 protected:
  RenameTmux() : PaneTest("rn") {}
  void start() { start_pane(""); }
  std::string screen() { return pane_->screen(); }
  bool wait_for(const std::string& text) { return pane_->wait_for(text); }
  void send(const std::string& keys) { pane_->send(keys); }
  void type(const std::string& text) { pane_->type(text); }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }

  // Row row of the pane (0 the top).
  std::string line(int row) { return pane_->line(row); }
};

// The terminal column at which text starts on a pane line, counted with the
// terminal's own character widths; -1 when it is not there.
int column_of(const std::string& line, const std::string& text) {
  size_t at = line.find(text);
  if (at == std::string::npos) return -1;
  std::setlocale(LC_CTYPE, "C.UTF-8");
  int col = 0;
  std::mbstate_t st{};
  for (size_t i = 0; i < at;) {
    wchar_t w;
    size_t n = std::mbrtowc(&w, line.data() + i, at - i, &st);
    if (n == 0 || n > at - i) return -1;
    col += wcwidth(w) > 0 ? wcwidth(w) : 0;
    i += n;
  }
  return col;
}

// The attribute menu in a real terminal: each row's three choices stand in
// their own two columns (43, 47, 51), the box included, whatever width the
// terminal gives ambiguous characters; the box is □, not a look-alike.
TEST_F(RenameTmux, AttributeMenuChoicesStandInTheirColumns) {
  std::ofstream(dir_ + "/DOC.TXT") << "text";
  start();
  ASSERT_TRUE(wait_for("どれかキーを押して下さい")) << screen();
  send("Space");
  ASSERT_TRUE(wait_for("DOC     .TXT")) << screen();
  send("Right");  // past ".."
  ASSERT_TRUE(wait_for("[ DOC.TXT ")) << screen();
  send("Space");
  send("F4");
  ASSERT_TRUE(wait_for("属性モード")) << screen();
  send("Enter");
  ASSERT_TRUE(wait_for("確定  取消")) << screen();
  for (int row = 9; row <= 12; ++row) {
    std::string l = line(row);
    SCOPED_TRACE(l);
    size_t colon = l.find("：");
    ASSERT_NE(colon, std::string::npos);
    std::string choices = l.substr(colon + std::string("：").size());
    EXPECT_EQ(column_of(l, "無"), 47);
    EXPECT_EQ(column_of(l, "有"), 51);
    // The box: the first thing after the label's colon, two columns wide.
    size_t box = choices.find_first_not_of(' ');
    ASSERT_NE(box, std::string::npos);
    int box_col = column_of(l, choices.substr(box, choices.find(' ', box) - box));
    EXPECT_EQ(box_col, 43);
    // tmux answered the width probe (its cursor report): the box is sent as
    // □ itself, followed by a blank where tmux draws it one column wide.
    EXPECT_EQ(choices.substr(box, choices.find(' ', box) - box), "□");
  }
  send("Escape");
  ASSERT_TRUE(pane_->quit());
}

TEST_F(RenameTmux, RenameAFileAndADirectoryThenMakeADirectory) {
  std::ofstream(dir_ + "/DOC.TXT") << "text";
  fs::create_directory(dir_ + "/OLD");
  start();
  ASSERT_TRUE(wait_for("どれかキーを押して下さい")) << screen();
  send("Space");  // the disk prompt
  ASSERT_TRUE(wait_for("削除モード")) << screen();
  ASSERT_TRUE(wait_for("DOC     .TXT")) << screen();

  // The listing is "..", then the host's order: find DOC.TXT and OLD by
  // moving the cursor until the information line shows them.
  auto cursor_to = [&](const std::string& info) {
    for (int i = 0; i < 4; ++i) {
      std::string before = screen();
      if (before.find("[ " + info + " ") != std::string::npos) return true;
      send("Right");
      e2e::wait_until([&] { return screen() != before; }, 2000);
    }
    return false;
  };

  ASSERT_TRUE(cursor_to("DOC.TXT")) << screen();
  send("F9");
  ASSERT_TRUE(wait_for("新・名前 = DOC.TXT")) << screen();
  send("Home");
  type("note.txt");
  send("Enter");
  ASSERT_TRUE(wait_for("NOTE    .TXT")) << screen();

  std::string before = screen();
  send("Home");  // to the first entry, then on to OLD
  e2e::wait_until([&] { return screen() != before; }, 2000);
  ASSERT_TRUE(cursor_to("OLD")) << screen();
  send("F9");
  ASSERT_TRUE(wait_for("新・名前 = OLD")) << screen();
  send("Home");
  type("NEWDIR.X");
  send("Enter");
  ASSERT_TRUE(wait_for("NEWDIR  \\X")) << screen();

  send("S-F7");
  ASSERT_TRUE(wait_for("作成ディレクトリ名 = A:\\")) << screen();
  type("MADE");
  send("Enter");
  ASSERT_TRUE(wait_for("MADE    \\")) << screen();

  ASSERT_TRUE(pane_->quit());
  EXPECT_EQ(names(), (std::set<std::string>{"NOTE.TXT", "NEWDIR.X", "MADE"}));
}

}  // namespace
