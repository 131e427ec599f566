#pragma once
// A JSON reader for documents that other programs write for us: exactly one
// value with blanks around it, no key given twice, and every problem reported
// with the line and column where it was found.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.hpp"
#include "core/common/result.hpp"

namespace tavro {

struct TextPosition {
    std::size_t line = 1;
    std::size_t column = 0;
};

// Where one value of a document ends. Each value names its parent's entry and its own key
// (escaped as in a JSON pointer) or index, rather than its whole pointer: a value deep inside
// long keys would otherwise repeat them all, and a hostile document could make that quadratic.
struct JsonValueEnd {
    std::size_t parent = 0;
    std::string token;
    TextPosition position;
};

struct JsonDocument {
    Json value;
    // Every value in document order, the root first.
    std::vector<JsonValueEnd> ends;

    // "line L, column C" of the end of the value at a JSON pointer ("" is the root,
    // "/firmware/0/size" a member of an array element); the document's start when unknown.
    std::string where(const std::string& pointer) const;
};

// Fails with the reader's description, e.g. "duplicate key \"id\" at line 3, column 9".
Result<JsonDocument> read_strict_json(std::string_view text);

// Typed access to the members of one object of a document; failures name the
// key, the expected type and the position.
class JsonObjectReader {
public:
    // Fails unless the value at `pointer` is an object.
    static Result<JsonObjectReader> at(const JsonDocument& document, std::string pointer);

    // Whether the object has the member at all (for optional ones).
    bool has(const std::string& key) const;
    Result<std::string> text(const std::string& key) const;
    Result<bool> boolean(const std::string& key) const;
    Result<std::uint64_t> unsigned64(const std::string& key) const;
    Result<std::uint32_t> unsigned32(const std::string& key) const;
    // Fails unless the member is an array; gives its length.
    Result<std::size_t> array(const std::string& key) const;

    const std::string& pointer() const { return pointer_; }
    static std::string member_pointer(const std::string& parent, const std::string& key);

private:
    JsonObjectReader(const JsonDocument& document, std::string pointer, const Json& object)
        : document_(&document), pointer_(std::move(pointer)), object_(&object) {}
    Result<const Json*> member(const std::string& key) const;
    std::string type_error(const std::string& key, const char* expected, const Json& found) const;

    const JsonDocument* document_;
    std::string pointer_;
    const Json* object_;
};

}  // namespace tavro
