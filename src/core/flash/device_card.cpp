/*
 * Turns the JSON that the device program prints into a DeviceCard, and the card into JSON again.
 * parse_device_answer checks types and ranges and fails at the first field that does not fit, so
 * device_card works on plain values and has no failure result. device_card decodes the partition
 * table, puts the OTA data back together from separate reads and walks the slots in boot order to
 * find the first that holds an image. What the device did not tell stays empty instead of failing,
 * since a chip in Secure Download Mode reports only its name and security state.
 */
#include "core/flash/device_card.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/common/json_record.hpp"
#include "core/common/text.hpp"
#include "core/firmware/esp_image_format.hpp"
#include "core/firmware/ota_data.hpp"
#include "core/flash/esptool_identity.hpp"
#include "core/flash/flash_texts.hpp"

namespace tavro {
namespace {

// With one OTA data partition the program sends at most 26 reads: it adds slot heads only while it
// holds fewer than 24, and the OTA data adds two.
constexpr std::size_t kMaxReads = 32;
constexpr std::size_t kMaxRegions = 64;
constexpr std::size_t kMaxChipName = 32;

// Takes lowercase digits only, as Python's hex() writes them; an uppercase digit, a 0x prefix or
// an odd length gives nullopt. An empty string is valid and gives an empty vector, so a caller
// that needs an exact length has to check it.
std::optional<std::vector<std::uint8_t>> from_hex(const Json& value, std::size_t max_bytes) {
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() % 2 != 0 || text.size() / 2 > max_bytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(text.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = digit(text[2 * i]);
        const int low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "e9" gives 14 * 16 + 9 = 233.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

// A negative number, a fraction or a number above 4294967295 gives nullopt instead of being cut to
// 32 bits.
std::optional<std::uint32_t> u32_of(const Json& value) {
    if (!value.is_number_unsigned()) return std::nullopt;
    const auto number = value.get<std::uint64_t>();
    if (number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(number);
}

// Keeps three outcomes apart: an absent or null key is a success without a value, a valid number
// is a success with it, and anything else is a failure that names the key.
Result<std::optional<std::uint32_t>> optional_u32(const Json& object, const char* key) {
    if (!object.contains(key) || object[key].is_null()) return std::optional<std::uint32_t>();
    const auto value = u32_of(object[key]);
    if (!value) return fail(fmt::format(kDeviceAnswerInvalid, key));
    return std::optional<std::uint32_t>(*value);
}

Result<void> read_regions(const Json& object, DeviceAnswer& answer) {
    if (!object.contains("regions")) return {};
    const Json& list = object["regions"];
    if (!list.is_array() || list.size() > kMaxRegions) return fail(fmt::format(kDeviceAnswerInvalid, "regions"));
    for (const Json& item : list) {
        if (!item.is_array() || item.size() != 3 || !item[2].is_string())
            return fail(fmt::format(kDeviceAnswerInvalid, "regions"));
        const auto offset = u32_of(item[0]);
        const auto size = u32_of(item[1]);
        const auto sha = from_hex(item[2], 32);
        // from_hex only caps the length, so a digest of 62 digits (31 bytes) passes it and is
        // refused here. The digest is then kept as text, not as bytes.
        if (!offset || !size || !sha || sha->size() != 32)
            return fail(fmt::format(kDeviceAnswerInvalid, "regions"));
        answer.regions.push_back({{*offset, *size}, item[2].get<std::string>()});
    }
    return {};
}

Result<void> read_reads(const Json& object, DeviceAnswer& answer) {
    if (object.contains("table")) {
        // The table may be shorter than the maximum: the program stops after 0x200 bytes (16 rows
        // of 32) when the table ends within them.
        auto table = from_hex(object["table"], esp_image::kPartitionTableMaxSize);
        if (!table) return fail(fmt::format(kDeviceAnswerInvalid, "table"));
        answer.table = std::move(*table);
    }
    if (!object.contains("reads")) return {};
    const Json& list = object["reads"];
    if (!list.is_array() || list.size() > kMaxReads) return fail(fmt::format(kDeviceAnswerInvalid, "reads"));
    for (const Json& item : list) {
        if (!item.is_array() || item.size() != 2) return fail(fmt::format(kDeviceAnswerInvalid, "reads"));
        const auto offset = u32_of(item[0]);
        auto bytes = from_hex(item[1], kMaxOtaDataRead);
        if (!offset || !bytes) return fail(fmt::format(kDeviceAnswerInvalid, "reads"));
        answer.reads.emplace_back(*offset, std::move(*bytes));
    }
    return {};
}

// Matches the exact start of a read, not an offset inside one. The pointer refers into
// answer.reads and holds only while that vector is unchanged; null means nothing was read there.
const std::vector<std::uint8_t>* read_at(const DeviceAnswer& answer, std::uint32_t offset) {
    for (const auto& [at, bytes] : answer.reads)
        if (at == offset) return &bytes;
    return nullptr;
}

// The OTA data partition as far as its second entry, from the reads of its two entries (0xFF
// where nothing was read: a missing entry reads as erased).
std::vector<std::uint8_t> otadata_bytes(const DeviceAnswer& answer, std::uint32_t offset) {
    std::vector<std::uint8_t> bytes(esp_image::kOtaCopyDistance + esp_image::kOtaEntrySize,
                                    esp_image::kErasedByte);
    for (const auto& [at, read] : answer.reads) {
        // The list also holds the slots' heads, so reads outside the OTA data are skipped. Testing
        // at < offset first keeps the unsigned subtraction from wrapping.
        if (at < offset || at - offset >= bytes.size()) continue;
        const std::size_t from = at - offset;
        // A read that runs past the buffer is cut to the room left, so the copy stays inside
        // bytes.
        std::copy_n(read.begin(), std::min(read.size(), bytes.size() - from), bytes.begin() + from);
    }
    return bytes;
}

const char* boot_reason_text(BootReason reason) {
    switch (reason) {
        case BootReason::NoOtaData: return kBootNoOtaData;
        case BootReason::OtaDataErased: return kBootOtaDataErased;
        case BootReason::OtaDataSelects: return kBootOtaDataSelects;
        case BootReason::OtaDataInvalid: return kBootOtaDataInvalid;
    }
    return "";
}

}  // namespace

Result<DeviceAnswer> parse_device_answer(std::string_view text) {
    if (text.size() > kMaxDeviceLine) return fail(fmt::format(kDeviceAnswerInvalid, "too long"));
    // With exceptions turned off, malformed JSON gives a discarded value, which is not an object
    // and so fails the next test.
    const Json object = Json::parse(text, nullptr, false);
    if (!object.is_object()) return fail(fmt::format(kDeviceAnswerInvalid, "JSON"));
    DeviceAnswer answer;
    if (!object.contains("chip") || !object["chip"].is_string() ||
        object["chip"].get_ref<const std::string&>().size() > kMaxChipName)
        return fail(fmt::format(kDeviceAnswerInvalid, "chip"));
    answer.chip = object["chip"].get<std::string>();
    // Required, unlike the fields after it: the program reports the security state even in Secure
    // Download Mode.
    if (!object.contains("security") || !object["security"].is_object())
        return fail(fmt::format(kDeviceAnswerInvalid, "security"));
    const Json& security = object["security"];
    const auto flags = security.contains("flags") ? u32_of(security["flags"]) : std::nullopt;
    const auto crypt = security.contains("flash_crypt_cnt") ? u32_of(security["flash_crypt_cnt"]) : std::nullopt;
    if (!flags || !crypt || !security.contains("secure_download") || !security["secure_download"].is_boolean())
        return fail(fmt::format(kDeviceAnswerInvalid, "security"));
    answer.security = device_security(*flags, *crypt, security["secure_download"].get<bool>());
    // The program writes null when it could not read the version. The cap of 99 also keeps the
    // casts to int lossless; [0, 2] ends up as "v0.2" on the card.
    if (object.contains("revision") && !object["revision"].is_null()) {
        const Json& revision = object["revision"];
        if (!revision.is_array() || revision.size() != 2 || !u32_of(revision[0]) || !u32_of(revision[1]) ||
            *u32_of(revision[0]) > 99 || *u32_of(revision[1]) > 99)
            return fail(fmt::format(kDeviceAnswerInvalid, "revision"));
        answer.revision =
            std::pair(static_cast<int>(*u32_of(revision[0])), static_cast<int>(*u32_of(revision[1])));
    }
    if (object.contains("mac") && !object["mac"].is_null()) {
        if (!object["mac"].is_string() || !is_mac_address(object["mac"].get<std::string>()))
            return fail(fmt::format(kDeviceAnswerInvalid, "mac"));
        answer.mac = object["mac"].get<std::string>();
    }
    TAVRO_TRY(answer.flash_id, optional_u32(object, "flash_id"));
    TAVRO_TRY_VOID(read_reads(object, answer));
    TAVRO_TRY_VOID(read_regions(object, answer));
    return answer;
}

// For 0x1740c8 the byte is 0x17, or 23, and 1 << 23 is 8388608 bytes, 8 MiB. The device program
// applies the same range, 0x12 to 0x1A, before it sets the flash size in esptool.
std::optional<std::uint64_t> flash_size_of_id(std::uint32_t flash_id) {
    // The JEDEC id's capacity byte is log2 of the size for the sizes ESP chips use (256 KiB to 64 MiB).
    const unsigned capacity = (flash_id >> 16) & 0xFF;
    if (capacity < 0x12 || capacity > 0x1A) return std::nullopt;
    return std::uint64_t{1} << capacity;
}

DeviceCard device_card(const std::string& port, const DeviceAnswer& answer) {
    DeviceCard card;
    card.port = port;
    card.chip = answer.chip;
    if (answer.revision) card.revision = fmt::format("v{}.{}", answer.revision->first, answer.revision->second);
    card.mac = answer.mac.value_or("");
    if (answer.flash_id) card.flash_size = flash_size_of_id(*answer.flash_id);
    card.security = answer.security;
    // Without a table, or with one that cannot be parsed, the card still carries the chip, MAC and
    // security state, but no partitions and no boot slot.
    if (!answer.table) return card;
    auto table = read_partition_table(*answer.table, 0);
    if (!table) return card;
    card.partitions = table->entries;
    const BootSlots slots = boot_slots(*table);
    card.otadata = slots.otadata;
    // Stays empty only when the table has no OTA data partition. One that exists but was not read
    // arrives as erased bytes, so choose_boot gets a different input for each case.
    std::optional<OtaData> ota_data;
    if (slots.otadata) ota_data = read_ota_data(otadata_bytes(answer, slots.otadata->offset));
    const BootChoice choice = choose_boot(slots, ota_data);
    // The bootloader tries the slots in this order and starts the first that holds an image.
    for (const PartitionEntry& partition : boot_order(slots, choice)) {
        BootSlot slot;
        slot.partition = partition;
        slot.reason = boot_reason_text(choice.reason);
        if (const auto* head = read_at(answer, partition.offset)) slot.head = *head;
        // Done before the image test, so first_try keeps the head and any description even when
        // its slot is passed over.
        slot.app = read_app_description_head(slot.head);
        // A copy, because the same slot may be moved into boot below. If the first slot is erased
        // and the second holds an image, first_try names the first and boot the second.
        if (!card.first_try) card.first_try = slot;
        // The empty test has to come first: a slot that was not read has no byte to index.
        if (slot.head.empty() || slot.head[esp_image::kMagicAt] != esp_image::kMagic) continue;
        card.boot = std::move(slot);
        break;
    }
    return card;
}

// An image without a readable description is still announced, with kUnknownApp as its name and an
// empty version.
std::string boot_text(const BootSlot& boot) {
    if (!boot.app) return fmt::format(kDeviceWillBoot, kUnknownApp, "", boot.partition.label);
    return fmt::format(kDeviceWillBoot, boot.app->project_name, boot.app->version, boot.partition.label);
}

Json app_json(const AppDescription& app) {
    Json out = Json::object();
    out["project"] = app.project_name;
    TAVRO_JSON_FIELDS(out, app, version, idf_ver, date, time);
    out["elf_sha256"] = hex_text(app.app_elf_sha256);
    return out;
}

// first_try and otadata are not written out. The boot fields are null when no slot holds an image;
// running_app is also null when the image has no readable description.
Json to_json(const DeviceCard& card) {
    Json out = Json::object();
    TAVRO_JSON_FIELDS(out, card, port, chip, revision, mac, flash_size, security);
    Json partitions = Json::array();
    for (const PartitionEntry& entry : card.partitions) {
        partitions.push_back({{"label", entry.label},
                              {"type", partition_type_name(entry.type)},
                              {"subtype", partition_subtype_name(entry.type, entry.subtype)},
                              {"offset", entry.offset},
                              {"size", entry.size}});
    }
    out["partitions"] = std::move(partitions);
    out["boot_slot"] = card.boot ? Json(card.boot->partition.label) : Json(nullptr);
    out["boot_offset"] = card.boot ? Json(card.boot->partition.offset) : Json(nullptr);
    out["boot_reason"] = card.boot ? Json(card.boot->reason) : Json(nullptr);
    out["running_app"] = card.boot && card.boot->app ? app_json(*card.boot->app) : Json(nullptr);
    return out;
}

}  // namespace tavro
