/*
 * Turns a check's outcome into its fixed word, with "absent" as the fallback for other values.
 */
#include "core/firmware/check_status.hpp"

namespace tavro {

const char* check_status_name(CheckStatus status) {
    switch (status) {
        case CheckStatus::Valid: return "valid";
        case CheckStatus::Invalid: return "invalid";
        case CheckStatus::Absent: break;
    }
    return "absent";
}

}  // namespace tavro
