/*
 * Stands in for the keyboard and records the console. Tests queue events, and the program's looks
 * at the keyboard reach Script::poll, which turns them into keys, shift states, callbacks or the
 * end of input. Written bytes arrive through an output tap, and the screen readers look into the
 * emulated text memory. All state is global, so reset_console must run before a case: it installs
 * the script and the tap and empties what an earlier case left.
 */
#include "support/test_console.h"

#include <deque>
#include <variant>

#include "platform/screen/console.h"
#include "platform/screen/frontend.h"
#include "platform/screen/glyph.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/pc98.h"
#include "platform/screen/text_memory.h"

namespace veldo::testing {
namespace {

namespace s = veldo::screen;

struct KeyEvent { uint8_t scan, ch; };
struct AheadEvent { std::vector<std::pair<uint8_t, uint8_t>> keys; };
struct ShiftEvent { uint8_t state; };
struct EndEvent {};
struct CallEvent { std::function<void()> fn; };
// A type of its own so that a look that does not wait can recognise it and put it off; a waiting
// look runs it like a CallEvent.
struct LaterCallEvent { std::function<void()> fn; };
using Event = std::variant<KeyEvent, AheadEvent, ShiftEvent, EndEvent, CallEvent, LaterCallEvent>;

class Script final : public s::Frontend {
 public:
  std::deque<Event> events;
  bool in_callback = false;

  s::Input poll(s::Wait wait) override {
    if (wait == s::Wait::none) {
      bool any = false;
      while (!events.empty()) {
        Event& e = events.front();
        if (auto* sh = std::get_if<ShiftEvent>(&e)) {
          s::keyboard_set_held(sh->state);
        } else if (auto* c = std::get_if<CallEvent>(&e)) {
          // The function is moved out and its event removed before it runs, so a look made from
          // inside the callback does not meet the same event again.
          auto fn = std::move(c->fn);
          events.pop_front();
          run(fn);
          any = true;
          continue;
        } else if (auto* later = std::get_if<LaterCallEvent>(&e)) {
          // Due at the next look, not this one.
          e = CallEvent{std::move(later->fn)};
          // The event stays at the head as a CallEvent, which the next look runs. A callback that
          // queues itself again through at_a_later_look, with nothing else queued, is met again by
          // this same loop, put off here, and so runs once per look.
          break;
        } else {
          // Keys and the end of input stay for a waiting look, and so does whatever is queued
          // behind them: a shift event after a key does not take effect yet.
          break;
        }
        events.pop_front();
        any = true;
      }
      return any ? s::Input::progress : s::Input::nothing;
    }
    for (;;) {
      if (events.empty())
        throw ScriptEnded("the program waits for a key and the script has none left\n" + screen_dump());
      Event e = std::move(events.front());
      events.pop_front();
      if (auto* k = std::get_if<KeyEvent>(&e)) {
        s::keyboard_push(k->scan, k->ch);
      } else if (auto* a = std::get_if<AheadEvent>(&e)) {
        for (auto& [scan, ch] : a->keys) s::keyboard_push(scan, ch);
      } else if (auto* sh = std::get_if<ShiftEvent>(&e)) {
        s::keyboard_set_held(sh->state);
      } else if (std::holds_alternative<EndEvent>(e)) {
        return s::Input::end;
      } else if (auto* c = std::get_if<CallEvent>(&e)) {
        run(c->fn);
        // A key pushed by the callback answers the look. Otherwise the loop goes on: with a
        // callback and then RETURN queued, one waiting look runs the callback and delivers RETURN.
        if (s::keyboard_pending() == 0) continue;  // transparent
      } else if (auto* later = std::get_if<LaterCallEvent>(&e)) {
        run(later->fn);
        if (s::keyboard_pending() == 0) continue;
      }
      return s::Input::progress;
    }
  }

  void input_exhausted() override {
    throw ScriptEnded("the program keeps reading keys after the end of input\n" + screen_dump());
  }

