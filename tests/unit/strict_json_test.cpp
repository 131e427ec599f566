// The strict JSON reader under hostile documents: deep nesting, long keys repeated down a
// tree, many keys in one object. Each once cost work or memory that grew with the square of
// the document; the answers must stay exact.
#include "core/upgrade/strict_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavro {
namespace {

TEST(StrictJson, DeepNestingIsReadAndPlaced) {
    // 200000 levels: one pointer per level, each as long as the depth, would need 40 GB.
    constexpr std::size_t depth = 200000;
    const std::string text = std::string(depth, '[') + "7" + std::string(depth, ']');
    auto document = read_strict_json(text);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->where(""), "line 1, column 400001");
    EXPECT_EQ(document->where("/0/0"), "line 1, column 399999");
    EXPECT_EQ(document->where("/1"), "line 1, column 1") << "no such element";
}

TEST(StrictJson, ValuesUnderALongKeyKeepTheirPositions) {
    // 4000 elements under a 100000-byte key: each element's own pointer would repeat the key.
    const std::string key(100000, 'k');
    std::string text = "{\"" + key + "\":\n[";
    for (int i = 0; i < 4000; ++i) text += i ? ",1" : "1";
    text += "], \"a/b~\": {\"x\": true}}";
    auto document = read_strict_json(text);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->where("/" + key + "/0"), "line 2, column 2");
    EXPECT_EQ(document->where("/" + key + "/3999"), "line 2, column 8000");
    EXPECT_EQ(document->where("/a~1b~0/x"), "line 2, column 8021");
    EXPECT_EQ(document->value["a/b~"]["x"], true);
}

TEST(StrictJson, DuplicateKeysAreFoundAmongManyAndOnlyWithinOneObject) {
    std::string text = "{";
    for (int i = 0; i < 30000; ++i) text += "\"k" + std::to_string(i) + "\":{\"same\":" + std::to_string(i) + "},";
    auto accepted = read_strict_json(text + "\"last\":0}");
    ASSERT_TRUE(accepted) << accepted.error();
    EXPECT_EQ(accepted->value.size(), 30001u);
    EXPECT_EQ(accepted->value["k29999"]["same"], 29999);

    auto refused = read_strict_json(text + "\"k17\":0}");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "duplicate key \"k17\" at line 1, column " + std::to_string(text.size() + 5));
}

}  // namespace
}  // namespace tavro
