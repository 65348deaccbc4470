// An empty ICU data package, linked into the static program in place of
// libicudata.a (30 MB of locale and conversion data that nothing here reads).
// Case mapping and character properties come from tables compiled into ICU's
// common library; any call that would need the data package fails with
// U_MISSING_RESOURCE_ERROR or U_FILE_ACCESS_ERROR instead, and the engine
// checks every ICU status.
#include <unicode/udata.h>
#include <unicode/utypes.h>

#include <cstddef>
#include <cstdint>

namespace {

// The layout of ICU's common data header: its size and magic bytes, the
// data description, padding to 32 bytes, and a table of contents without
// entries.
struct EmptyCommonData {
  std::uint16_t header_size;
  std::uint8_t magic1;
  std::uint8_t magic2;
  UDataInfo info;
  std::uint8_t padding[8];
  std::uint32_t entry_count;
  std::uint32_t reserved;
};
static_assert(offsetof(EmptyCommonData, entry_count) == 32);

}  // namespace

extern "C" U_EXPORT const EmptyCommonData U_ICUDATA_ENTRY_POINT = {
    .header_size = 32,
    .magic1 = 0xda,
    .magic2 = 0x27,
    .info =
        {
            .size = sizeof(UDataInfo),
            .reservedWord = 0,
            .isBigEndian = U_IS_BIG_ENDIAN,
            .charsetFamily = U_CHARSET_FAMILY,
            .sizeofUChar = sizeof(UChar),
            .reservedByte = 0,
            .dataFormat = {'T', 'o', 'C', 'P'},  // a table of pointers
            .formatVersion = {1, 0, 0, 0},
            .dataVersion = {0, 0, 0, 0},
        },
    .padding = {},
    .entry_count = 0,
    .reserved = 0,
};
