/*
 * Builds the export in a private temporary workbook and hands its finished bytes to the chosen
 * path at the end. write_filter_export writes the roster rows to the first sheet, person_ids finds
 * which of them the store knows, and export_selected fetches the store's own workbook into a
 * second temporary file. libxlsxwriter can only write, so that file is read back with
 * xlsx::Workbook and copy_sheets writes its cells again into the open book. The book has to be
 * closed before its file is read, because libxlsxwriter puts the file together on closing.
 */
#include "client/pages/insurance/filter_export.hpp"

#include <xlsxwriter.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "client/dialogs.hpp"
#include "client/pages/insurance/yibao_check.hpp"
#include "client/shell/main_page.hpp"
#include "common/text.hpp"
#include "common/xlsx_reader.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_viewer.hpp"

namespace vamor::client {
namespace {

namespace yc = yibao_check;

// Excel's own limit; libxlsxwriter gives no worksheet for a longer name, which Book::sheet turns
// into an error.
constexpr std::size_t kMaxSheetName = 31;

// A file of the private temporary folder, removed when this goes.
class TempFile {
public:
    explicit TempFile(const std::string& stem) {
        // One counter serves every stem and is atomic because exports run on workers: two exports
        // at once get names ending in _1 and _2, for example, and never share a file.
        static std::atomic<unsigned> next{0};
        path_ = platform::private_temp_dir() / (stem + "_" + std::to_string(++next) + ".xlsx");
    }
    ~TempFile() {
        std::error_code ec;
        // The error_code form keeps the destructor from throwing, also when the file was never
        // written.
        std::filesystem::remove(path_, ec);
    }
    // A copy would remove the file while the other object still relied on it.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A workbook being written; closed (and so written) at most once.
class Book {
public:
    explicit Book(const std::filesystem::path& path) : book_(workbook_new(path.c_str())) {
        if (!book_) throw ClientError("无法创建工作簿：" + path.string());
    }
    ~Book() {
        // Reached with a book still open only when an exception cut the writing short; closing is
        // then what frees the library's memory, and its result no longer matters.
        if (book_) workbook_close(book_);
    }
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    lxw_worksheet* sheet(const std::string& name) {
        lxw_worksheet* ws = workbook_add_worksheet(book_, name.c_str());
        if (!ws) throw ClientError("无法添加工作表：" + name);
        return ws;
    }
    bool has_sheet(const std::string& name) const { return workbook_get_worksheet_by_name(book_, name.c_str()) != nullptr; }
    void close() {
        const lxw_error err = workbook_close(book_);
        // workbook_close frees the workbook even when it fails, so the pointer is cleared before
        // the throw; otherwise the destructor would close freed memory.
        book_ = nullptr;
        if (err != LXW_NO_ERROR) throw ClientError(std::string("写入工作簿失败：") + lxw_strerror(err));
    }

private:
    lxw_workbook* book_;
};

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ClientError("无法读取文件：" + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The store person id of each row that has a stored result, in row order. A row that had none at
// the roster load is looked up as the roster load does (one read of the store for all of them).
std::vector<std::int64_t> person_ids(const Api& api, const std::vector<yc::Roster::RowPtr>& rows) {
    // Filled at the first row that needs it, so a roster whose rows all carry an id costs no
    // request.
    std::optional<yc::StoredPersons> stored;
    std::vector<std::int64_t> ids;
    for (const auto& row : rows) {
        if (row->db_person_id) {
            ids.push_back(*row->db_person_id);
            continue;
        }
        // Without a number the row is left out, so the result can be shorter than `rows`.
        if (trim(row->id_card).empty()) continue;
        if (!stored) stored.emplace(yc::list_persons(api, {.q = {}, .resident_id = {}, .light = true}));
        const Json* person = stored->find(row->id, row->id_card);
        if (const auto id = person ? whole_value(person->value("id", Json())) : std::nullopt) ids.push_back(*id);
    }
    return ids;
}

// Copies every sheet of `source` into `book`, values only.
void copy_sheets(Book& book, const xlsx::Workbook& source) {
    for (std::size_t i = 0; i < source.sheet_names().size(); ++i) {
        std::string name = source.sheet_names()[i];
        // The list sheet is already in the book: a store sheet also called 筛选名单 would become
        // 筛选名单_收录. The cut comes after the suffix, so the suffix counts towards the limit.
        if (book.has_sheet(name)) name += "_收录";
        name = u8_truncate(name, kMaxSheetName);
        lxw_worksheet* ws = book.sheet(name);
        const xlsx::Sheet& sheet = source.sheet(i);
        for (std::size_t r = 0; r < sheet.rows.size(); ++r)
            for (const auto& cell : sheet.rows[r].cells) {
                const auto row = static_cast<lxw_row_t>(r);
                const auto col = static_cast<lxw_col_t>(cell.col);
                // Numbers stay numbers and other filled cells become text, so a long identifier
                // held as text keeps all its digits. Empty cells are skipped; the rest keep their
                // own row and column.
                if (cell.kind == xlsx::Cell::Kind::number) worksheet_write_number(ws, row, col, cell.number, nullptr);
                else if (cell.kind != xlsx::Cell::Kind::empty) worksheet_write_string(ws, row, col, xlsx::cell_text(cell).c_str(), nullptr);
            }
    }
}

}  // namespace

bool write_filter_export(const Api& api, const std::vector<yc::Roster::RowPtr>& rows, const std::filesystem::path& path) {
    try {
        // Declared before the book, so on an exception the book is closed first and its file
        // removed after that.
        const TempFile out("_yibao_filter_export_out");
        {
            Book book(out.path());
            lxw_worksheet* list = book.sheet("筛选名单");
            const auto& cols = MainPage::YIBAO_FILTER_COLS();
            for (std::size_t c = 0; c < cols.size(); ++c)
                worksheet_write_string(list, 0, static_cast<lxw_col_t>(c), cols[c].second.c_str(), nullptr);
            // Row 0 holds the headings, so roster row 0 goes to sheet row 1. Values are written as
            // strings, which keeps ID-card numbers from being rounded.
            for (std::size_t r = 0; r < rows.size(); ++r)
                for (std::size_t c = 0; c < cols.size(); ++c)
                    worksheet_write_string(list, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                           rows[r]->field(cols[c].first).c_str(), nullptr);
            const std::vector<std::int64_t> ids = person_ids(api, rows);
            // With no stored person the workbook is the list sheet alone and the service is not
            // asked for an export.
            if (!ids.empty()) {
                const TempFile store("_yibao_filter_export_tmp");
                std::vector<std::string> keys;
                for (const auto& pg : yc::PAGE_SPECS()) keys.emplace_back(pg.key);
                yc::export_selected(api, ids, keys, store.path());
                copy_sheets(book, xlsx::Workbook(read_all(store.path())));
            }
            // Closed here and not left to the destructor, so that a failed write is reported and
            // the file is complete before it is read.
            book.close();
        }
        // The chosen file appears whole or not at all.
        const std::string bytes = read_all(out.path());
        try {
            platform::write_file_atomic(path, bytes, 0600);
        } catch (const std::exception& e) {
            throw ClientError("无法写入文件：" + path.string() + "（" + e.what() + "）");
        }
        return true;
    } catch (const ClientError&) {
        throw;
    } catch (const std::exception& e) {
        // Other exceptions keep their message but take the one type the header promises.
        throw ClientError(e.what());
    }
}

}  // namespace vamor::client
