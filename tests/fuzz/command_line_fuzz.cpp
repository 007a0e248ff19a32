// Fuzz target: command lines for the host shell made of DOS paths and other
// words, translated and then read by the real shell. The input bytes choose
// the words: DOS paths over a small host tree (existing components in any
// case, names to be made, names longer than 8.3, separators of both kinds,
// whole or partial quoting) and plain or quoted words. The line run is
// printf '%s\n' followed by the words: the shell must print each DOS path as
// one argument equal to its host path, and every other word as typed.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/dos/host_command_line.h"
#include "platform/dos/machine.h"
#include "platform/host/host_drive.h"

namespace {

namespace p = veldo::platform;

// The input, taken a choice at a time (zeros once it runs out).
struct Choices {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  unsigned next(unsigned n) { return at < size ? data[at++] % n : 0; }
  bool more() const { return at < size; }
};

// A host entry as the line may name it: its DOS name (Shift_JIS) and its
// host name (UTF-8), and whether the shell needs it quoted.
struct Entry {
  const char* dos;
  const char* host;
  bool needs_quotes;
  std::vector<Entry> children;
};

std::string g_root;
std::vector<Entry> g_tree;

void make_tree(const std::string& dir, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    std::string path = dir + "/" + e.host;
    if (e.children.empty() && std::string(e.dos).find('.') != std::string::npos) {
      std::ofstream(path) << "x";
    } else {
      mkdir(path.c_str(), 0755);
      make_tree(path, e.children);
    }
  }
}

void set_up() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/veldo-line-fuzz-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) abort();
  g_root = buf.data();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
  });
  // 日本 is 93FAh 967Bh in Shift_JIS.
  g_tree = {
      {"SUB", "sub", false,
       {{"X.TXT", "x.txt", false, {}},
        {"IT'S.TXT", "it's.txt", true, {}},
        {"A&B.TXT", "a&b.txt", true, {}},
        {"(1).C", "(1).c", true, {}},
        {"\x93\xFA\x96\x7B.TXT", "\xE6\x97\xA5\xE6\x9C\xAC.txt", false, {}},
        {"DEEP", "Deep", false, {{"Z.DAT", "Z.dat", false, {}}}}}},
      {"MIXED", "Mixed", false, {{"R#1.TXT", "r#1.txt", false, {}}}},
  };
  make_tree(g_root, g_tree);
  mkdir((g_root + "/empty").c_str(), 0755);
  p::dos_reset_machine();
  p::dos_mount(0, p::open_host_drive(g_root));
}

// Typed in any case: MS-DOS folds ASCII letters (never a second byte).
std::string in_some_case(const char* dos, Choices& c) {
  std::string s = dos;
  for (size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<uint8_t>(s[i]);
    if (b >= 0x80) {
      ++i;
      continue;
    }
    if (b >= 'A' && b <= 'Z' && c.next(2)) s[i] = static_cast<char>(b + 32);
  }
  return s;
}

// A name that is no entry: it starts with q, which none of the tree's do.
// Longer than 8.3 at times, with '#', '!', dots, and a two-byte character
// whose second byte is '\' (表, 955Ch).
std::string missing_name(Choices& c, std::string& host) {
  static const char alphabet[] = "abcXYZ019_-#!.%";
  std::string dos = c.next(2) ? "q" : "Q";
  host = dos;
  unsigned n = 1 + c.next(14);
  for (unsigned i = 0; i < n; ++i) {
    if (c.next(8) == 0) {
      dos += "\x95\x5C";
      host += "\xE8\xA1\xA8";
    } else {
      char ch = alphabet[c.next(sizeof alphabet - 1)];
      dos += ch;
      host += ch;
    }
  }
  return dos;
}

struct Word {
  std::string typed;     // Shift_JIS, as in the DOS command line
  std::string expected;  // UTF-8, as the shell should print it
};