  void run(const std::function<void()>& fn) {
    in_callback = true;
    try {
      fn();
    } catch (...) {
      // The flag must also fall when the callback throws, for instance ScriptEnded; left set,
      // later keys would go straight into the buffer instead of the script.
      in_callback = false;
      throw;
    }
    in_callback = false;
  }
};

Script g_script;
// g_all keeps the order of bytes across both streams, which the separate captures cannot show.
std::string g_all, g_out, g_err;

void add(Event e) { g_script.events.push_back(std::move(e)); }

}  // namespace

void reset_console() {
  s::set_frontend(&g_script);
  g_script.events.clear();
  g_script.in_callback = false;
  s::keyboard_reset();
  s::console_reset();
  // Cleared after the console reset, so anything that reset may write through an earlier tap is
  // not kept.
  g_all.clear();
  g_out.clear();
  g_err.clear();
  s::set_output_tap([](int stream, const uint8_t* d, size_t n) {
    const char* c = reinterpret_cast<const char*>(d);
    g_all.append(c, n);
    (stream == CON_ERR ? g_err : g_out).append(c, n);
  });
}

void key(uint8_t scan, uint8_t ch) {
  if (g_script.in_callback) s::keyboard_push(scan, ch);
  else add(KeyEvent{scan, ch});
}

// A two-byte character becomes two key events, one per byte, so it takes two waiting looks.
void keys(const std::string& sjis_text) {
  for (char c : sjis_text) key(0, static_cast<uint8_t>(c));
}

void typed_ahead(const std::vector<std::pair<uint8_t, uint8_t>>& scan_char_keys) {
  if (g_script.in_callback) {
    for (auto& [scan, ch] : scan_char_keys) s::keyboard_push(scan, ch);
  } else {
    // One event for the whole group: a single look puts all its keys into the buffer.
    add(AheadEvent{scan_char_keys});
  }
}

void shift(uint8_t state) {
  if (g_script.in_callback) s::keyboard_set_held(state);
  else add(ShiftEvent{state});
}

void end_of_input() { add(EndEvent{}); }
void at_this_point(std::function<void()> fn) { add(CallEvent{std::move(fn)}); }
void at_a_later_look(std::function<void()> fn) { add(LaterCallEvent{std::move(fn)}); }
bool script_empty() { return g_script.events.empty(); }

// n counts from 1 and is not checked: f10 gives 62h + 9 = 6Bh.
void press_f(int n) { key(static_cast<uint8_t>(SCAN_F1 + n - 1), 0); }
void press_shift_f(int n) { key(static_cast<uint8_t>(SCAN_SHIFT_F1 + n - 1), 0); }
void press_ctrl_f(int n) { key(static_cast<uint8_t>(SCAN_CTRL_F1 + n - 1), 0); }

void press(uint8_t scan) {
  uint8_t ch = 0;
  switch (scan) {
    // ESC has scan code 00h, which keys() also sends with its characters, so the character code is
    // what identifies it.
    case SCAN_ESC: ch = 0x1B; break;
    case SCAN_BS: ch = 0x08; break;
    case SCAN_TAB: ch = 0x09; break;
    case SCAN_CR: ch = 0x0D; break;
    case SCAN_SPACE: ch = 0x20; break;
    default: break;
  }
  key(scan, ch);
}

std::string output() { return g_all; }

// Empties the captures of the single streams too, so output_of must be read before this.
std::string take_output() {
  std::string r;
  r.swap(g_all);
  g_out.clear();
  g_err.clear();
  return r;
}

std::string output_of(int stream) { return stream == CON_ERR ? g_err : g_out; }

std::string cell_text(int x, int y) {
  if (x < 0 || x >= s::COLUMNS || y < 0 || y >= s::ROWS) return {};
  return s::cell_sjis(x, y);
}

// The width counts cells and is cut at the right edge. A two-byte character gives both bytes at
// its left cell and none at its right, so a range that starts on the right half misses it.
std::string row_text(int y, int x, int width) {
  std::string r;
  for (int i = x; i < x + width && i < s::COLUMNS; ++i) r += cell_text(i, y);
  return r;
}

int cell_colour(int x, int y) {
  uint8_t a = s::attr_byte(x, y);
  // Blink wins when underline is set as well. Colour 6 underlined and reversed reads 4 * 10 + 6,
  // negated: -46.
  int attr = (a & s::ATTR_BLINK) ? 5 : (a & s::ATTR_UNDERLINE) ? 4 : 0;
  int code = attr * 10 + s::attr_colour(a);
  return (a & s::ATTR_REVERSE) ? -code : code;
}

uint8_t cell_attribute(int x, int y) { return s::attr_byte(x, y); }

std::string screen_dump() {
  std::string out = "    +--------------------------------------------------------------------------------+\n";
  for (int y = 0; y < s::ROWS; ++y) {
    char head[8];
    // The row label is five characters wide, like the margin of the frame lines, so the borders
    // meet.
    std::snprintf(head, sizeof head, " %2d |", y);
    out += head;
    for (int x = 0; x < s::COLUMNS; ++x) {
      std::string g = s::cell_glyph(x, y);
      out += g;
      // A two-cell character shown one column wide keeps the columns straight.
      if (x + 1 < s::COLUMNS && !g.empty() && s::cell_glyph(x + 1, y).empty() && !s::glyph_is_wide(g)) out += ' ';
    }
    out += "|\n";
  }
  out += "    +--------------------------------------------------------------------------------+\n";
  char tail[96];
  std::snprintf(tail, sizeof tail, "    cursor %d,%d %s; function-key line %s\n", cursor_x(), cursor_y(),
                cursor_shown() ? "shown" : "hidden", function_key_line_shown() ? "on" : "off");
  out += tail;
  return out;
}

int cursor_x() { return s::console_cursor_x(); }
int cursor_y() { return s::console_cursor_y(); }
bool cursor_shown() { return s::console_cursor_shown(); }
bool function_key_line_shown() { return s::console_function_key_line_shown(); }

}  // namespace veldo::testing
