// Row 24's function-key guide line, the program's table of label strings,
// the operation shown as chosen and the toggles.
#include "console/console.h"
#include "platform/screen/pc98.h"
#include "state/state.h"

const char* const label_table[LABEL_COUNT] = {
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
  locate(label_column(key), GUIDE_ROW);
  con_puts(CON_OUT, row < 0 ? "　　　" : label_table[LABELS_PER_ROW * row + key]);
}

void highlight_key_label(int row, int key, int c) {
  set_colour(-c);
  draw_key_label(row, key);
  set_colour(COLOUR_WHITE);
}

void show_mode() {
  locate(0, HEADER_ROW);
  set_colour(-COLOUR_GREEN);
  con_puts(CON_OUT, label_table[LABEL_MODE_NAMES + (mode_flags & MF_MODE)]);
  int row = view_row();
  if (!(mode_flags & MF_ALT_OP)) {
    highlight_key_label(row, 2, COLOUR_YELLOW);
    highlight_key_label(row, 3, COLOUR_WHITE);
  } else {
    highlight_key_label(row, 2, COLOUR_WHITE);
    highlight_key_label(row, 3, COLOUR_YELLOW);
  }
}

namespace {

// A toggle that is on blinks.
int toggle_colour(int on) { return on ? COLOUR_BLINK + COLOUR_YELLOW : COLOUR_WHITE; }

}  // namespace

void show_toggles() {
  highlight_key_label(LABEL_ROW_TWO_PATH, 5, toggle_colour(opt_recurse));
  if (mode_flags & MF_TWO_PATH) {
    highlight_key_label(LABEL_ROW_TWO_PATH, 6, toggle_colour(opt_confirm_copy));
  } else {
    highlight_key_label(LABEL_ROW_ONE_PATH, 6, toggle_colour(opt_confirm_delete));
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
