// Helpers shared by the list-view tests: synthetic entry tables, slots from
// names, and checks of what the list area shows in emulated text memory.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "console/console.h"
#include "core/core.h"
#include "listview/listview.h"
#include "program/program.h"
#include "support/program_fixture.h"
#include "support/test_console.h"

namespace listview_test {

// The 12-character display slot of an 8.3 name, as the directory reader
// builds it.
inline std::string slot_of(const std::string& name, bool dir = false) {
  std::string slot(12, ' ');
  if (name == "..") return "..      \\   ";
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
  slot.replace(0, base.size(), base);
  slot[8] = dir ? '\\' : '.';
  slot.replace(9, ext.size(), ext);
  return slot;
}

// The index of the entry shown as name ("F.TXT", "SUB", ".."), -1 if none.
inline int index_of(const std::string& name) {
  for (int i = 0; i < entry_count; ++i) {
    std::string slot = entry_names[i];
    std::string n = slot.substr(0, 8);
    n.erase(n.find_last_not_of(' ') + 1);
    std::string ext = slot.substr(9, 3);
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (!ext.empty()) n += "." + ext;
    if (n == name) return i;
  }
  return -1;
}

inline void set_entry(int i, const std::string& name, uint8_t flags = 0) {
  bool dir = (flags & EF_DIR) != 0;
  std::string slot = slot_of(name, dir);
  std::memcpy(entry_names[i], slot.c_str(), SLOT_SIZE);
  entry_flags[i] = flags;
}

// n entries named E000, E001, ... as plain files.
inline void fill_entries(int n) {
  char name[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, "E%03d", i);
    set_entry(i, name);
  }
  entry_count = n;
}

inline void ensure_copy_buffer() {
  if (copy_buffer == nullptr) copy_buffer = static_cast<char*>(std::calloc(COPY_BUFFER_SIZE, 1));
}

inline int cell_column(int k) { return (k % 5) * 16 + 1; }
inline int cell_row(int k) { return k / 5 + 1; }

// Every cell of the page shows the entry that belongs there (or blanks past
// the end), white, with the cursor cell reversed.
inline ::testing::AssertionResult page_shows(int cursor) {
  using namespace veldo::testing;
  for (int k = 0; k < 90; ++k) {
    int i = list_top + k;
    int x = cell_column(k), y = cell_row(k);
    if (i < entry_count) {
      std::string want(entry_names[i]);
      std::string got = row_text(y, x + 1, 12);
      if (got != want)
        return ::testing::AssertionFailure() << "cell " << k << " (entry " << i << ") shows '" << got
                                             << "', want '" << want << "'\n" << screen_dump();
      int colour = cell_colour(x + 1, y);
      int want_colour = i == cursor ? -7 : 7;
      if (colour != want_colour)
        return ::testing::AssertionFailure() << "entry " << i << " colour " << colour << ", want "
                                             << want_colour << "\n" << screen_dump();
    } else if (row_text(y, x, 13) != std::string(13, ' ')) {
      return ::testing::AssertionFailure() << "cell " << k << " past the end is not blank\n"
                                           << screen_dump();
    }
  }
  return ::testing::AssertionSuccess();
}

// Number of cursor positionings ("\033[row;colH") in a byte string.
inline int count_locates(const std::string& s) {
  int n = 0;
  for (size_t p = s.find("\033["); p != std::string::npos; p = s.find("\033[", p + 2)) {
    size_t q = p + 2;
    while (q < s.size() && (std::isdigit(static_cast<unsigned char>(s[q])) || s[q] == ';')) ++q;
    if (q < s.size() && s[q] == 'H') ++n;
  }
  return n;
}

// A list view over real host files on drive A:, with the entries in the
// order given (so cursor places are known).
class ListViewTest : public veldo::testing::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ensure_copy_buffer();
    // The full-screen state the work cycle sets up before any view: row 24
    // belongs to the program and the screen scrolls over all 25 rows.
    fresh_console();
  }
  // A blank console in the full-screen state.
  void fresh_console() {
    veldo::testing::reset_console();
    set_terminal(0);
    veldo::testing::take_output();
  }
  // The next case of a table starts from the state SetUp gave the first.
  void fresh_case() {
    reset_program_state();
    ensure_copy_buffer();
    fresh_console();
  }
  // Lists the directory (a path below A:'s root, "" for the root) with the
  // given entries; names ending in '\\' are directories. ".." is added first
  // below the root.
  void list(const std::string& dir, const std::vector<std::string>& names) {
    std::string dos = "A:\\";
    if (!dir.empty()) {
      make_dir(dir);
      for (char ch : dir) dos += ch == '/' ? '\\' : ch;
      dos += '\\';
    }
    std::strcpy(source_path, dos.c_str());
    source_len = static_cast<int>(dos.size());
    int i = 0;
    if (!dir.empty()) set_entry(i++, "..", EF_PARENT | EF_DIR);
    for (const std::string& n : names) {
      std::string rel = dir.empty() ? "" : dir + "/";
      if (!n.empty() && n.back() == '\\') {
        std::string name = n.substr(0, n.size() - 1);
        make_dir(rel + name);
        set_entry(i++, name, EF_DIR);
      } else {
        make_file(rel + n, "data");
        set_entry(i++, n);
      }
    }
    entry_count = i;
  }
  // Reads a directory (a normal-form DOS path) into the entry table as the
  // work cycle does.
  void read_source(const std::string& dos) {
    std::strcpy(source_path, dos.c_str());
    source_len = static_cast<int>(dos.size());
    entry_count = read_directory(&find_records[0]);
    ASSERT_GT(entry_count, 0) << veldo::testing::screen_dump();
  }
  void set_dest(const std::string& dos) {
    std::strcpy(dest_path, dos.c_str());
    dest_len = static_cast<int>(dos.size());
  }
  // The view as the work cycle enters it: the mode text, then the view.
  int run_view() {
    locate(0, 20);
    set_colour(-4);
    con_printf(CON_OUT, "%sモード", label_table[50 + (mode_flags & 3)]);
    return (mode_flags & MF_TWO_PATH) ? two_path_view() : one_path_view();
  }
  // Quits at the end of a script: f10 and yes.
  void then_quit() {
    veldo::testing::press_f(10);
    veldo::testing::keys("y");
  }
  // The scripted keyboard runs a callback that follows a key already while
  // the key read drops typed-ahead keys, before the key's command runs. A
  // key that does nothing where the cursor stands (UP in the top row of the
  // first page) lets a check see the state after the command.
  void after_the_command(std::function<void()> check) {
    veldo::testing::press(veldo::testing::SCAN_UP);
    veldo::testing::at_this_point(std::move(check));
  }
  static int bells(const std::string& out) {
    return static_cast<int>(std::count(out.begin(), out.end(), '\a'));
  }
};

}  // namespace listview_test
