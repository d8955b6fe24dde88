/*
 * Builds the error objects of a 422 answer; the throwing helper wraps its one object in an array,
 * so `detail` has one shape throughout.
 */
#include "api/web/http_error.hpp"

namespace vamor::web {

Json field_error(const Json& loc, std::string_view msg, std::string_view type, const Json* input) {
    Json e = Json::object();
    e["loc"] = loc;
    e["msg"] = std::string(msg);
    e["type"] = std::string(type);
    if (input) e["input"] = *input;
    return e;
}

void throw_field_error(const Json& loc, std::string_view msg, std::string_view type) {
    throw HttpError(422, Json::array({field_error(loc, msg, type)}));
}

}  // namespace vamor::web
