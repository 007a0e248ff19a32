// The top of the program: the banner, the one option, the work buffer and
// the loop of work cycles with the parameter prompt between them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/console.h"
#include "core/core.h"
#include "platform/dos/dos.h"
#include "platform/screen/pc98.h"
#include "program/program.h"

namespace {

// Ends the program after a work cycle or the parameter prompt asked for it:
// the work buffer goes and the screen is cleared.
int end_program() {
  std::free(copy_buffer);
  copy_buffer = nullptr;
  clear_screen();
  return 0;
}

enum : int { PROMPT_RUN = -1 };

// The parameter prompt: new paths for the next cycle into source_path and
// dest_path. Returns PROMPT_RUN with the list filled, or the exit status.
int parameter_prompt(int& count, const char* paths[2]) {
  source_path[0] = '\0';
  dest_path[0] = '\0';
  count = 0;
  con_puts(CON_OUT, "\nパラメータ = ");
  con_puts(CON_ERR, "\033[K");
  int n = con_read_line(work_path, PATH_BUFFER_SIZE);
  con_flush_input();
  if (n < 0) {
    con_puts(CON_OUT, "\n\t異常終了しました！\n");
    bell();
    return end_program();
  }
  if (n == 0) {
    // Ends at once, the screen as it is; the buffer is given back all the same.
    std::free(copy_buffer);
    copy_buffer = nullptr;
    return 0;
  }
  // work_path holds at most 127 bytes, so each word fits a path buffer.
  int words = std::sscanf(work_path, "%127s %127s", source_path, dest_path);
  // Host paths typed here are taken as on the command line.
  if (words >= 1) dos_take_host_path(source_path, PATH_BUFFER_SIZE);
  if (words >= 2) dos_take_host_path(dest_path, PATH_BUFFER_SIZE);
  if (words >= 1 && source_path[0] != '\0') paths[count++] = source_path;
  if (words >= 2 && dest_path[0] != '\0') paths[count++] = dest_path;
  reset_defaults();
  return PROMPT_RUN;
}

}  // namespace

const char program_banner[] = "VELDO  Version 3.91";

void print_banner() { con_printf(CON_OUT, "\n%s\n", program_banner); }

void print_usage() {
  con_puts(CON_OUT, "\n\t書式 : VELDO [/A] [<パス名>]\n");
  con_puts(CON_OUT, "\n\t\tファイル・ディレクトリの削除や属性変更 .....\n");
  con_puts(CON_OUT, "\n\t書式 : VELDO [/A] <ソース・パス名>");
  con_puts(CON_OUT, " <デスティネーション・パス名>\n");
  con_puts(CON_OUT, "\n\t\tファイル・ディレクトリの複写や移動 .....\n");
  con_puts(CON_OUT, "\n\tオプション /A ：システムファイル属性も対象\n");
}

int program_main(int argc, char** argv) {
  set_colour(COLOUR_WHITE);
  print_banner();

  int first = 1;
  find_attr = FIND_ATTR_LISTED;
  if (argc > 1 && (argv[1][0] == '-' || argv[1][0] == '/')) {
    char letter = argv[1][1];
    if (letter == '?') {
      print_usage();
      return 0;
    }
    if (letter == 'A' || letter == 'a') {
      con_puts(CON_OUT, "\n\tシステムファイル属性も対象とします\n");
      find_attr = FIND_ATTR_WITH_SYSTEM;
      first = 2;
    } else {
      con_puts(CON_OUT, "\n\tオプションの指定が違います\n");
      bell();
      return 1;
    }
  }

  const char* paths[2] = {nullptr, nullptr};
  int count = 0;
  for (int i = first; i < argc && count < 2; ++i) paths[count++] = argv[i];

  copy_buffer = static_cast<char*>(std::malloc(COPY_BUFFER_SIZE));
  if (copy_buffer == nullptr) {
    con_puts(CON_OUT, "\n\tメモリ不足の為、実行できません！\n");
    bell();
    return 1;
  }

  for (;;) {
    if (run_work_cycle(count, paths) != 0) return end_program();
    int status = parameter_prompt(count, paths);
    if (status != PROMPT_RUN) return status;
  }
}
