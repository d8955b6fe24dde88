/*
 * Has libxlsxwriter write a workbook to a temporary file, then opens that file and gives the
 * descriptor to the reply. TempFile owns the file name and WorkbookPtr the workbook until it is
 * closed, so an exception from the filler releases both. The order matters: fill, close, open, and
 * the unlink only as the function returns.
 */
#include "api/web/xlsx.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace vamor::web {
namespace {

// A workbook that was never closed is freed without being written.
struct WorkbookFree {
    void operator()(lxw_workbook* wb) const { lxw_workbook_free(wb); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

class TempFile {
public:
    TempFile() {
        path_ = (std::filesystem::temp_directory_path() / "vamor_XXXXXX.xlsx").string();
        // Replaces the X's in path_ with the chosen name; 5 is the length of the suffix ".xlsx",
        // which stays.
        const int fd = ::mkstemps(path_.data(), 5);
        if (fd < 0) throw std::runtime_error("cannot create a temporary file for the workbook");
        ::close(fd);
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

Reply xlsx_response(const WorkbookFiller& fill, std::string_view filename, const XlsxOptions& options) {
    TempFile tmp;
    lxw_workbook_options lxw_options{};
    lxw_options.constant_memory = options.constant_memory ? LXW_TRUE : LXW_FALSE;
    WorkbookPtr wb(workbook_new_opt(tmp.path().c_str(), &lxw_options));
    if (!wb) throw std::runtime_error("cannot create the workbook");
    fill(wb.get());
    // workbook_close frees the workbook even when it fails, so ownership is given up first; the
    // deleter would otherwise free it a second time.
    if (const lxw_error err = workbook_close(wb.release()); err != LXW_NO_ERROR)
        throw std::runtime_error(std::string("cannot write the workbook: ") + lxw_strerror(err));
    const int fd = ::open(tmp.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read the written workbook");
    return Reply::file_descriptor(fd, kXlsxContentType, filename);
}

}  // namespace vamor::web
