// Host files that are being written for the first time and are not complete
// yet (a copy's new file): a fatal signal (SIGTERM, SIGHUP, SIGINT...)
// removes them before the process ends, so that a killed batch leaves no
// partial file under a real name. Only a SIGKILL or a power loss can.
#pragma once

namespace veldo::platform {

// Notes the host path of a file just made; returns the slot to give to
// note_finished, or -1 when every slot is taken (the file is then simply
// not removed on a signal).
int note_unfinished(const char* host_path);
// The file of the slot is complete (or closed and the caller's business).
void note_finished(int slot);
// Removes every noted file. Async-signal-safe: called from the handlers.
void remove_unfinished_now();

}  // namespace veldo::platform
