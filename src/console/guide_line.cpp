// Row 24's function-key guide line, the program's table of label strings,
// the drawing of the whole view and the key help.
#include "console/console.h"
#include "core/state.h"
#include "listview/listview.h"
#include "platform/screen/pc98.h"

const char* const label_table[69] = {
    // one-path view
    "送パス", "受パス", "削　除", "属　性", "探　索", "階層下", "確　認", "表　示", "名変更", "終　了",
    // two-path view
    "送パス", "受パス", "複　写", "移　動", "検　索", "階層下", "確　認", "ｵﾌﾟｼｮﾝ", "送<>受", "終　了",
    // one-path view with SHIFT
    "全決定", "全取消", "再読込", "シス含", "並　替", "実　行", "デ作成", "ダンプ", "名探索", "ＤＯＳ",
    // two-path view with SHIFT
    "全決定", "全取消", "再読込", "シス含", "並　替", "実　行", "デ作成", "比　較", "受≒送", "ＤＯＳ",
    // two-path view with CTRL
    "　　　", "　　　", "　　　", "　　　", "　　　", "表　示", "名変更", "ダンプ", "名探索", "探　索",
    // mode names
    "削除", "複写", "属性", "移動",
    // copy options
    "照　合", "名変更", "日　時", "最　新",
    // attribute menu; the system label ends in NEC half-width ﾌｧｲﾙ
    "読み出し専用", "隠しファイル", "システム\x85\xCA\x85\xA5\x85\xB0\x85\xD7", "保存ファイル",
    "日(YY-MM-DD)", "時(HH:MM:SS)",
    // menu values and buttons
    "□", "無", "有", "確定", "取消",
};

namespace {

int label_column(int key) { return key < 5 ? 7 * key + 4 : 7 * key + 7; }

int view_row() { return (mode_flags & MF_TWO_PATH) ? LABEL_ROW_TWO_PATH : LABEL_ROW_ONE_PATH; }

}  // namespace

void draw_key_label(int row, int key) {
  locate(label_column(key), 24);
  con_puts(CON_OUT, row < 0 ? "　　　" : label_table[10 * row + key]);
}

void highlight_key_label(int row, int key, int c) {
  set_colour(-c);
  draw_key_label(row, key);
  set_colour(7);
}

void show_mode() {
  locate(0, 20);
  set_colour(-4);
  con_puts(CON_OUT, label_table[50 + (mode_flags & 3)]);
  int row = view_row();
  if (!(mode_flags & MF_ALT_OP)) {
    highlight_key_label(row, 2, 6);
    highlight_key_label(row, 3, 7);
  } else {
    highlight_key_label(row, 2, 7);
    highlight_key_label(row, 3, 6);
  }
}

void show_toggles() {
  highlight_key_label(LABEL_ROW_TWO_PATH, 5, opt_recurse ? 56 : 7);
  if (mode_flags & MF_TWO_PATH) {
    highlight_key_label(LABEL_ROW_TWO_PATH, 6, opt_confirm_copy ? 56 : 7);
  } else {
    highlight_key_label(LABEL_ROW_ONE_PATH, 6, opt_confirm_delete ? 56 : 7);
  }
}

void toggle_recurse() {
  opt_recurse = !opt_recurse;
  show_toggles();
}

void toggle_confirm() {
  if (mode_flags & MF_TWO_PATH) {
    opt_confirm_copy = !opt_confirm_copy;
  } else {
    opt_confirm_delete = !opt_confirm_delete;
  }
  show_toggles();
}

void draw_main_screen() {
  list_area_address = 0xA00A0;
  scroll_bytes = 2720;
  page_size = 90;

  set_colour(3);
  draw_box(0, 0, 80, 20);
  set_colour(7);
  draw_list(0);
  draw_entry_cell(CELL_CURSOR, saved_cursor);

  set_colour(4);
  locate(0, 22);
  con_putc(CON_OUT, '[');
  locate(67, 22);
  con_putc(CON_OUT, ']');
  locate(70, 22);
  con_putc(CON_OUT, '[');
  locate(79, 22);
  con_putc(CON_OUT, ']');

  set_colour(7);
  locate(0, 23);
  con_puts(CON_ERR, "\033[s");
  locate(0, 24);
  con_putc(CON_OUT, find_attr == 0x17 ? 'a' : ' ');
}

void show_help(int c) {
  for (int i = 0; i < entry_count; ++i) entry_flags[i] &= 0xDE;
  saved_cursor = c;
  draw_main_screen();
  clear_field(0, 23, 0);
  locate(0, 23);
  set_colour(5);
  con_puts(CON_OUT, "実行:[CR]/決定:[SPACE]/中断:[ESC]/先頭:[CLR]/切換:[DEL]");
  set_colour(7);
}
