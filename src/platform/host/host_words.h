// The one host service the program side calls besides the MS-DOS ones: a
// word typed at one of its prompts, taken as a host path.
#pragma once

namespace veldo::platform {

// A word typed at the parameter prompt (Shift_JIS, NUL-terminated, in a
// buffer of size bytes) taken as an argument on the command line is: a host
// path (~/src, ./docs, /mnt/usb) becomes the DOS path of the drive that
// holds it. Anything else, and a result that does not fit, stays as typed.
void take_host_path_word(char* word, int size);

}  // namespace veldo::platform
