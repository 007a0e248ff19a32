// The file list view: the main screen, entry drawing, cursor and scrolling,
// marking and sorting.
#pragma once

#include <cstdint>

#include "state/state.h"

enum : int { CELL_NORMAL = 0, CELL_CURSOR = 1 };

// The whole view drawn afresh (frame, list, cursor cell, brackets of row 22).
void draw_main_screen();
// A fresh view with the key help on the message line; c is the cursor.
void show_help(int c);

// Entry rendering
void draw_entry_cell(int style, int index);
// Whether entry index is on the page shown (its cell is on screen).
inline bool entry_on_page(int index) { return list_top <= index && index < list_top + page_size; }
void draw_list(int clear);
int show_entry_info(int index, DosFindRecord* rec);

// Cursor movement, paging and scrolling
int cursor_right(int c);
int cursor_left(int c);
int cursor_up(int c);
int cursor_down(int c);
int jump_home(int c, int to_end);
int roll_up(int c);
int roll_down(int c);
int page_forward(int c);
int page_back(int c);
void scroll_rows_up();
void scroll_rows_down();
void move_text_memory(uint32_t source, uint32_t destination, int count);

// Marking and sorting
int toggle_mark(int c);
int mark_all(int c);
int unmark_all(int c, int mask);
void sort_entries(int c);
