#pragma once
// A record's JSON from the list of its fields: each field becomes the key of its own name, in the
// order listed (Json keeps the order keys come in, and the page compares answers byte for byte).
// A key that is renamed, computed or left out is written by hand around the lists.
#include "core/common/json.hpp"

// `out["field"] = record.field;` for each field named, in that order. nlohmann's own
// NLOHMANN_DEFINE_TYPE_* macros walk their field lists with NLOHMANN_JSON_PASTE too; those write
// only the unordered nlohmann::json before 3.11.3.
#define TAVRO_JSON_FIELD(field) tavro_json_out[#field] = tavro_json_record.field;
#define TAVRO_JSON_FIELDS(out, record, ...)                                      \
    do {                                                                         \
        ::tavro::Json& tavro_json_out = (out);                                   \
        const auto& tavro_json_record = (record);                                \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(TAVRO_JSON_FIELD, __VA_ARGS__)) \
    } while (false)

// A plain record's JSON, declared beside the record, in its namespace: the hook through which
// nlohmann makes a Json of it wherever one is asked for (a field of another record, an element of
// a list), and `Json to_json(const Type&)`.
#define TAVRO_JSON_RECORD(Type, ...)                              \
    inline void to_json(::tavro::Json& out, const Type& record) { \
        out = ::tavro::Json::object();                            \
        TAVRO_JSON_FIELDS(out, record, __VA_ARGS__);              \
    }                                                             \
    inline ::tavro::Json to_json(const Type& record) {            \
        ::tavro::Json out;                                        \
        to_json(out, record);                                     \
        return out;                                               \
    }
