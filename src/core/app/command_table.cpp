/*
 * Checks a request's arguments against the command's declared list, so that a handler can read
 * them without testing types. Dispatch finds the command by exact name and refuses at the first
 * argument that is missing, mistyped, or holds a NUL where a file or port is named. Then it calls
 * the handler and turns whatever that throws into a failure. Arguments the command did not declare
 * are not refused.
 */
#include "core/app/command_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "core/app/app_texts.hpp"

namespace tavro {
namespace {

const char* type_name(ArgType type) {
    switch (type) {
        case ArgType::Text: return "a string";
        case ArgType::Path: return "a string";
        case ArgType::Port: return "a string";
        case ArgType::PortList: return "an array of strings";
        case ArgType::Bool: return "a boolean";
        case ArgType::Int64: return "a signed 64-bit integer";
        case ArgType::TextList: return "an array of strings";
    }
    return "?";
}

bool has_type(const Json& value, ArgType type) {
    switch (type) {
        case ArgType::Text:
        case ArgType::Path:
        case ArgType::Port: return value.is_string();
        case ArgType::Bool: return value.is_boolean();
        case ArgType::Int64:
            if (value.is_number_integer() && !value.is_number_unsigned()) return true;
            // The JSON parser stores non-negative integers as unsigned, so 5 is judged here while
            // -5 passed above. 9223372036854775808 is refused, being one more than an int64 can
            // hold.
            return value.is_number_unsigned() &&
                   value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
        case ArgType::TextList:
        case ArgType::PortList:
            return value.is_array() &&
                   std::all_of(value.begin(), value.end(), [](const Json& item) { return item.is_string(); });
    }
    return false;
}

// A string with a NUL, or an array holding one.
bool holds_nul(const Json& value) {
    if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
    // Anything that is neither a string nor an array, such as a number, holds none.
    return value.is_array() && std::any_of(value.begin(), value.end(), holds_nul);
}

}  // namespace

bool names_a_file_or_device(ArgType type) {
    return type == ArgType::Path || type == ArgType::Port || type == ArgType::PortList;
}

void CommandTable::add(Command command) {
    // Copied first: the command is moved into the map below, and the error text still needs the
    // name.
    auto name = command.name;
    if (!commands_.emplace(name, std::move(command)).second)
        throw std::logic_error("command registered twice: " + name);
}

Result<Json> CommandTable::dispatch(App& app, const std::string& name, const Json& args) const {
    auto found = commands_.find(name);
    if (found == commands_.end()) return fail(fmt::format(kUnknownCommand, name));
    const Command& command = found->second;

    // Null counts as no arguments. Static, so that the reference below binds without a copy.
    static const Json kNoArgs = Json::object();
    const Json& object = args.is_null() ? kNoArgs : args;
    if (!object.is_object()) return fail(fmt::format(kArgsNotObject, name));
    for (const ArgSpec& spec : command.args) {
        auto value = object.find(spec.key);
        // An optional argument given as null is present all the same, and fails the type check
        // below.
        if (value == object.end() && spec.optional) continue;
        if (value == object.end()) return fail(fmt::format(kMissingArgument, spec.key, name));
        if (!has_type(*value, spec.type))
            return fail(fmt::format(kWrongArgumentType, spec.key, name, type_name(spec.type)));
        if (names_a_file_or_device(spec.type) && holds_nul(*value))
            return fail(spec.type == ArgType::Path ? fmt::format(kPathWithNul, spec.key, name)
                                                   : fmt::format(kPortWithNul, spec.key, name));
    }

    try {
        return command.run(app, Args(object));
    } catch (const std::exception& error) {
        return fail(fmt::format(kInternalErrorBecause, name, error.what()));
    } catch (...) {
        return fail(fmt::format(kInternalError, name));
    }
}

}  // namespace tavro
