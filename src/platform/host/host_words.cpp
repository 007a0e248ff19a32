// Host paths typed at the program's prompts, turned into DOS paths as the
// command line's are: the one host service the program side has, offered
// as a platform call of dos.h.
#include <cstring>
#include <string>

#include "platform/common/sjis.h"
#include "platform/dos/dos.h"
#include "platform/host/host_drive.h"

int dos_take_host_path(char* word, int size) {
  using namespace veldo::platform;
  std::string host = veldo::sjis::to_utf8(word);
  if (!is_host_path_argument(host)) return 0;
  std::string dos = dos_argument(host);
  if (dos.empty() || dos.size() >= static_cast<size_t>(size)) return 0;
  std::memcpy(word, dos.c_str(), dos.size() + 1);
  return 1;
}
