// Host paths typed at the program's prompts, turned into DOS paths as the
// command line's are.
#include "platform/host/host_words.h"

#include <cstring>
#include <string>

#include "platform/common/sjis.h"
#include "platform/host/host_drive.h"

namespace veldo::platform {

void take_host_path_word(char* word, int size) {
  std::string host = sjis::to_utf8(word);
  if (!is_host_path_argument(host)) return;
  std::string dos = dos_argument(host);
  if (dos.empty() || dos.size() >= static_cast<size_t>(size)) return;
  std::memcpy(word, dos.c_str(), dos.size() + 1);
}

}  // namespace veldo::platform
