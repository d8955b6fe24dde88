// libzip's handles as owned values: an error record, a source, an archive and a member being read.
#pragma once

#include <memory>
#include <string>

#include <zip.h>

namespace vamor::api {

struct ZipErr {
    zip_error_t e;
    ZipErr() { zip_error_init(&e); }
    ~ZipErr() { zip_error_fini(&e); }
    ZipErr(const ZipErr&) = delete;
    ZipErr& operator=(const ZipErr&) = delete;
    std::string text() { return zip_error_strerror(&e); }
};

struct SourceFree {
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};
struct ZipDiscard {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

using ZipSource = std::unique_ptr<zip_source_t, SourceFree>;
using ZipArchive = std::unique_ptr<zip_t, ZipDiscard>;
using ZipMember = std::unique_ptr<zip_file_t, ZipFileClose>;

}  // namespace vamor::api