// A DOS path word and the host path it names.
Word dos_path_word(Choices& c) {
  std::string text = c.next(2) ? "A:" : "a:";
  std::string host = g_root;
  const std::vector<Entry>* level = &g_tree;
  bool missing = false, special = false, trailing = false;
  std::string rest_host;
  unsigned parts = c.next(5);
  for (unsigned i = 0; i < parts; ++i) {
    char sep = c.next(2) ? '\\' : '/';
    text += sep;
    if (missing) rest_host += '/';
    unsigned pick = level && !level->empty() ? c.next(static_cast<unsigned>(level->size()) + 1) : 0;
    if (!missing && pick > 0) {
      const Entry& e = (*level)[pick - 1];
      text += in_some_case(e.dos, c);
      host += std::string("/") + e.host;
      special |= e.needs_quotes;
      level = &e.children;
      continue;
    }
    std::string name_host, name;
    if (missing && c.next(4) == 0) {
      // An entry's name typed after a missing one is only typed text.
      name = name_host = g_tree[0].dos;
    } else {
      name = missing_name(c, name_host);
    }
    text += name;
    rest_host += name_host;
    missing = true;
    level = nullptr;
  }
  if (c.next(4) == 0) {
    char sep = c.next(2) ? '\\' : '/';
    text += sep;
    trailing = true;
  }
  if (parts == 0 && !trailing) text += '\\';
  std::string expected = host;
  if (missing) expected += "/" + rest_host + (trailing ? "/" : "");
  Word w;
  unsigned quoting = special ? 1 + c.next(2) : c.next(4);
  if (quoting == 1) {
    w.typed = "\"" + text + "\"";
  } else if (quoting == 2 && text.find('\'') == std::string::npos) {
    w.typed = "'" + text + "'";
  } else if (quoting == 2 || quoting == 3) {
    // Quoted from its second component on: the word goes on in the quotes.
    size_t cut = text.find_first_of("\\/", 3);
    if (cut == std::string::npos) cut = text.size();
    w.typed = text.substr(0, cut) + "\"" + text.substr(cut) + "\"";
  } else {
    w.typed = text;
  }
  w.expected = expected;
  return w;
}

// Any other word: plain bytes the shell keeps as they are, or quoted text
// with blanks and operators in it.
Word other_word(Choices& c) {
  static const char plain[] = "abcxyzXYZ0129_-.,=+@%^/";
  static const char quoted[] = "abc xyz&|;<>()#!\\/=";
  Word w;
  unsigned kind = c.next(3);
  unsigned n = 1 + c.next(10);
  std::string s;
  for (unsigned i = 0; i < n; ++i) s += kind == 0 ? plain[c.next(sizeof plain - 1)] : quoted[c.next(sizeof quoted - 1)];
  if (kind == 0) {
    if (s[0] == '=' || s[0] == '%') s[0] = 'w';
    w.typed = s;
  } else if (kind == 1) {
    w.typed = "'" + s + "'";
  } else {
    // No backslash before a " or another backslash, which it would escape.
    for (char& ch : s) if (ch == '\\') ch = '/';
    w.typed = "\"" + s + "\"";
  }
  w.expected = s;
  return w;
}

// The shell's output of `sh -c line`, run in an empty directory.
std::string run_shell(const std::string& line) {
  int out[2];
  if (pipe(out) != 0) abort();
  pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    if (chdir((g_root + "/empty").c_str()) != 0) _exit(126);
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string got;
  char buf[4096];
  ssize_t r;
  // The fuzzer's unit-timeout alarm interrupts reads and waits (its handler
  // is installed without SA_RESTART): an EINTR is not the end of the output.
  while ((r = read(out[0], buf, sizeof buf)) != 0) {
    if (r < 0) {
      if (errno == EINTR) continue;
      abort();
    }
    got.append(buf, static_cast<size_t>(r));
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  Choices c{data, size};
  std::vector<Word> words;
  unsigned n = 1 + c.next(6);
  for (unsigned i = 0; i < n; ++i) words.push_back(c.next(2) ? dos_path_word(c) : other_word(c));
  std::string line = "printf '%s\\n'";
  std::string expected;
  for (const Word& w : words) {
    line += " " + w.typed;
    expected += w.expected + "\n";
  }
  std::string host_line, refused;
  if (!p::host_command_line(line, host_line, refused)) {
    std::fprintf(stderr, "refused: %s\n", line.c_str());
    abort();
  }
  std::string got = run_shell(host_line);
  if (got != expected) {
    std::fprintf(stderr, "typed:    %s\nto shell: %s\nexpected:\n%sgot:\n%s", line.c_str(), host_line.c_str(),
                 expected.c_str(), got.c_str());
    abort();
  }
  return 0;
}
