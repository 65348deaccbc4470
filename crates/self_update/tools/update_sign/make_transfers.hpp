// The other ways to get an image that an announcement lists: the image
// compressed with zstd, and zstd patches from earlier images, each written
// to a file and checked to rebuild the image byte for byte with the
// decoder that programs use.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "self_update/statement.hpp"
#include "sign_files.hpp"

namespace update_sign {

struct TransferOptions {
  // The files that the run reads or writes besides the transfers (a name for
  // the errors and a path), none of which a transfer may replace.
  std::vector<std::pair<std::string_view, std::string>> inputs;
  std::string directory;                // where the files are written
  std::vector<std::string> patch_from;  // earlier images
  int level = 19;                       // zstd's compression level
};

// A transfer made: its statement line, its file and URL, and for a patch
// the version that its base says it is.
struct MadeTransfer {
  self_update::StatementTransfer line;
  std::string file;
  std::string url;
  std::string base_version;  // empty for the compressed image
  std::string bytes;
};

// Writes the patches from options.patch_from (in their order) and the
// compressed image of `image`, which is served at `url`: each file is named
// after the URL's last segment ("<name>.zst", "<name>.from-<base id>.zst"),
// in options.directory, and served beside it; nothing is written unless all
// of them are made. Refuses a URL with a query or a fragment or no last
// segment, an earlier image that is the image itself or is given twice, or
// that is no program image, a transfer that does not rebuild the image,
// and one whose file would be one of options.inputs or no regular file.
[[nodiscard]] std::optional<Stop> make_transfers(const std::string& image, const std::string& url,
                                                 const TransferOptions& options,
                                                 std::vector<MadeTransfer>& made);

}  // namespace update_sign
