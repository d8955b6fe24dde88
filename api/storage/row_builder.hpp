// Rows of a statement's result as both backends build them.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "api/storage/db.hpp"

namespace vamor::db {

// Puts a statement's values into row objects. A row object is a vector searched by key: with
// distinct labels (nearly always) each value is appended in place, with room for the few keys
// that routes derive afterwards (a regrowth copies every field: the keys are const, so nothing
// can be moved); repeated labels keep the keyed store, a later column replacing the value of an
// earlier one.
class RowBuilder {
public:
    explicit RowBuilder(const std::vector<std::string>& columns)
        : columns_(columns), distinct_(std::set<std::string>(columns.begin(), columns.end()).size() == columns.size()) {}

    Row start() const {
        Row row = Json::object();
        if (distinct_) row.get_ref<Json::object_t&>().reserve(columns_.size() + 8);
        return row;
    }
    void put(Row& row, std::size_t column, Json value) const {
        if (distinct_) row.get_ref<Json::object_t&>().emplace_back(columns_[column], std::move(value));
        else row[columns_[column]] = std::move(value);
    }

private:
    const std::vector<std::string>& columns_;
    bool distinct_;
};

}  // namespace vamor::db
