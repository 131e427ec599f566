// Records declared by their field lists: keys in the listed order whatever the struct's order,
// nested records and lists through the same declarations, an absent optional as null.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json_record.hpp"

namespace tavro {
namespace {

struct Part {
    std::string name;
    std::uint32_t size = 0;
};
TAVRO_JSON_RECORD(Part, size, name)

struct Whole {
    bool ok = false;
    std::optional<std::string> note;
    std::optional<std::uint64_t> total;
    std::vector<Part> parts;
    Part main;
};
TAVRO_JSON_RECORD(Whole, parts, ok, main, note, total)

TEST(JsonRecord, KeysInListedOrderNestedRecordsListsAndOptionals) {
    const Whole empty;
    EXPECT_EQ(to_json(empty).dump(),
              R"({"parts":[],"ok":false,"main":{"size":0,"name":""},"note":null,"total":null})");
    const Whole full{true, "n", 7, {{"a", 1}, {"b", 2}}, {"m", 3}};
    EXPECT_EQ(to_json(full).dump(),
              R"({"parts":[{"size":1,"name":"a"},{"size":2,"name":"b"}],"ok":true,"main":{"size":3,"name":"m"},)"
              R"("note":"n","total":7})");
    // A record, or a list of records, converts the same wherever a Json is made of it.
    EXPECT_EQ(to_json(full.main), to_json(full)["main"]);
    EXPECT_EQ(Json(full.parts), to_json(full)["parts"]);
}

}  // namespace
}  // namespace tavro
