// The note a listing leaves for the view that shows it: what the user must
// know about the listing (it is cut short, or it is not the directory asked
// for), on the message line until the next command clears it.
#include <cstdio>

#include "console/console.h"
#include "core/core.h"
#include "platform/screen/pc98.h"

void set_view_note(const char* format, const char* name) {
  char shown[VIEW_NOTE_SIZE];
  safe_name_copy(shown, sizeof shown, name);
  std::snprintf(view_note, sizeof view_note, format, shown);
}

void set_view_note_counts(int shown, int total) {
  std::snprintf(view_note, sizeof view_note, "%d / %d 件のみ表示しています", shown, total);
}

void show_view_note() {
  if (view_note[0] == '\0') return;
  clear_message_area();
  locate(0, MESSAGE_ROW);
  set_colour(COLOUR_RED);
  con_puts(CON_OUT, view_note);
  set_colour(COLOUR_WHITE);
  view_note[0] = '\0';
}
