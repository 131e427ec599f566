#include "core/upgrade/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <unordered_set>
#include <vector>

#include "core/upgrade/upgrade_texts.hpp"

namespace tavro {
namespace {

// Walks the text for the JSON reader and remembers how far it has read, so
// events can be placed at a line and column.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    const char** furthest = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        if (at > *furthest) *furthest = at;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
    bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

std::string escape_pointer_token(const std::string& key) {
    std::string out;
    for (char c : key) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

const char* type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::string: return "a string";
        case Json::value_t::number_unsigned: return "an unsigned integer";
        case Json::value_t::number_integer: return "a negative integer";
        case Json::value_t::number_float: return "a fractional number";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        default: return "another type";
    }
}

std::string format_position(TextPosition position) {
    return fmt::format(kJsonPosition, position.line, position.column);
}

class DocumentBuilder {
public:
    DocumentBuilder(std::string_view text, const char** furthest, JsonDocument& document)
        : text_(text), furthest_(furthest), document_(document) {}

    std::string error;

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return add(Json(value), true); }
    bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value), true); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value), true); }
    bool string(Json::string_t& value) { return add(Json(std::move(value))); }
    bool binary(Json::binary_t&) { return add(Json(nullptr)); }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& key) {
        Frame& top = stack_.back();
        // A set per object: the object's own lookup is a linear search, which many keys make quadratic.
        if (!top.keys.insert(key).second) {
            error = fmt::format(kJsonDuplicateKey, key, format_position(position()));
            return false;
        }
        top.key = std::move(key);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& problem) {
        std::string text = problem.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag; the rest is the description.
        if (auto end = text.find("] "); !text.empty() && text[0] == '[' && end != std::string::npos)
            text.erase(0, end + 2);
        error = text;
        return false;
    }

private:
    struct Frame {
        Json* value;
        std::size_t entry;  // in document_.ends
        std::string key;
        std::unordered_set<std::string> keys;
        std::size_t next_index = 0;
    };

    // A number is only known to end when the reader has seen the character after
    // it; that character is not part of the number's position. The reader only moves
    // forward, so the lines are counted from where the last position left off.
    TextPosition position(bool number = false) {
        std::size_t offset = static_cast<std::size_t>(*furthest_ - text_.data());
        if (number && offset > 0 &&
            std::string_view("0123456789+-.eE").find(text_[offset - 1]) == std::string_view::npos)
            --offset;
        const std::size_t until = std::min(offset, text_.size());
        if (until < scanned_) {
            scanned_ = 0;
            line_ = 1;
            line_start_ = 0;
        }
        for (; scanned_ < until; ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        return TextPosition{line_, offset - line_start_};
    }

    // Places a new value in its parent (or as the root); gives it and its entry in ends.
    std::pair<Json*, std::size_t> place(Json value) {
        const std::size_t entry = document_.ends.size();
        if (stack_.empty()) {
            document_.value = std::move(value);
            document_.ends.push_back(JsonValueEnd{0, {}, {}});
            return {&document_.value, entry};
        }
        Frame& top = stack_.back();
        if (top.value->is_object()) {
            // The key is known to be new: appended without the object's own search.
            auto& members = static_cast<Json::object_t::Container&>(top.value->get_ref<Json::object_t&>());
            document_.ends.push_back(JsonValueEnd{top.entry, escape_pointer_token(top.key), {}});
            members.emplace_back(std::move(top.key), std::move(value));
            return {&members.back().second, entry};
        }
        document_.ends.push_back(JsonValueEnd{top.entry, std::to_string(top.next_index++), {}});
        top.value->push_back(std::move(value));
        return {&top.value->back(), entry};
    }

    bool add(Json value, bool number = false) {
        auto placed = place(std::move(value));
        document_.ends[placed.second].position = position(number);
        return true;
    }

    bool open(Json container) {
        auto placed = place(std::move(container));
        stack_.push_back(Frame{placed.first, placed.second, {}, {}, 0});
        return true;
    }

    bool close() {
        document_.ends[stack_.back().entry].position = position();
        stack_.pop_back();
        return true;
    }

    std::string_view text_;
    const char** furthest_;
    JsonDocument& document_;
    std::vector<Frame> stack_;
    std::size_t scanned_ = 0, line_ = 1, line_start_ = 0;
};

}  // namespace

