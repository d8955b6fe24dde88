#include "api/admin/backup_reading.hpp"

#include <array>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>

#include "api/admin/backup_file.hpp"
#include "api/admin/zip_handles.hpp"
#include "api/storage/sealed_container.hpp"
#include "platform/atomic_file.hpp"

namespace vamor::api {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void unreadable_archive(const std::string& reason) {
    throw HttpError(400, "无法打开备份包：" + reason);
}

// The archive in a backup file's content: the container opened with the password when the
// content begins with its magic or the file's name ends ".vbak".
std::string archive_bytes(std::string_view content, const std::string& filename, std::string_view password) {
    if (!content.starts_with(backup_crypto::MAGIC) && !ends_with_nocase(filename, ".vbak")) return std::string(content);
    try {
        return backup_crypto::decrypt_backup_bytes(content, password);
    } catch (const CryptoError& e) {
        throw HttpError(400, e.what());
    }
}

std::string archive_bytes(const fs::path& file, std::string_view password) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) throw HttpError(404, "备份不存在");
    std::string bytes = platform::read_file(file);
    if (!bytes.starts_with(backup_crypto::MAGIC) && !ends_with_nocase(file.filename().string(), ".vbak")) return bytes;
    return archive_bytes(std::string_view(bytes), file.filename().string(), password);
}

// A member of an archive read as a stream, inflated a buffer at a time; libzip checks the CRC when
// the member ends, and a failure ends the reading with the archive reader's reason.
class MemberBuf : public std::streambuf {
public:
    explicit MemberBuf(zip_file_t* file) : file_(file) {}

    // Reads the member to its end, where its CRC is checked.
    void drain() {
        while (underflow() != traits_type::eof()) {
        }
    }

protected:
    int_type underflow() override {
        const zip_int64_t n = zip_fread(file_, buf_.data(), buf_.size());
        if (n < 0) unreadable_archive(zip_file_strerror(file_));
        if (n == 0) return traits_type::eof();
        setg(buf_.data(), buf_.data(), buf_.data() + n);
        return traits_type::to_int_type(buf_[0]);
    }

private:
    zip_file_t* file_;
    std::array<char, 1 << 16> buf_{};
};

// Opens the backup's member in `bytes` (the largest .json member outside uploads/, the first on a
// tie) and hands `parse` a stream of its text.
template <class Parse>
Json parse_json_member(const std::string& bytes, Parse parse) {
    ZipErr err;
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err.e);
    if (!src) unreadable_archive(err.text());
    ZipArchive z(zip_open_from_source(src, ZIP_RDONLY, &err.e));
    if (!z) {
        zip_source_free(src);
        unreadable_archive(err.text());
    }
    std::optional<zip_uint64_t> best;
    zip_uint64_t best_size = 0;
    const zip_int64_t entries = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z.get(), static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        const std::string_view name = st.name;
        if (!ends_with_nocase(name, ".json") || name.starts_with("uploads/")) continue;
        const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        if (!best || size > best_size) best = static_cast<zip_uint64_t>(i), best_size = size;
    }
    if (!best) throw HttpError(400, "备份包内没有 JSON 数据");
    ZipMember file(zip_fopen_index(z.get(), *best, 0));
    if (!file) unreadable_archive(zip_strerror(z.get()));
    MemberBuf buf(file.get());
    std::istream in(&buf);
    Json doc;
    try {
        doc = parse(in);
    } catch (const Json::parse_error&) {
        buf.drain();  // a damaged archive is named as such, not as text that is no JSON
        throw;
    }
    const auto tables = doc.is_object() ? doc.find("tables") : doc.end();
    if (!doc.is_object() || tables == doc.end() || !tables->is_object() || tables->empty())
        throw HttpError(400, "备份格式无效：缺少 tables");
    return doc;
}

using DomBuilder = nlohmann::detail::json_sax_dom_parser<Json>;

// Builds the document as it is parsed, except for the values of the top-level `tables` object:
// each of those is skipped as it streams past and stands as null, so that no row is ever kept.
class OutlineBuilder {
public:
    explicit OutlineBuilder(Json& out) : dom_(out) {}

    bool null() { return scalar([&] { return dom_.null(); }); }
    bool boolean(bool v) { return scalar([&] { return dom_.boolean(v); }); }
    bool number_integer(Json::number_integer_t v) { return scalar([&] { return dom_.number_integer(v); }); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar([&] { return dom_.number_unsigned(v); }); }
    bool number_float(Json::number_float_t v, const std::string& s) { return scalar([&] { return dom_.number_float(v, s); }); }
    bool string(std::string& v) { return scalar([&] { return dom_.string(v); }); }
    bool binary(Json::binary_t& v) { return scalar([&] { return dom_.binary(v); }); }

    bool start_object(std::size_t n) {
        if (open_container()) return true;
        if (depth_ == 2 && top_key_ == "tables") tables_open_ = true;
        return dom_.start_object(n);
    }
    bool start_array(std::size_t n) { return open_container() || dom_.start_array(n); }
    bool end_object() { return close_container() || dom_.end_object(); }
    bool end_array() { return close_container() || dom_.end_array(); }

    bool key(std::string& k) {
        if (skipped_ > 0) return true;
        if (depth_ == 1) top_key_ = k;
        return dom_.key(k);
    }

    template <class Exception>
    bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
        return dom_.parse_error(at, token, e);
    }

private:
    // True where a value is the entry of one table.
    bool at_table_entry() const { return tables_open_ && depth_ == 2; }

    template <class Forward>
    bool scalar(Forward forward) {
        if (skipped_ > 0) return true;
        if (at_table_entry()) return dom_.null();
        return forward();
    }

    // True when the container is skipped (it is a table's entry or lies inside one).
    bool open_container() {
        const bool skip = skipped_ > 0 || at_table_entry();
        if (skip && skipped_ == 0) dom_.null();
        ++depth_;
        if (skip) ++skipped_;
        return skip;
    }

    bool close_container() {
        --depth_;
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        if (depth_ == 1) tables_open_ = false;
        return false;
    }

    DomBuilder dom_;
    int depth_ = 0;        // containers open around the next event
    int skipped_ = 0;      // of those, the ones inside a table's entry
    bool tables_open_ = false;
    std::string top_key_;  // the last key of the top-level object
};

}  // namespace

Json read_backup_document(const fs::path& file, std::string_view password) {
    const std::string bytes = archive_bytes(file, password);
    return parse_json_member(bytes, [](std::istream& in) { return Json::parse(in); });
}

namespace {

Json outline_of(const std::string& archive) {
    return parse_json_member(archive, [](std::istream& in) {
        Json out;
        OutlineBuilder builder(out);
        Json::sax_parse(in, &builder);
        return out;
    });
}

}  // namespace

Json read_backup_outline(const fs::path& file, std::string_view password) {
    return outline_of(archive_bytes(file, password));
}

Json read_backup_outline(std::string_view content, const std::string& filename, std::string_view password) {
    return outline_of(archive_bytes(content, filename, password));
}

}  // namespace vamor::api
