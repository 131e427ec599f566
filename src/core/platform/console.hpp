#pragma once
// The command line and the standard streams, as main() needs them.
#include <string>
#include <vector>

namespace tavro {

// The program's arguments (argv[0] first) as UTF-8. Windows hands main() its arguments in the
// ANSI code page, which cannot hold every file name; the wide command line can.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// A failed write to a stream whose reader went away is an error value, not a signal that ends
// the program. Standard input and output carry bytes as they are, with "\n" alone as the line end (Windows'
// C library would insert "\r" otherwise), and a console shows UTF-8 as text.
void prepare_standard_streams();

// Whether standard output is a terminal that takes ANSI cursor movement: a terminal whose TERM is
// set and not "dumb" (Windows: a console that accepted virtual terminal sequences, TERM not "dumb").
bool stdout_takes_cursor_movement();

// From now on Ctrl-C (SIGINT; Windows: the console's Ctrl-C and Ctrl-Break) no longer ends the
// program but is counted, so a program writing to devices can end their writing first.
void count_interrupts();
int interrupts_counted();

// Windows: hides the console window when it is this program's alone (started from the Start menu
// or Explorer, not from a prompt), so a program whose user works in another window leaves no empty
// black window behind. Elsewhere, and in a console others share, nothing.
void hide_own_console();

}  // namespace tavro
