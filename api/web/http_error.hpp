// The one way a handler refuses a request: an HTTP status with a Chinese `detail` (text, or a list
// of field errors for 422). The web layer turns it into {"detail": …}.
#pragma once

#include <string>
#include <utility>

#include "common/json.hpp"

namespace vamor::web {

class HttpError : public std::exception {
public:
    HttpError(int status, const char* detail) : status_(status), detail_(detail) {}
    HttpError(int status, std::string detail) : status_(status), detail_(std::move(detail)) {}
    HttpError(int status, Json detail) : status_(status), detail_(std::move(detail)) {}

    int status() const noexcept { return status_; }
    const Json& detail() const noexcept { return detail_; }
    const char* what() const noexcept override { return "HttpError"; }

private:
    int status_;
    Json detail_;
};

// One field error of a 422 answer: {"loc": [where, field], "msg": msg, "type": type}, and
// "input": the refused value when one is given.
Json field_error(const Json& loc, std::string_view msg, std::string_view type, const Json* input = nullptr);

// 422 carrying one field error.
[[noreturn]] void throw_field_error(const Json& loc, std::string_view msg, std::string_view type);

}  // namespace vamor::web
