/*
 * Puts the manual page together as one string of man(7) markup, from top to bottom: a header
 * filled from the program's help, a section for each subcommand, a long fixed text, and the
 * examples. Plain text from the table or the help goes through roff() before font changes are put
 * around it; the fixed texts are already written in markup and do not pass through it.
 * command_section() joins the help's first lines, formatted by synopsis(), with the entries that
 * option_entry() makes. The order of the appended pieces is the order of the page, and a macro
 * must start its line, so a piece ends with a line break.
 */
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "docs.hpp"
#include "subcommands.hpp"

namespace corvantis_hosting::docs {
namespace {

// Text for man(7): backslashes and hyphens escaped, a control character at
// the start of a line neutralised.
std::string roff(std::string_view text) {
  // Expects plain text and should see it once: a second pass would turn the backslash of an added
  // "\fB" into "\e" and print the font change as text.
  std::string escaped;
  for (const char c : text) {
    if (c == '\\') {
      // "\e" prints a backslash; a bare one would start an escape sequence, so a\b is written as
      // a\eb.
      escaped += "\\e";
    } else if (c == '-') {
      // "\-" prints a real minus sign. A plain hyphen may be set as a typographic one, and an
      // option copied from the page would then not work. "--root" becomes "\-\-root".
      escaped += "\\-";
    } else {
      escaped += c;
    }
  }
  // A line that begins with a dot or an apostrophe is read as a request and its text is not
  // printed. Only the first character is looked at, so the text is expected to be a single line.
  if (escaped.starts_with('.') || escaped.starts_with('\'')) {
    // "\&" prints nothing and has no width, so it does no harm when the text ends up in the middle
    // of a line. ".netrc" becomes "\&.netrc".
    escaped.insert(0, "\\&");
  }
  return escaped;
}

// "corvantis-hosting jail [OPTIONS]" with the command in bold and each
// bracketed word in italics.
std::string synopsis(const std::string& usage) {
  // Everything before the first " [" is the command. In "corvantis-hosting jail [OPTIONS]" the
  // match is at 22, so the bold part is the program and the subcommand.
  const std::size_t bracket = usage.find(" [");
  // Without a bracket the position is npos, and substr(0, npos) takes the whole usage, so the line
  // is complete and bold already.
  std::string line = "\\fB" + roff(usage.substr(0, bracket)) + "\\fR";
  // This return has to come before the next substr, which would throw for a start of npos.
  if (bracket == std::string::npos) {
    return line;
  }
  // The view starts at the space before the bracket, so that space is kept and printed in the
  // normal font. It points into the caller's string, which stays alive for the whole call.
  std::string_view rest = std::string_view(usage).substr(bracket);
  while (!rest.empty()) {
    const std::size_t open = rest.find('[');
    // Searching from the opening bracket passes over a stray "]" before it. When there is no
    // opening bracket the search starts at npos and finds nothing, so both positions are npos.
    const std::size_t close = rest.find(']', open);
    // Text without a complete pair of brackets is copied in the normal font. The break is needed
    // because nothing is taken off the view here, and the loop would not end.
    if (open == std::string_view::npos || close == std::string_view::npos) {
      line += roff(rest);
      break;
    }
    // The brackets stay outside the italics. For " [OPTIONS]" the pair is at 1 and 9, so 9 - 1 - 1
    // = 7 characters are taken, and the result is " [\fIOPTIONS\fR]".
    line += roff(rest.substr(0, open)) + "[\\fI" + roff(rest.substr(open + 1, close - open - 1)) +
            "\\fR]";
    // At least the two brackets go in each pass, so the loop ends; after " [OPTIONS]" all 10
    // characters are gone.
    rest.remove_prefix(close + 1);
  }
  return line;
}

// Makes a .TP entry: the line after the macro is the tag with both spellings, and the lines after
// that are the indented body. The description stands at the start of its own line, where roff()
// guards a leading dot. A full stop is added after it, so the table's text should come without
// one.
std::string option_entry(const OptionSpec& option) {
  if (is_flag(option)) {
    // A flag has no value, so its entry leaves out the value name, the default and the suggestions
    // and says "A flag." instead. The short name needs no escaping of its own because the dash
    // before it is already written as "\-".
    std::string entry =
        fmt::format(".TP\n\\fB\\-{}\\fR, \\fB\\-\\-{}\\fR\n{}. A flag.", option.short_name,
                    roff(option.long_name), roff(option.description));
    std::vector<std::string> excluded;
    // Only what this option itself names is listed, by long name; excluding_options(), which the
    // completions use, looks from both sides.
    for (const std::string_view name : option.excludes) {
      // The font changes go on after roff(), which would otherwise escape their backslashes.
      excluded.push_back("\\fB\\-\\-" + roff(name) + "\\fR");
    }
    // The sentence is left out when there is nothing to name. With two names it reads "Not with
    // --check or --rollback."
    if (!excluded.empty()) {
      entry += fmt::format(" Not with {}.", fmt::join(excluded, " or "));
    }
    return entry + "\n";
  }
  // Here the tag also carries the value's name in italics, after the bold spellings.
  std::string entry =
      fmt::format(".TP\n\\fB\\-{}\\fR, \\fB\\-\\-{}\\fR \\fI{}\\fR\n{}.", option.short_name,
                  roff(option.long_name), option.value_name, roff(option.description));
  // The default is read only when there is one; otherwise the reader is told that the option is
  // absent, so the entry makes a statement in both cases.
  if (option.default_value) {
    entry += fmt::format(" Default: {}.", roff(*option.default_value));
  } else {
    entry += " Absent unless given.";
  }
  if (!option.suggestions.empty()) {
    // roff() returns new strings, so they are kept in a vector until fmt::join has read them.
    std::vector<std::string> shown;
    for (const std::string_view suggestion : option.suggestions) {
      shown.push_back(roff(suggestion));
    }
    entry += fmt::format(" For example: {}.", fmt::join(shown, ", "));
  }
  // The line break closes the body; the .TP or .PP that follows would be printed as text if it did
  // not begin a line.
  return entry + "\n";
}

// A subcommand's section; `row` is null for the parser's own help command.
std::string command_section(std::string_view name, const SubcommandSpec* row) {
  // The description and the usage come from the command's help, not from the row, which is why the
  // same call serves for help, where there is no row.
  const HelpHead head = help_head(name);
  // "Usage: " stands before the synopsis on its line, so the line cannot begin with a control
  // character. The .PP keeps it apart from the description.
  std::string section =
      fmt::format(".SS {}\n{}\n.PP\nUsage: {}\n", name, roff(head.about), synopsis(head.usage));
  // Ends the section of help, which has no options or example to show. It also guards the code
  // below, which reads through the pointer without another test.
  if (row == nullptr) {
    return section;
  }
  // Says so in words when there are no options; the loop after it then adds nothing.
  if (row->options().empty()) {
    section += ".PP\nNo options.\n";
  }
  for (const OptionSpec& option : row->options()) {
    section += option_entry(option);
  }
  // .RS and .RE belong together: without the closing .RE the sections that follow would stay
  // indented.
  section += fmt::format(".PP\nExample:\n.RS\n.B {}\n.RE\n", roff(row->example));
  return section;
}

}  // namespace

std::string manual_page(std::string_view version, std::string_view date) {
  // The empty name asks for the help of the program itself, whose lines fill the synopsis and the
  // description below.
  const HelpHead top = help_head({});
  // .TH has to come before the other macros, since it sets up the page's title and footer. The
  // four placeholders take the date, the version, the usage and the description in that order.
  // Hyphens in the fixed text are escaped by hand, as are its font changes; the date goes in as it
  // is given.
  std::string page = fmt::format(
      ".TH CORVANTIS\\-HOSTING 1 \"{}\" \"corvantis\\-hosting {}\" \"User Commands\"\n"
      ".SH NAME\n"
      "corvantis\\-hosting \\- web\\-hosting fleet console\n"
      ".SH SYNOPSIS\n"
      "{}\n"
      ".SH DESCRIPTION\n"
      "{}\n"
      ".PP\n"
      "Each run builds an in\\-memory fleet with fixed default contents, performs one "
      "subcommand and prints its report. Without a subcommand it prints a short hint. Every "
      "option but a flag takes one value: \\fB\\-\\-domain\\fR \\fIx\\fR, "
      "\\fB\\-\\-domain=\\fR\\fIx\\fR (\\fB\\-\\-domain=\\fR gives the empty text), "
      "\\fB\\-d\\fR \\fIx\\fR or \\fB\\-d\\fR\\fIx\\fR. A flag (\\fB\\-\\-check\\fR, "
      "\\fB\\-c\\fR) takes none.\n"
      ".SH COMMANDS\n",
      date, roff(version), synopsis(top.usage), roff(top.about));
  // The sections follow the table's order. The row's address is used only during the call, and a
  // pointer is passed so that help can go without one.
  for (const SubcommandSpec& row : subcommands()) {
    page += command_section(row.name, &row);
  }
  // The table does not hold help, so its section is added by hand after the others, with a null
  // row.
  page += command_section("help", nullptr);
  // This text is appended as it stands, without fmt::format, so braces in it would need no
  // doubling. Neighbouring literals are joined into one string: a piece without a line break at
  // its end runs on into the next and needs its own space there, and a macro such as .TP or .PP
  // must follow a line break. Nothing in it is drawn from the table, so a change to an option, a
  // file name or an exit status that it mentions has to be made here too.
  page +=
      ".SH OPTIONS\n"
      ".TP\n"
      "\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"
      "Print the help of the program, or of the subcommand that the flag follows, on standard "
      "output.\n"
      ".SH UPDATING\n"
      "\\fBupdate\\fR reads a signed announcement, believes it only through its signed "
      "statement (below), downloads the program it names over HTTPS, "
      "checks its SHA\\-256 digest and its Ed25519 signature against the keys built into the "
      "running program, and puts it in place, keeping the running one as "
      "\\fIcorvantis\\-hosting.old\\fR beside it; the new one takes effect at the next start. "
      "When the announced version is not newer, it says that the program is up to date. A "
      "failure leaves the program as it was and names its causes on standard error. A program "
      "installed from a Debian package is updated with apt, and its \\fBupdate\\fR says so. "
      "Swaps in one directory take turns through a private lock file, \\fI.update.lock\\fR, "
      "removed when the swap ends. A user and password in an https URL are sent as Basic "
      "authorisation to that URL's own scheme, host and port alone (never taken from a "
      "redirect's \\fBLocation\\fR) and shown as \\fB***\\fR; a URL with two "
      "\\fB@\\fR before its host, which programs read in different ways, is refused. A "
      "password in \\fB--from\\fR stands in the process list, where every local user can "
      "read it for the whole run: a netrc file (see \\fBNETRC\\fR) is the better place for "
      "it.\n"
      ".PP\n"
      "The new image must say, in its identity note, that it is this program's standalone "
      "build of the announced version; a signed older release relabelled as newer, another "
      "program or a package's build is refused before anything on disk changes.\n"
      ".PP\n"
      "An announcement must carry a signed statement (its member \\fBstatement\\fR, with "
      "\\fBstatement_signature_hex\\fR and \\fBstatement_key_id\\fR): lines that name the "
      "program, its flavour, version, SHA\\-256 digest and length, a serial, and when it was "
      "issued and until when it may be believed, signed by one key of the key set that the "
      "program trusts. The build names the set (by default three keys, of which two must sign "
      "a change); the announcement may carry key documents, each signed by enough keys of the "
      "set before it and by every key it adds, and the program adopts the newest that follows "
      "from what it knows: a key that a document drops is trusted no more, the serials it "
      "signed stop counting, and a serial floor that the document sets holds instead. "
      "Whatever the "
      "version, \\fBupdate\\fR and \\fBupdate \\-\\-check\\fR refuse an announcement "
      "without a statement; one signed by a key that the program does not trust (naming the "
      "key's id and the trusted ones); one whose signature does not verify; one whose version, "
      "digest or release notes are not the announcement's, or that is for another program or "
      "flavour; one whose serial is lower than one that a trusted key signed in an announcement "
      "the program verified before (the server may be stale or replaying an old announcement); "
      "one issued more than an hour after this machine's clock; and an image longer than the "
      "statement's length. A statement that expired more than an hour ago (the tolerance for a "
      "clock that is off) is refused too, with status 1, the JSON state \\fBexpired\\fR and "
      "the date it expired: a server that serves the same announcement for ever would otherwise "
      "keep the program from hearing of the release that mends a hole. "
      "\\fB\\-\\-allow\\-expired\\fR "
      "believes an expired statement for one run, and says so; every other check stays. A key "
      "document that skips a version, goes back, or is signed by too few keys changes nothing, "
      "and a line says so. What the program learnt (the adopted key set, and the highest "
      "serial each key signed) is kept in \\fI.corvantis\\-hosting.trust\\fR beside it, "
      "written under the update lock when this user may write there; a rollback does not lower "
      "it. A file at that name that is a link, not a regular file, another user's, or not one "
      "that an update wrote stops \\fBupdate\\fR and \\fBupdate \\-\\-check\\fR, naming "
      "the file and its owner, until it is mended.\n"
      ".PP\n"
      "An announcement may list other ways to get the same image (its member "
      "\\fBtransfers\\fR): the image compressed with zstd, and zstd patches from earlier "
      "releases, each named by its base's SHA\\-256 digest and covered by a \\fBtransfer\\fR "
      "line of the signed statement (its encoding, its base or \\fB\\-\\fR, its length and "
      "its own digest). \\fBupdate\\fR downloads the smallest that applies: the patch whose "
      "base is the running program's file or the compressed image, whichever is smaller, then "
      "the other, else the image itself; a transfer whose URL the transport rule refuses is "
      "none. "
      "A transfer's own digest is checked before any of it is decoded; the decoder's output is "
      "bounded by the image's signed length and its window by what the image needs; what is "
      "checked, start-checked and swapped in is the rebuilt image, as a downloaded one is. A "
      "transfer that fails (refused, longer than signed, cut, undecodable, or rebuilding "
      "another image) says why in a line, and the next way is taken, each once, within the "
      "same network time. A download that breaks off is asked for again from the bytes held "
      "(a \\fBRange\\fR request, with \\fBIf\\-Range\\fR on the validator the server "
      "gave), up to three times, each said in a line; a server that does not continue where "
      "asked has it downloaded again from its start, once.\n"
      ".PP\n"
      "What can be refused before the download is: a statement that is not believed (above), a "
      "download URL that the transport rule refuses, a digest that is not 64 hexadecimal digits, a "
      "signature that does not verify, "
      "a program that cannot find its own file (\\fI/proc\\fR not mounted), a directory it "
      "cannot write in, a directory that another user could put a file in (below), a backup, "
      "hold or update lock file of another user that this user could not remove, and too "
      "little free space once the image's length is stated; then no byte of the image is "
      "asked for. Before the new program takes the old one's place, it must start on this "
      "machine: it is run with \\fBhelp\\fR, directly and with a time limit, and a program "
      "that does not exit with status 0 (another architecture, a missing interpreter, a crash) "
      "is refused; it is run through its open file, and nothing it starts outlives the check. "
      "Three time limits bound the network: the announcement has 30 s, the whole update (the "
      "announcement and the image) 150 s of network time, and each request 120 s from its "
      "start to the end of its body; a time-out names the limit that ran out. On a terminal, "
      "the download shows a progress line on standard error, in MiB, cut to the terminal's "
      "width, and while nothing arrives for a second that line says what is being read "
      "(\\fIreading\\fR and the URL). "
      "An update that waits for another one of the same program says so on "
      "standard error; one that finds the announced program already put in place by the other "
      "says so and succeeds. Standard output that cannot be written (full, closed, or a reader "
      "that has gone, as in \\fBupdate | head \\-1\\fR) never stops an update halfway: it "
      "runs to its end, then exits with status 101 and says on standard error whether the new "
      "program is in place.\n"
      ".PP\n"
      "The program's directory and every directory above it must belong to root or to the "
      "program's owner and be writable by no one else, as sshd's strict modes judge a path: "
      "write permission for the group counts as anyone's, and only a directory with the sticky "
      "bit (such as \\fI/tmp\\fR, where each user may replace only their own files) may be "
      "writable by others. Elsewhere another local user could put a file of their own in place "
      "of the one that was checked, between the check and the rename that installs it, so "
      "\\fBupdate\\fR, \\fBupdate \\-\\-check\\fR and \\fBupdate \\-\\-rollback\\fR "
      "refuse, naming the directory, its owner and mode, and the fix (\\fBchmod go\\-w\\fR or "
      "\\fBchmod +t\\fR). An update refuses as well, at once and in every mode, when it runs "
      "with privileges that its caller does not have (a setuid or setgid copy, or file "
      "capabilities): the program's owner must run it.\n"
      ".PP\n"
      "\\fBupdate \\-\\-check\\fR reads the announcement and makes the same checks of it, "
      "and of this machine only that its directory could be updated safely, and downloads "
      "nothing. It says whether a newer version is announced and, when one is, which way an "
      "update would download it and how many bytes, whether it is "
      "marked mandatory and the command that installs it; on failure, what failed, each cause "
      "on a line of its own and that whether a newer version is announced is not known. Exit "
      "status 0 when the program is up to date, 100 when a newer version is announced, 1 on "
      "failure, for scripts and cron jobs. Every line of \\fBupdate\\fR's own names the running "
      "program, its version and flavour (\\fIcorvantis\\-hosting 0.1.0 (standalone)\\fR), "
      "offline too; after a swap, one line says from which version to which, how many bytes were "
      "downloaded and as what, where the previous "
      "program is kept and that \\fBcorvantis\\-hosting update \\-\\-rollback\\fR puts it "
      "back.\n"
      ".PP\n"
      "With \\fB\\-\\-json\\fR, \\fBupdate\\fR, \\fBupdate \\-\\-check\\fR and "
      "\\fBupdate \\-\\-rollback\\fR write one JSON object on standard output and nothing "
      "else (a usage error and \\fB\\-\\-help\\fR aside); every other line goes to standard "
      "error, and the exit statuses stay. Its members: "
      "\\fBschema\\fR (1), \\fBprogram\\fR, \\fBflavour\\fR, \\fBrunning\\fR (the running "
      "version), \\fBannounced\\fR, \\fBstate\\fR (\\fBup\\-to\\-date\\fR, "
      "\\fBavailable\\fR, \\fBheld\\fR, \\fBreplaced\\fR, \\fBrolled\\-back\\fR, "
      "\\fBrefused\\fR, \\fBexpired\\fR, \\fBfailed\\fR or "
      "\\fBmanaged\\-by\\-package\\fR), "
      "\\fBmandatory\\fR, \\fBdownload_bytes\\fR, \\fBheld_from\\fR, \\fBreason\\fR, "
      "\\fBcauses\\fR (a list of texts), \\fBcommand\\fR (what to run next: the install, "
      "the rollback, or the apt command of a package's build) and \\fBnotes_url\\fR (the "
      "release notes that the announcement names, https:// only), and of the signed "
      "statement \\fBexpires\\fR (seconds since the epoch), \\fBserial\\fR and "
      "\\fBkey_id\\fR; \\fBdownload_bytes\\fR is the statement's length of the image; "
      "\\fBdownload_way\\fR (\\fIpatch from v0.1.0\\fR, \\fIcompressed image\\fR or "
      "\\fIimage\\fR) and \\fBdownload_way_bytes\\fR say how an update downloads it, "
      "and \\fBdownloaded_bytes\\fR what a replacement received over every way it tried. A "
      "member that does not apply is null. Later versions add members: a reader ignores those it "
      "does not know.\n"
      ".PP\n"
      "\\fBupdate \\-\\-rollback\\fR puts the backup "
      "(\\fIcorvantis\\-hosting.old\\fR) back in place, after the same start check and under "
      "the same lock, and keeps the replaced program as the backup, so that a second rollback "
      "returns to it; a backup whose identity note does not say that it is this program's "
      "standalone build is refused. A rollback holds: until a version newer than the one rolled "
      "back from is "
      "announced, \\fBupdate\\fR and \\fBupdate \\-\\-check\\fR say that the program stays at "
      "its version (status 0), so that a cron job does not undo it; a later rollback or a "
      "newer release ends the hold, which is kept in "
      "\\fI.corvantis\\-hosting.hold\\fR beside the program; a hold file that is there but "
      "cannot be read refuses \\fBupdate\\fR, \\fBupdate \\-\\-check\\fR and "
      "\\fBupdate \\-\\-rollback\\fR, since it may hold this very version, until it is "
      "removed. A program installed from a "
      "Debian package refuses both and names the apt command instead.\n"
      ".SH ENVIRONMENT\n"
      ".TP\n.BR https_proxy \", \" HTTPS_PROXY\n"
      "An HTTP proxy (\\fBhttp://\\fR[\\fIuser\\fR\\fB:\\fR\\fIpassword\\fR\\fB@\\fR]"
      "\\fIhost\\fR[\\fB:\\fR\\fIport\\fR], port 1080 by default) that \\fBupdate\\fR "
      "reaches its servers through, by CONNECT, as curl does. An empty variable counts as "
      "unset.\n"
      ".TP\n.BR all_proxy \", \" ALL_PROXY\n"
      "The proxy when neither \\fBhttps_proxy\\fR nor \\fBHTTPS_PROXY\\fR is set; only "
      "\\fBhttp://\\fR proxies are spoken.\n"
      ".TP\n.BR no_proxy \", \" NO_PROXY\n"
      "Hosts reached without the proxy: \\fB*\\fR, or names (with their subdomains, a "
      "leading or trailing dot allowed), addresses and networks in CIDR form "
      "(\\fB10.99.0.0/24\\fR) separated by commas, spaces or tabs. An address matches "
      "only an equal address or a network that holds it. Loopback hosts never go through "
      "the proxy.\n"
      ".TP\n.B NETRC\n"
      "The netrc file that \\fBupdate\\fR takes credentials from for an https URL that "
      "carries no password (\\fB$HOME/.netrc\\fR when unset, and without \\fBHOME\\fR the "
      "\\fI.netrc\\fR in the home that the password file gives), as curl and git read it: "
      "the first entry in the file's order that gives both a login and a password, among the "
      "\\fBmachine\\fR entries for the host (with the URL's user, when it names one, and "
      "never another login's password) and the \\fBdefault\\fR entry, which serves the "
      "announcement's own host only, never the image that an announcement names. A "
      "\\fB#\\fR that begins a word comments out the rest of its line. A file that its "
      "group or others may read speaks for no host: an update that would take a login from it "
      "stops, saying why, and one whose hosts it has no entry for goes on without it.\n"
      ".TP\n.BR SSL_CERT_FILE \", \" SSL_CERT_DIR\n"
      "Trusted certificates for HTTPS, instead of the system's own.\n"
      ".SH \"EXIT STATUS\"\n"
      ".TP\n.B 0\nSuccess (for \\fBupdate\\fR: replaced, up to date, held after a rollback, or "
      "rolled back), or a help text was "
      "printed.\n"
      ".TP\n.B 1\nAn engine operation failed (\"Error: \" and its message went to standard "
      "error), or an update did not take place (its failure and causes went there).\n"
      ".TP\n.B 2\nThe command line was rejected; the message and the usage line went to standard "
      "error.\n"
      ".TP\n.B 100\n\\fBupdate \\-\\-check\\fR found a newer version announced, as package "
      "managers' check commands say it.\n"
      ".TP\n.B 101\nA fatal internal error, such as standard output that cannot be written.\n"
      ".SH EXAMPLES\n";
  // The fixed text ends with the EXAMPLES heading, so this loop must come straight after it. The
  // examples are the ones already shown in the sections of the subcommands, gathered here in the
  // table's order.
  for (const SubcommandSpec& row : subcommands()) {
    // .PP starts a new paragraph for each example; without it the commands would be filled into
    // one running paragraph.
    page += fmt::format(".PP\n.B {}\n", roff(row.example));
  }
  return page;
}

}  // namespace corvantis_hosting::docs
