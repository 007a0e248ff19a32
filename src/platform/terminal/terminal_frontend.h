// The terminal front end: line mode while the program writes ordinary lines,
// the alternate screen with our renderer while the system function-key line
// is off (the program's full-screen state), keys decoded from the terminal,
// and the terminal given back on every way out.
//
// terminal.cpp: start, stop, output and the full-screen state;
// terminal_poll.cpp: the wait for keys; line_reader.cpp: cooked lines.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>

#include "platform/common/host_process.h"
#include "platform/screen/frontend.h"
#include "platform/terminal/key_decoder.h"
#include "platform/terminal/key_mapper.h"
#include "platform/terminal/line_writer.h"
#include "platform/terminal/renderer.h"
#include "platform/terminal/terminal.h"
#include "platform/terminal/terminal_caps.h"

namespace veldo::terminal {

using Clock = std::chrono::steady_clock;

inline int ms_since(Clock::time_point t) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class Terminal final : public veldo::screen::Frontend {
 public:
  Terminal() : mapper_([this] { ring(); }) {}

  void start(const veldo::platform::TerminalTiming& timing);
  void stop();
  void hand_over();
  void take_back();
  // A host program on the handed-over terminal (terminal_child.cpp).
  int run_child(const veldo::platform::HostCommand& cmd);

  // --- output -----------------------------------------------------------------
  void text(const uint8_t* sjis, int len, uint8_t attr, bool graphic) override {
    if (!full_) lines_.text(sjis, len, attr, graphic);
  }
  void control(uint8_t c) override {
    if (!full_) lines_.control(c);
  }
  void erase_to_line_end() override {
    if (!full_) lines_.erase_to_line_end();
  }
  void bell() override { ring(); }
  void full_screen(bool on) override {
    if (on && hold_normal_screen_) {
      full_screen_due_ = true;  // entered with the next key read (terminal_poll.cpp)
      return;
    }
    hold_normal_screen_ = full_screen_due_ = false;
    if (on) enter_full_screen();
    else leave_full_screen();
  }
  void flush() override {
    if (!full_) flush_lines();
  }

  // --- input ------------------------------------------------------------------
  veldo::screen::Input poll(veldo::screen::Wait wait) override;
  int read_line(char* buf, int size) override;
  void flush_input() override;
  void input_exhausted() override;

 private:
  void ring();
  void set_leave_full(bool kitty);
  void flush_lines();
  void write_out(const std::string& out);
  void show_question();
  void release_open_line();
  void raw_keys(bool on);
  void enter_full_screen();
  void leave_full_screen();
  bool check_size();
  // Brings the terminal up to date; true when anything was sent.
  bool render(bool now);
  void push_kitty_keys();
  void kitty_answered();
  void drain_decoder();
  // The parts of poll() (terminal_poll.cpp).
  struct KeyProgress;
  veldo::screen::Input poll_after_end();
  bool look_too_soon(veldo::screen::Wait wait);
  int wait_timeout(veldo::screen::Wait wait, Clock::time_point start) const;
  veldo::screen::Input read_keys(veldo::screen::Wait wait, const KeyProgress& progressed);
  bool take_read(veldo::screen::Wait wait, const KeyProgress& progressed, veldo::screen::Input& result);
  void end_poll(veldo::screen::Wait wait, bool temp_raw, veldo::screen::Input result);
  bool is_suspend_key(const TermEvent& e) const;
  void suspend();
  int read_cooked_line(std::string& line, bool& got_end);
  int read_tty_line(std::string& line, bool& got_end, int& refused_keys);
  int relay_child(const veldo::platform::HostCommand& cmd);

  bool draws_ = false, in_tty_ = false, out_tty_ = false, err_tty_ = false;
  bool started_ = false, full_ = false, too_small_ = false;
  bool kitty_asked_ = false, kitty_ok_ = false, kitty_pushed_ = false;
  bool at_end_ = false;
  bool no_screen_ = false;  // keys from a terminal, output redirected, no /dev/tty
  bool redirected_ = false;  // drawn on /dev/tty, standard output elsewhere
  bool out_broken_ = false;  // standard output's reader went away
  // Redirected: the line-mode text after the last line end, held back (a
  // question, when a read comes next), and whether the terminal shows one.
  std::string open_line_;
  bool prompt_shown_ = false;
  std::string last_question_;  // what the last line read asked with (UTF-8)
  int idle_senses_ = 0;     // BIOS senses in a row that found nothing and drew nothing
  bool resume_full_ = false;
  // After a command line ran: its output stays on the normal screen until
  // a key has been read; the full-screen state asked for meanwhile is due.
  bool hold_normal_screen_ = false, full_screen_due_ = false;
  struct sigaction saved_int_{}, saved_quit_{};
  std::string raw_;  // bytes read but not yet given to the decoder (line reads)
  veldo::platform::TerminalTiming timing_;
  TerminalCaps caps_;
  KeyDecoder decoder_;
  KeyMapper mapper_;
  Renderer renderer_;
  LineWriter lines_;
  Clock::time_point last_render_{};
  Clock::time_point last_look_{};  // the last look of Wait::none at the terminal
};

}  // namespace veldo::terminal
