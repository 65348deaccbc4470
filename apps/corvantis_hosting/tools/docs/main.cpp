// corvantis-hosting-docs: writes one of the generated documents to a file.
// Usage: corvantis-hosting-docs man|bash|zsh|fish|names OUTPUT [VERSION DATE]
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "docs.hpp"

int main(int argc, char** argv) {
  namespace docs = corvantis_hosting::docs;
  // With fewer than two arguments `kind` stays empty and matches no branch, so argv[2] is read
  // only when it exists.
  const std::string_view kind = argc > 2 ? argv[1] : "";
  std::string text;
  if (kind == "man" && argc == 5) {
    text = docs::manual_page(argv[3], argv[4]);
  } else if (kind == "bash" && argc == 3) {
    text = docs::bash_completion();
  } else if (kind == "zsh" && argc == 3) {
    text = docs::zsh_completion();
  } else if (kind == "fish" && argc == 3) {
    text = docs::fish_completion();
  } else if (kind == "names" && argc == 3) {
    text = docs::subcommand_names();
  } else {
    std::fputs("usage: corvantis-hosting-docs man|bash|zsh|fish|names OUTPUT [VERSION DATE]\n",
               stderr);
    return 2;
  }
  // Opened only once the text is complete, so a usage error or an exception above leaves an
  // existing file untouched.
  std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
  output << text;
  // Closing flushes the buffer; a write that fails only then still shows in the test below.
  output.close();
  if (!output) {
    std::fprintf(stderr, "corvantis-hosting-docs: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