std::string JsonDocument::where(const std::string& pointer) const {
    // Children follow their parent in ends, so each step searches forward from the parent.
    const TextPosition unknown{1, 1};
    if (ends.empty()) return format_position(unknown);
    std::size_t at = 0;
    std::string_view rest = pointer;
    while (!rest.empty()) {
        if (rest.front() != '/') return format_position(unknown);
        rest.remove_prefix(1);
        const std::string_view token = rest.substr(0, rest.find('/'));
        rest.remove_prefix(token.size());
        std::size_t child = at + 1;
        while (child < ends.size() && !(ends[child].parent == at && ends[child].token == token)) ++child;
        if (child == ends.size()) return format_position(unknown);
        at = child;
    }
    return format_position(ends[at].position);
}

Result<JsonDocument> read_strict_json(std::string_view text) {
    JsonDocument document;
    const char* furthest = text.data();
    DocumentBuilder builder(text, &furthest, document);
    CountingIterator first{text.data(), &furthest};
    CountingIterator last{text.data() + text.size(), &furthest};
    // strict: only blanks may follow the value.
    bool ok = Json::sax_parse(first, last, &builder, Json::input_format_t::json, true);
    if (!ok) return fail(builder.error.empty() ? std::string(kJsonUnreadable) : builder.error);
    return document;
}

std::string JsonObjectReader::member_pointer(const std::string& parent, const std::string& key) {
    return parent + "/" + escape_pointer_token(key);
}

Result<JsonObjectReader> JsonObjectReader::at(const JsonDocument& document, std::string pointer) {
    const Json* value = &document.value;
    if (!pointer.empty()) {
        try {
            value = &document.value.at(Json::json_pointer(pointer));
        } catch (const std::exception&) {
            return fail(fmt::format(kJsonMissingValue, pointer));
        }
    }
    if (!value->is_object())
        return fail(fmt::format(kJsonNotAnObject, document.where(pointer), type_name(*value)));
    return JsonObjectReader(document, std::move(pointer), *value);
}

Result<const Json*> JsonObjectReader::member(const std::string& key) const {
    auto found = object_->find(key);
    if (found == object_->end()) return fail(fmt::format(kJsonMissingKey, key, document_->where(pointer_)));
    return &*found;
}

std::string JsonObjectReader::type_error(const std::string& key, const char* expected, const Json& found) const {
    return fmt::format(kJsonWrongType, key, document_->where(member_pointer(pointer_, key)), expected,
                       type_name(found));
}

Result<std::string> JsonObjectReader::text(const std::string& key) const {
    TAVRO_TRY(auto value, member(key));
    if (!value->is_string()) return fail(type_error(key, "a string", *value));
    return value->get<std::string>();
}

Result<bool> JsonObjectReader::boolean(const std::string& key) const {
    TAVRO_TRY(auto value, member(key));
    if (!value->is_boolean()) return fail(type_error(key, "a boolean", *value));
    return value->get<bool>();
}

Result<std::uint64_t> JsonObjectReader::unsigned64(const std::string& key) const {
    TAVRO_TRY(auto value, member(key));
    // A negative number is number_integer and anything fractional or too large a float.
    if (!value->is_number_unsigned()) return fail(type_error(key, "an unsigned 64-bit integer", *value));
    return value->get<std::uint64_t>();
}

Result<std::uint32_t> JsonObjectReader::unsigned32(const std::string& key) const {
    TAVRO_TRY(auto value, member(key));
    if (!value->is_number_unsigned()) return fail(type_error(key, "an unsigned 32-bit integer", *value));
    auto number = value->get<std::uint64_t>();
    if (number > std::numeric_limits<std::uint32_t>::max())
        return fail(fmt::format(kJsonOutOfRange, key, document_->where(member_pointer(pointer_, key)), number));
    return static_cast<std::uint32_t>(number);
}

bool JsonObjectReader::has(const std::string& key) const { return object_->contains(key); }

Result<std::size_t> JsonObjectReader::array(const std::string& key) const {
    TAVRO_TRY(auto value, member(key));
    if (!value->is_array()) return fail(type_error(key, "an array", *value));
    return value->size();
}

}  // namespace tavro
