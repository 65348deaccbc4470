// The manual page and the shell completion scripts, written from the
// program's subcommand table and its own help texts when the program is
// built, so that they follow the grammar without being edited by hand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvantis_hosting {
struct OptionSpec;
struct SubcommandSpec;
}  // namespace corvantis_hosting

namespace corvantis_hosting::docs {

// " -c --check -r --rollback": each spelling of the subcommand's flags,
// after a space; empty when it has none.
[[nodiscard]] std::string flag_spellings(const SubcommandSpec& row);

// `option` and every option of `row` that may not be given with it (as
// either says), in the table's order after `option`: once one of them is on
// the line, a shell no longer offers `option`.
[[nodiscard]] std::vector<const OptionSpec*> excluding_options(const SubcommandSpec& row,
                                                               const OptionSpec& option);

// "-c --check -r --rollback": the spellings of excluding_options().
[[nodiscard]] std::string excluded_spellings(const SubcommandSpec& row, const OptionSpec& option);

// The first two lines of `corvantis-hosting [SUBCOMMAND] --help`: what the
// command does and its synopsis (after "Usage: "). An empty `subcommand`
// means the program itself.
struct HelpHead {
  std::string about;
  std::string usage;
};
[[nodiscard]] HelpHead help_head(std::string_view subcommand);

// corvantis-hosting(1) in man(7) markup; `date` as YYYY-MM-DD.
[[nodiscard]] std::string manual_page(std::string_view version, std::string_view date);

// A bash-completion script defining and registering _corvantis_hosting.
[[nodiscard]] std::string bash_completion();

// A zsh completion function file (#compdef corvantis-hosting) for $fpath.
[[nodiscard]] std::string zsh_completion();

// A fish completion file for vendor_completions.d.
[[nodiscard]] std::string fish_completion();

// The names of the subcommands, one a line in the table's order, for the
// tests that ask the completions what they offer.
[[nodiscard]] std::string subcommand_names();

}  // namespace corvantis_hosting::docs
