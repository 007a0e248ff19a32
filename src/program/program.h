// The top of the program side: the entry point, the work cycle, the command
// loop that dispatches each key of the list to its subsystem, and the one
// reset of every subsystem's globals.
#pragma once

// The program entry: returns the exit status (0 ordinary end, 1 bad option
// or no memory). argv holds the program's arguments only (the platform's
// options are gone).
int program_main(int argc, char** argv);
// The program's name and version, as the banner and --version show it.
extern const char program_banner[];
void print_banner();
void print_usage();
// 1 = end the program, 0 = parameter prompt.
int run_work_cycle(int count, const char* const* paths);

// Views and the command loop
int two_path_view();
int one_path_view();
int command_loop(int c);
// Row 24 for the view: its ten labels, the operation and the toggles.
void draw_guide_line();

// Every global of the program back to its value at program start
// (copy_buffer freed), the console's and the menus' included.
void reset_program_state();
