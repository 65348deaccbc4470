// corvantis-update-sign: for whoever publishes a release. Signs a program
// image with one release key and writes the announcement that
// `corvantis-hosting update` reads: the digest's signature and a signed
// statement (version, digest, size, serial, issue and expiry), with the
// publisher's key chain; prints the key's public half so that it can be
// compared with the build's keys. Its key-document subcommand writes and
// co-signs the documents that change the key set.
//
// Exit status: 0 when the announcement or chain was written, 1 when a file
// could not be read or written, 2 for a usage error or a refusal. The
// secret key is never printed.
#include <fmt/core.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "announce.hpp"
#include "key_document.hpp"
#include "result_and_text/text.hpp"
#include "sign_files.hpp"

namespace {

using update_sign::SignStatus;
using update_sign::write_line;

// Help text only: apart from the need for a serial, run() itself tests none of what is listed
// here, so a change to the checks behind announce() or to the exit statuses needs a matching
// change in this text.
constexpr std::string_view kAnnounceFooter =
    "An announcement needs --serial, or --previous to take one more than the previous "
    "announcement's serial: programs refuse a serial lower than one they have seen.\n"
    "Refused, with exit status 2: a version that is not decimal numbers separated by dots, or "
    "whose pieces do not fit in 64 bits; a URL that the program would refuse (anything but "
    "https://, or plain http:// to 127.0.0.1 or localhost) or that holds a user or password; "
    "a notes URL that is not https://; an image larger than 150 MB, or whose identity note "
    "does not name the program's standalone build of that version; a key that is not Ed25519, "
    "or a key file that others may read; a key chain that does not hold, or whose newest key "
    "set lacks the key; an --expires that is no length of time; an --output that is the key, "
    "the image or the key chain.\n"
    "Exit status 1: a file that cannot be read or written. 0: the announcement is written, "
    "and the key's public half is printed on standard error as \"verifying key <hex>\".";

// States the rule that needs() reports on. With 3 keys and a threshold of 2 in version 1, a
// version 2 that adds one key needs two signatures from version 1's keys and one from the added
// key.
constexpr std::string_view kKeyDocumentFooter =
    "A new document is one version after the chain's newest (version 1 begins a chain). It "
    "counts once a threshold of the keys of the version before it signed it, and every key "
    "that it adds; version 1 needs all of its keys. Sign with each key in a run of its own, "
    "where that key is kept.";

// Declares the options, parses once, then hands over to key_document() or announce(). CLI11 keeps
// references to the fields of `announce` and `document`, so both have to stay in place until
// parse() has filled them.
SignStatus run(int argc, char** argv) {
  CLI::App app{"Signs a program image and writes its update announcement", "corvantis-update-sign"};
  update_sign::AnnounceOptions announce;
  app.add_option("--image", announce.image_path, "The program image to publish");
  app.add_option("--version", announce.version,
                 "Its version, as the program reports it (0.2.0; a leading v is dropped)");
  app.add_option("--url", announce.url,
                 "Where the image will be served: https://, or loopback http://");
  app.add_option("--key", announce.key_path, "The Ed25519 signing key, PKCS#8 PEM, mode 600");
  // Kept so that --previous can exclude it: a serial is either given or derived, not both. With
  // neither, parsing succeeds and the test near the end of run() refuses.
  CLI::Option* serial =
      app.add_option("--serial", announce.serial, "The statement's serial, higher than any before");
  app.add_option("--previous", announce.previous,
                 "The previous announcement, whose serial plus one this one takes")
      ->excludes(serial);
  // capture_default_str() reads the field at this moment, so the help shows the 30d set in
  // AnnounceOptions and follows a change made there.
  app.add_option("--expires", announce.expires,
                 "How long after its issue the announcement may be believed: 30d, 12h, 90m, 3600s")
      ->capture_default_str();
  app.add_option("--issued", announce.issued,
                 "When the statement counts as issued, in seconds since the epoch (now)");
  app.add_option("--key-chain", announce.key_chain,
                 "The key documents' file that the announcement carries");
  CLI::Option* transfer_directory = app.add_option(
      "--transfer-dir", announce.transfer_directory,
      "Also write the image compressed with zstd, and the patches, into this directory, to be "
      "served beside the image");
  app.add_option("--patch-from", announce.patch_from,
                 "An earlier image to write a zstd patch from (repeat for each)")
      ->needs(transfer_directory);
  // The range is tested during parsing, so 0 or 20 is refused before an image is read. Only a
  // --level that is typed calls for --transfer-dir; the default of 19 does not.
  app.add_option("--level", announce.level, "zstd's compression level for the transfers")
      ->check(CLI::Range(1, 19))
      ->capture_default_str()
      ->needs(transfer_directory);
  app.add_flag("--mandatory", announce.mandatory, "Mark the update mandatory");
  app.add_option("--notes-url", announce.notes_url,
                 "The release notes, an https:// URL that --check and the update show");
  app.add_option("--output", announce.output,
                 "Write the announcement here instead of standard output");
  app.footer(std::string(kAnnounceFooter));

  update_sign::KeyDocumentOptions document;
  CLI::App* key_document =
      app.add_subcommand("key-document", "Adds or co-signs a key document of a key chain");
  // Required within the subcommand alone: CLI11 checks this when key-document is given, so an
  // announcement run is not asked for a chain.
  key_document->add_option("--chain", document.chain_path, "The key chain file")->required();
  CLI::Option* add =
      key_document->add_flag("--new", document.add, "Add a document after the chain's newest");
  key_document
      ->add_option("--public-key", document.public_keys,
                   "A key of the new document, 64 hex digits (repeat for each)")
      ->needs(add);
  key_document
      ->add_option("--serial-floor", document.serial_floor,
                   "The new document's serial floor: the latest announcement's serial, below "
                   "which no statement is believed once programs adopt it")
      ->needs(add);
  key_document
      ->add_option("--threshold", document.threshold,
                   "How many of the new document's keys must sign the next one")
      ->needs(add);
  // Separate from the announcement's --key: this one fills document.key_path and has to follow the
  // subcommand's name, while the other fills announce.key_path.
  CLI::Option* signing = key_document->add_option(
      "--key", document.key_path, "Sign the newest document with this key (PKCS#8 PEM, mode 600)");
  // Excluding both matters because key_document() returns right after a check and would leave a
  // --new or --key undone without saying so.
  key_document
      ->add_flag("--check", document.check,
                 "Only say whether the whole chain holds: status 0 when it does, 2 when not")
      ->excludes(add)
      ->excludes(signing);
  key_document->footer(std::string(kKeyDocumentFooter));
  // Covers parsing alone. An exception out of key_document() or announce() passes on to main() and
  // ends with the file error status instead of the one for usage errors.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp is itself a ParseError, so its handler has to come first; the other way round,
    // --help would end as a refusal on standard error. parsed() selects the subcommand's help when
    // its name was given.
    const std::string help = key_document->parsed() ? key_document->help() : app.help();
    // Cuts the trailing newlines: in "Usage\n\n" the last other character is at index 4, so 5
    // characters stay. If there is no other character, npos + 1 wraps to 0 and the line is empty.
    write_line(STDOUT_FILENO, std::string_view(help).substr(0, help.find_last_not_of('\n') + 1));
    return SignStatus::kWritten;
  } catch (const CLI::ParseError& error) {
    // CLI11's message can quote what was typed, so it goes through show_control_characters()
    // before it reaches the terminal.
    write_line(STDERR_FILENO,
               "corvantis-update-sign: " + result_and_text::show_control_characters(error.what()));
    return SignStatus::kRefused;
  }
  // Has to come before the tests below, which apply to an announcement only.
  if (key_document->parsed()) {
    return update_sign::key_document(document);
  }
  // Tested by hand because required() on the main command would also bind key-document runs.
  // count() throws for a name that was not declared, so these strings have to match the
  // declarations above.
  for (const char* name : {"--image", "--version", "--url", "--key"}) {
    if (app.count(name) == 0) {
      write_line(STDERR_FILENO, fmt::format("corvantis-update-sign: {} is required", name));
      return SignStatus::kRefused;
    }
  }
  if (!announce.serial && !announce.previous) {
    write_line(STDERR_FILENO,
               "corvantis-update-sign: give --serial N (1 for a first release) or --previous "
               "ANNOUNCEMENT, whose serial plus one this announcement takes");
    return SignStatus::kRefused;
  }
  return update_sign::announce(std::move(announce));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The enum's values are the process's exit statuses, so renumbering them changes what calling
    // scripts see.
    return static_cast<int>(run(argc, argv));
  } catch (const std::exception& error) {
    // Catches what the steps above do not turn into a status, such as a failed allocation, so that
    // the run ends with a message and not in std::terminate.
    write_line(STDERR_FILENO, fmt::format("corvantis-update-sign: {}", error.what()));
    return static_cast<int>(SignStatus::kFileError);
  }
}
