// What a route handler answers: JSON (the common case, implicitly from a Json value), bytes, or a
// file streamed from disk, with an optional download name.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"

namespace httplib {
struct Response;
}

namespace vamor::web {

// JSON text as the service sends it: UTF-8 kept as is, invalid bytes replaced (never throws).
std::string dump_json(const Json& value);

// `attachment; filename="<ascii fallback>"; filename*=UTF-8''<percent-encoded>` (RFC 6266/5987).
// The fallback replaces every non-ASCII code point, control character, quote and backslash by '_'.
std::string content_disposition(std::string_view filename);

// An open file descriptor, closed with its last owner.
class OpenFile;

class Reply {
public:
    Reply(Json body, int status = 200);  // NOLINT: handlers return Json directly

    static Reply bytes(std::string data, std::string content_type, std::string_view download_name = {});
    // Streams `path` from disk. Throws std::runtime_error when it cannot be opened.
    static Reply file(const std::filesystem::path& path, std::string content_type,
                      std::string_view download_name = {});
    // Streams an already open file (used for files that were unlinked after opening).
    static Reply file_descriptor(int fd, std::string content_type, std::string_view download_name = {});

    Reply& set_status(int status) {
        status_ = status;
        return *this;
    }
    Reply& set_header(std::string name, std::string value);
    // For content that came from a user (uploaded files): the browser may neither guess another
    // type for it nor run it as a page of the service (an HTML or SVG upload with a script).
    Reply& sandboxed();
    int status() const { return status_; }

    // Moves the answer into the HTTP response.
    void write_to(httplib::Response& res) &&;

private:
    Reply() = default;
    int status_ = 200;
    std::string content_type_;
    std::string body_;
    std::shared_ptr<OpenFile> file_;
    std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace vamor::web
