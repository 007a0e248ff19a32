// Core: paths, the entry table, directory navigation and the view note.
#pragma once

#include "state/state.h"


// Paths
int resolve_path(char* p);
int is_path_separator(const char* path, int index);
void append_entry_name(int which, const char* slot);
void append_walk_path(int which, int depth);
// Whether a name from a listing holds bytes MS-DOS forbids, which the
// listing shows as DOS_NAME_REFUSED_BYTE: no path can reach the entry
// through it.
int name_is_refused(const char* name);

// Entry table
int read_directory(DosFindRecord* rec);
void store_entry(const DosFindRecord* rec, int index);

// Navigation
enum : int { NAV_OPEN = 0, NAV_RELOAD = -1, NAV_SWAP = -2 };
int navigate(int c, int mode);
// The view note (state.h): set from a format with one %s (a name or path,
// shown with safe stand-ins) or one %d pair, and shown on the message line
// by the view that is drawn next.
void set_view_note(const char* format, const char* name);
void set_view_note_counts(int shown, int total);
void show_view_note();
void switch_view();
int change_source_path(int c);
int change_dest_path();
int ask_path(const char* side_word, char* buffer);
int dest_from_source();
// The same-path message, as a line at the current place.
void same_path_message();
// The same-path message in the view: red, from row 22.
void view_same_path_message();
