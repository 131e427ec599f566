#pragma once
// The JSON form of FirmwareDetails, sent to the page as the "details" key after all of FwView's
// own keys (and printed by `inspect --json --details`). Built so that the page can show it as it
// is: numbers are numbers (the page formats addresses in hex), digests are lower-case hex text,
// and every status is one of "valid" | "invalid" | "absent".
//
// {
//   "corrupt": bool,               // some checksum, digest or partition-table MD5 is invalid
//   "images": [                    // one per FwView image, same order
//     {                            // IMAGE:
//       "base": number,            // the image's offset in the file
//       "checksum": {
//         "status": "valid" | "invalid" | "absent",   // absent: the file ends before the byte
//         "offset": number,        // where the checksum byte is (or belongs) in the file
//         "stored": number | null, // 0-255
//         "computed": number       // 0-255
//       },
//       "hash_appended": bool,     // header byte 23 is 1
//       "digest": null | {         // null unless hash_appended
//         "status": "valid" | "invalid" | "absent",   // absent: the file ends before the 32 bytes
//         "offset": number,        // of the SHA-256's first byte
//         "stored": string | null, // 64 hex digits
//         "computed": string | null  // null only when the checksum byte is missing too
//       },
//       "app_description": null | {
//         "version": string, "project_name": string, "time": string, "date": string,
//         "idf_ver": string, "secure_version": number, "app_elf_sha256": string
//       },
//       "bootloader_description": null | {"version": number, "idf_ver": string, "date_time": string},
//       "segments": [
//         {"load_addr": number, "data_len": number, "data_offset": number,
//          "region": string}      // the name in the image's chip's memory map, as esptool names
//                                 // it ("DROM", "DRAM", "IRAM", "IROM", "RTC_DATA", "PADDING",
//                                 // "RTC_DRAM/RTC_IRAM" for one range with two names ...);
//                                 // "unknown" outside the map or for a chip not in the table
//       ],
//       "chip_id": number,         // header bytes 12-13
//       "chip_name": string | null,  // "ESP32-S3"; null for an id no chip has
//       "flash": {                 // header bytes 2 and 3, as esptool's image-info names them
//         "mode": "QIO" | "QOUT" | "DIO" | "DOUT" | null,
//         "size": "1MB" ... "128MB" | null,
//         "frequency": string | null,  // the chip's own names: "80m", "40m", "60m", "48m" ...
//         "text": string           // "DIO, 16MB, 80m"; a value without a name as "mode 7?"
//       },
//       "min_chip_revision": number,  // major * 100 + minor: 3 is v0.3
//       "max_chip_revision": number   // 65535 (v655.35) accepts any
//     }
//   ],
//   "esp32_bootloader": null | IMAGE,  // an ESP32 (classic) flash image's bootloader at 0x1000,
//                                      // which is not among FwView's images
//   "partition_table": null | {    // null when the file has none at 0x8000
//     "offset": number,
//     "entries": [
//       {"label": string, "type": number, "type_name": string, "subtype": number,
//        "subtype_name": string, "offset": number, "size": number, "flags": number,
//        "encrypted": bool, "readonly": bool}
//     ],
//     "md5": {"status": "valid" | "invalid" | "absent",  // absent: the table has no MD5 row
//             "offset": number | null, "stored": string | null, "computed": string | null},
//     "end": "end_marker" | "invalid_row" | "file_end" | "size_limit"   // why reading stopped
//   }
// }
#include <vector>

#include "core/common/json.hpp"
#include "core/firmware/firmware_details.hpp"

namespace tavro {

// `images` are the ImageInfo the details were read for (their segments are listed from there).
Json details_view(const FirmwareDetails& details, const std::vector<ImageInfo>& images);

}  // namespace tavro
