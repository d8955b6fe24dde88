// The documents page (文书), 照片收集 and 证件归档 on a generated village, with the data service in
// this process on loopback over a SQLite file (bench/bench_docs_pages.sh makes the register). The
// program first stores through the service 300 documents (certificates from every built-in template
// and composed texts, drafts and issued), 200 meeting photos and 2,000 certificate attachments of
// residents and households. A recording xdg-open stands first on PATH: each start appends the time
// it began (ns since the epoch), its argument count and its first argument to OUT_DIR/viewer.log.
// Figures, each with the longest single Tk event on the way:
//   - 文书 from the click to its issue form; 上传印章 of a 5 MB seal image to "印章已上传";
//   - 已开文书, 照片收集 and 证件归档 from the click to their first rows and to all rows, with the row
//     counts seen on the way (long lists go in steps of 60), and their 查询 with a search text;
//   - the resident picker: opened to its first rows, a full name and a surname searched among
//     50,000 residents to the rows listed, 选中并回填;
//   - 开具并打印 from the issue form (saved, printed, list shown) and 存草稿 from the compose form;
//   - 模板管理 to its table, 新建模板 saved, 预览样式 to the viewer; 查看 and 下载 of a photo and of a
//     certificate;
//   - 打印 of a document carrying the 5 MB seal to the viewer's start, the Tk thread's share of it,
//     the longest text the desktop handed to Tcl meanwhile (the page and its seal never go through
//     Tcl), and the resident memory over 20 prints.
//
//   xvfb-run -a -s "-screen 0 1366x768x24" bench_docs_pages PATH.db OUT_DIR [runs]
#include <tcl.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/desktop_bench.hpp"
#include "client/http_client.hpp"
#include "client/pages/assistant_tools/docs_rules.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/styles.hpp"
#include "common/text.hpp"
#include "platform/heap.hpp"

// The desktop hands every text to Tcl through these two (linked with --wrap): the longest since the
// last look is kept.
namespace {
// Shared by both Tcl wrappers below; the print section sets it to 0 before a click and reads it
// afterwards. It is atomic so that a Tcl call on another thread cannot lose an update.
std::atomic<std::size_t> longest_tcl_text{0};
void note_tcl_text(std::size_t n) {
    std::size_t seen = longest_tcl_text.load();
    // Keeps a running maximum without a lock. A failed exchange reloads seen with the value now
    // stored, so the loop compares again and stops once a value at least as large is there: with
    // 500 stored, a note of 300 changes nothing and a note of 900 replaces it.
    while (n > seen && !longest_tcl_text.compare_exchange_weak(seen, n)) {
    }
}
}  // namespace
extern "C" {
// With the linker's --wrap, calls to Tcl_NewStringObj land in __wrap_Tcl_NewStringObj, and the
// __real_ name reaches Tcl's own function. The names must stay unmangled, hence extern "C", or the
// linker would not match them.
Tcl_Obj* __real_Tcl_NewStringObj(const char* bytes, int length);
Tcl_Obj* __real_Tcl_NewByteArrayObj(const unsigned char* bytes, int length);
Tcl_Obj* __wrap_Tcl_NewStringObj(const char* bytes, int length) {
    // In Tcl a negative length means the text runs to its terminating NUL, so the size has to be
    // measured here; a null pointer counts as 0.
    note_tcl_text(length < 0 ? (bytes ? std::strlen(bytes) : 0) : static_cast<std::size_t>(length));
    return __real_Tcl_NewStringObj(bytes, length);
}
Tcl_Obj* __wrap_Tcl_NewByteArrayObj(const unsigned char* bytes, int length) {
    note_tcl_text(length < 0 ? 0 : static_cast<std::size_t>(length));
    return __real_Tcl_NewByteArrayObj(bytes, length);
}
}

namespace {

using namespace vamor;
namespace fs = std::filesystem;
using bench::Clock;
using bench::ms;
using bench::Run;
using bench::run_until;
using bench::Timed;

// kPrints counts the prints after the first one: the print loop makes 21 in all, and the first
// gives the memory baseline.
constexpr int kDocs = 300, kPhotos = 200, kAttachments = 2000, kPrints = 20;
// The first three goals are in milliseconds, the last in megabytes of growth in resident memory.
constexpr double kListGoal = 300, kPrintGoal = 1000, kEventGoal = 50, kMemoryGoalMb = 10;

// ---- Data -----------------------------------------------------------------------------------------

void put_u32(std::string& out, std::uint32_t v) {
    // Most significant byte first, as PNG wants its integers: 1290 is 0x0000050A and goes out as
    // 00 00 05 0A.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
// A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
// checksum covers type and data together, which is why the two are joined in body first. The
// closing IEND chunk has empty data: length 0 and a checksum over its four letters.
void png_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}
// A PNG of `side` × `side` RGB noise (noise does not compress: 1,290 px make a file of about 5 MB).
std::string noise_png(std::uint32_t side) {
    std::string raw;
    // One byte per row for the PNG filter plus three per pixel: for side 1290 that is 1290 × 3871
    // = 4,993,590 bytes, reserved at once so the string does not regrow.
    raw.reserve(static_cast<std::size_t>(side) * (side * 3 + 1));
    // A fixed, nonzero start makes each run produce the same image. The xorshift steps below would
    // stay at zero for ever if they began there.
    std::uint32_t x = 2463534242u;
    for (std::uint32_t row = 0; row < side; ++row) {
        // Each PNG row begins with its filter type; 0 means the bytes that follow are stored as
        // they are.
        raw.push_back('\0');
        for (std::uint32_t i = 0; i < side * 3; ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            raw.push_back(static_cast<char>(x & 0xff));
        }
    }
    // compressBound gives the largest size the packed data can take, so the buffer cannot be too
    // small. compress2 then overwrites packed_size with the size really used, and the resize below
    // cuts the unused tail, which must not get into the IDAT chunk.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(packed_size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 1);
    packed.resize(packed_size);
    std::string header;
    put_u32(header, side);
    put_u32(header, side);
    // The length is given because the literal contains zero bytes; without it the string would end
    // at the first of them and the header would be short.
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    png_chunk(png, "IHDR", header);
    png_chunk(png, "IDAT", packed);
    png_chunk(png, "IEND", "");
    return png;
}

fs::path write_file(const fs::path& file, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file, so the caller can read or upload it as soon as the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

// 300 documents: certificates from each built-in template filled from a resident (three in four)
// and composed texts; every eighth a draft; all with the seal.
void store_documents(const Json& residents) {
    const Json templates = client::api().get("/api/portal/docs/templates").value("items", Json::array());
    // The residents are reused in turn when there are fewer than documents; the list must not be
    // empty, as the remainder is taken by its size.
    for (int i = 0; i < kDocs; ++i) {
        const Json& r = residents[static_cast<std::size_t>(i) % residents.size()];
        // Drafts are numbers 7, 15, 23 and so on. Each of these also has remainder 3 when divided
        // by 4, so the 37 drafts are all composed texts and the certificates are all issued.
        const client::assistant::SaveTarget to{.draft = i % 8 == 7, .use_seal = true, .resident_id = r.value("id", Json(0)).get<std::int64_t>(), .edit_id = 0};
        char date[16];
        // The day stops at 28 so that it exists in each month. Number 40 gives month 40 % 12 + 1 =
        // 5 and day 40 % 28 + 1 = 13, that is 2026-05-13.
        std::snprintf(date, sizeof date, "2026-%02d-%02d", i % 12 + 1, i % 28 + 1);
        if (i % 4 == 3) {
            const std::string name = r.value("name", std::string());
            client::api().post("/api/portal/docs",
                               client::assistant::compose_body("关于" + name + "的情况说明 " + std::to_string(i), name,
                                                               r.value("id_card", std::string()),
                                                               "经村委会核实，" + name + "同志情况属实。\n特此说明。\n" + std::string(200, 'x'),
                                                               date, to));
            continue;
        }
        // Only numbers whose remainder by 4 is 0, 1 or 2 come here, 225 of the 300; they go round
        // the templates the service listed.
        const Json& tpl = templates[static_cast<std::size_t>(i) % templates.size()];
        const auto map = client::assistant::resident_field_map(r);
        client::Texts fields;
        for (const Json& field : tpl.value("fields", Json::array())) {
            // Fields the resident's record can fill take their value from it; the others, such as
            // a purpose, get a numbered filler so that no field is sent empty.
            std::string value = client::assistant::resident_value_for(map, field);
            if (value.empty()) value = "办理相关事务 " + std::to_string(i);
            fields[field.value("key", std::string())] = value;
        }
        client::api().post("/api/portal/docs/issue", client::assistant::issue_body(tpl.value("key", std::string()), fields, date, to));
    }
}

// 200 meeting photos over the four meeting types, both slots and twelve months.
void store_photos(const fs::path& dir) {
    static const char* types[] = {"村委会会议", "党员会议", "群众代表会议"};
    // The explicit length 11 keeps the zero bytes of the header. The rest is filler of 40 KB, so
    // the file has the size and the opening of a photo but no picture to decode; the same bytes
    // serve for each upload.
    const std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11) + std::string(40 * 1024, 'j') + "\xff\xd9";
    for (int i = 0; i < kPhotos; ++i) {
        char month[8];
        std::snprintf(month, sizeof month, "2026-%02d", i % 12 + 1);
        // The number in the name gives each upload its own file name. The file is deleted again
        // right after its upload, so the photos do not pile up in OUT_DIR.
        const fs::path file = write_file(dir / ("会议照片_" + std::to_string(i) + ".jpg"), jpeg);
        client::api().post_multipart("/api/photo-collections",
                                     {{"category", "meeting"},
                                      {"meeting_type", types[i % 3]},
                                      {"slot", i % 5 ? "photo" : "signin"},
                                      {"year_month", month},
                                      {"remark", "第" + std::to_string(i) + "次"}},
                                     file);
        fs::remove(file);
    }
}

// 2,000 certificate images: four in five of residents, the rest of households, over six categories.
void store_attachments(const fs::path& dir, const Json& residents) {
    static const char* categories[] = {"身份证", "户口本", "残疾证", "低保证", "一卡通", "其他证件"};
    // The 8-byte PNG signature followed by 20 KB of filler: enough to look like a PNG by its first
    // bytes. One file on disk is uploaded for all the attachments.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(20 * 1024, 'p');
    const fs::path file = write_file(dir / "证件.png", png);
    for (int i = 0; i < kAttachments; ++i) {
        const Json& r = residents[static_cast<std::size_t>(i) % residents.size()];
        // Numbers 4, 9, 14 and so on go to the resident's household: 400 of the 2,000. With 500
        // residents loaded the same resident returns every 500 numbers, and as 500 divides by 5 it
        // gets the same kind of owner each time.
        const bool household = i % 5 == 4;
        const Json id = household ? r.value("household_id", Json(0)) : r.value("id", Json(0));
        // Multipart fields are text, so the numeric id is dumped to its digits: 17 becomes "17".
        client::api().post_multipart("/api/attachments",
                                     {{"entity_type", household ? "household" : "resident"},
                                      {"entity_id", id.dump()},
                                      {"category", categories[i % 6]},
                                      {"remark", ""}},
                                     file);
    }
}

// ---- Widgets --------------------------------------------------------------------------------------

// Every button (classic or themed) showing `text` below `under`, in the order they were made.
std::vector<std::string> buttons_with(client::tk::Runtime& rt, const std::string& under, const std::string& text) {
    std::vector<std::string> out;
    // All matching classic buttons come before the themed ones. Callers pick by position with
    // at(0) or at(1), so the order of the two classes matters to them.
    for (const char* cls : {"Button", "TButton"})
        for (const auto& w : bench::all_of_class(rt, under, cls))
            if (rt.call({w, "cget", "-text"}).text() == text) out.push_back(w);
    return out;
}
// The entry below `under` showing `text` (an empty entry shows its placeholder).
std::string entry_showing(client::tk::Runtime& rt, const std::string& under, const std::string& text) {
    // This works only while the entry still shows that text. After something has been typed into
    // it the search finds nothing and gives an empty path, so callers look the entry up once and
    // keep its path.
    for (const auto& w : bench::all_of_class(rt, under, "TEntry"))
        if (rt.call({w, "get"}).text() == text) return w;
    return {};
}
void type_into(client::tk::Runtime& rt, const std::string& entry, const std::string& text) {
    rt.call({"event", "generate", entry, "<FocusIn>"});  // the placeholder goes
    // The text goes in through the widget's own commands, not as key presses, so anything bound to
    // keys does not run.
    rt.call({entry, "delete", 0, "end"});
    rt.call({entry, "insert", 0, text});
}
std::string segment(client::tk::Runtime& rt, const std::string& under, const std::string& label) {
    return bench::find_by_text(rt, under, "TRadiobutton", label);
}
// The entry of the issue form in the row captioned `caption`.
std::string form_entry(client::tk::Runtime& rt, const std::string& under, const std::string& caption) {
    // The caption and its field share a grid row, so the caption's row leads to the field. An
    // empty string comes back when the caption is missing or nothing stands beside it.
    const std::string label = bench::find_by_text(rt, under, "Label", caption);
    if (label.empty()) return {};
    const std::string area = rt.call({"winfo", "parent", label}).text();
    const auto info = rt.call({"grid", "info", label}).elements();
    std::string row;
    // Tk's grid info answers with a flat list of option and value in turn, such as -column 0 -row
    // 3, hence the steps of two and the bound that keeps i + 1 inside the list.
    for (std::size_t i = 0; i + 1 < info.size(); i += 2)
        if (info[i].text() == "-row") row = info[i + 1].text();
    // The widget in column 1 may be a frame around the entry, so the entry is searched for beneath
    // it.
    const auto holders = rt.call({"grid", "slaves", area, "-row", row, "-column", 1}).elements();
    return holders.empty() ? std::string() : bench::find_class(rt, holders.front().text(), "TEntry");
}

std::vector<std::string> boxes_now(client::tk::Runtime& rt) {
    std::vector<std::string> out;
    // Called with the name alone, set only reads the variable, so looking at the list while
    // waiting does not empty it.
    for (const auto& b : rt.call({"set", "::bench_boxes"}).elements()) out.push_back(b.text());
    return out;
}
bool box_seen(client::tk::Runtime& rt, const std::string& box) {
    const auto b = boxes_now(rt);
    // Entries are compared whole, in the form title|message, so a box with the right title and
    // another message does not match.
    return std::find(b.begin(), b.end(), box) != b.end();
}

// ---- The viewer stand-in --------------------------------------------------------------------------

struct Viewer {
    fs::path log;
    struct Start {
        long long at_ns = 0;
        int args = 0;
        std::string file;
    };
    // The whole log is read again on each call and gives one entry per started viewer, oldest
    // first. Before the first start the file may be missing; the read then yields an empty list.
    std::vector<Start> starts() const {
        std::vector<Start> out;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            Start s;
            words >> s.at_ns >> s.args;
            // The file name is the rest of the line, not the next word, so a path with spaces
            // stays whole: "17 1 /tmp/a b.html" gives at_ns 17, args 1 and file "/tmp/a b.html".
            std::getline(words >> std::ws, s.file);
            out.push_back(s);
        }
        return out;
    }
    std::uintmax_t size() const {
        // The error code form does not throw when the log is not there yet; the size then counts
        // as 0.
        std::error_code ec;
        const auto n = fs::file_size(log, ec);
        return ec ? 0 : n;
    }
};

// Writes a small shell script in place of xdg-open and puts its folder at the front of PATH. The
// log is not emptied here, so users of the Viewer compare counts with those taken before a click,
// never with fixed numbers.
Viewer install_viewer(const fs::path& out_dir) {
    const fs::path bin = out_dir / "bin";
    fs::create_directories(bin);
    Viewer v{out_dir / "viewer.log"};
    {
        // The inner block closes the script before anything can start it; Linux refuses to execute
        // a file still open for writing.
        std::ofstream script(bin / "xdg-open");
        // The time is taken as the script's first step, before the line is written, so it marks
        // the start and not the end of the script. "$#" logs the argument count, by which the
        // print section checks that exactly one was passed.
        script << "#!/bin/sh\nt=$(date +%s%N)\nprintf '%s %s %s\\n' \"$t\" \"$#\" \"$1\" >> '" << v.log.string() << "'\n";
    }
    // A stream creates files without the execute bit, and the PATH search would skip the script
    // without it.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
    return v;
}

long long now_ns() {
    // The system clock is needed here: the script logs time since the epoch, and the steady clock
    // used for the other timings has an unrelated zero.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string steps_text(const std::vector<std::size_t>& steps) {
    std::string out;
    for (std::size_t n : steps) out += (out.empty() ? "" : " ") + std::to_string(n);
    return out;
}

// A table fill with the row counts it went through (each seen after one event).
struct StepFill {
    bench::Fill fill;
    std::vector<std::size_t> steps;
};
StepFill step_fill(client::tk::Runtime& rt, const std::function<void()>& start, const std::function<std::string()>& view) {
    // The view callback is asked again at each look because the table may not exist until its page
    // is built. A count is noted only when it differs from the last, starting from 0: looks that
    // see 0, 60, 60, 120, 155 leave 60 120 155. Callers clear the table first, or rows from before
    // would be the first step.
    StepFill s;
    std::size_t last = 0;
    s.fill = bench::timed_fill(rt, start, [&] {
        const std::string v = view();
        const std::size_t n = bench::rows(rt, v);
        if (n != last) s.steps.push_back(n), last = n;
        return v;
    });
    return s;
}
void report_steps(const std::string& what, const std::vector<StepFill>& runs, double goal) {
    std::vector<bench::Fill> fills;
    for (const auto& r : runs) fills.push_back(r.fill);
    bench::report_fills(what, fills, goal, kEventGoal);
    // The times cover all the runs, but the row counts shown are those of the last run only.
    if (!runs.empty()) std::printf("  %s: row counts on the way %s\n", what.c_str(), steps_text(runs.back().steps).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_docs_pages PATH.db OUT_DIR [runs]\n");
        return 2;
    }
    platform::tune_heap_for_long_run();  // as the desktop program's main does
    const fs::path out_dir = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    // Done before the service and the window exist, so the changed PATH is in place before
    // anything could start a viewer.
    const Viewer viewer = install_viewer(out_dir);
    bench::LocalService service(argv[1]);
    bench::sign_in_as_admin(service);
    // The account is read back after signing in because the unlock token is made for that user.
    // The token is made directly in the service object, without the page's unlock dialog, and set
    // on the client before the documents are stored.
    const Json me = client::api().get("/api/me")["user"];
    client::api().set_portal_unlock(service.app->services().create_portal_unlock_token(me));

    auto t = Clock::now();
    // The third page of 500, that is residents 1,001 to 1,500 of the list. The register must hold
    // enough of them for index 123 below to exist.
    const Json residents =
        client::api().get("/api/residents", {{"page", "3"}, {"page_size", "500"}, {"online", "true"}}).value("items", Json::array());
    store_documents(residents);
    std::printf("residents %s; %d documents stored in %.1f s\n",
                client::api().get("/api/residents", {{"page_size", "1"}})["total"].dump().c_str(), kDocs, ms(Clock::now() - t) / 1000);
    t = Clock::now();
    store_photos(out_dir);
    std::printf("%d photos stored in %.1f s\n", kPhotos, ms(Clock::now() - t) / 1000);
    t = Clock::now();
    store_attachments(out_dir, residents);
    std::printf("%d certificate attachments stored in %.1f s (archive total %s)\n", kAttachments, ms(Clock::now() - t) / 1000,
                client::api().get("/api/cert-archive", {{"page_size", "1"}})["total"].dump().c_str());
    const fs::path seal = write_file(out_dir / "公章.png", noise_png(1290));
    std::printf("seal image %.2f MB\n", static_cast<double>(fs::file_size(seal)) / 1e6);
    // Names to search in the picker: a whole name and a surname.
    const std::string full_name = residents[123].value("name", std::string());
    // Takes one character, not one byte, since a Chinese character is three bytes in UTF-8.
    // Resident 123 also has stored data: document 123 is a composed text with the name in its
    // title, and attachments 123, 623, 1123 and 1623 belong to this resident, so the surname
    // occurs in the lists searched later.
    const std::string surname = u8_substr(full_name, 0, 1);
    std::fflush(stdout);

    client::tk::Runtime rt;
    client::tk::install_styles(rt);
    bench::answer_message_boxes(rt);
    // Replaces Tk's file dialog with a procedure that answers at once. It reads the variable when
    // called, so another path can be set later without defining the procedure again.
    rt.call({"proc", "tk_getOpenFile", "args", "return $::bench_open_path"});
    rt.call({"set", "::bench_open_path", seal.string()});
    auto page = bench::main_page(rt, "1366x768+0+0");
    page->hooks.ensure_portal_unlocked = [] { return true; };  // the unlock value is set above
    bench::idle(300);

    // ---- 文书 ----
    std::string docs;
    // Gives the path of the caption widget, which serves as a mark of the form's current build: a
    // rebuilt form has a new widget path, so waiting for a different, non-empty path tells a fresh
    // form from the one already there.
    const auto issue_form_label = [&] { return docs.empty() ? std::string() : bench::find_by_text(rt, docs, "Label", "文书日期"); };
    {
        std::vector<Timed> clicks;
        // One run more than asked for: the first click also builds the page and is reported by
        // itself, so it does not distort the figures of the later clicks.
        for (int i = 0; i <= runs; ++i) {
            bench::to_workbench(*page);
            const std::string before = issue_form_label();
            clicks.push_back(bench::timed(rt, [&] { page->show_kind("docs"); }, [&] {
                // The page does not exist before the first click, so its path is picked up while
                // waiting, as soon as the main page lists it.
                if (docs.empty() && page->pages.count("docs")) docs = page->pages.at("docs").path();
                const std::string now = issue_form_label();
                return !now.empty() && now != before;
            }));
        }
        bench::report("文书 first click (page built)", {clicks.front()}, kListGoal, kEventGoal);
        bench::report("文书 click to the issue form", std::vector<Timed>(clicks.begin() + 1, clicks.end()), kListGoal, kEventGoal);
    }

    // 上传印章 with the 5 MB image.
    {
        const std::string upload = bench::find_button(rt, docs, "上传印章");
        // Clears what earlier steps left behind, so the wait below can only be met by the box of
        // this upload. The same call stands before the other actions that wait for a box.
        bench::answered_boxes(rt);
        const Run b = run_until(rt, [&] { rt.call({upload, "invoke"}); }, [&] {
            // Both signs are needed: the box tells that the upload was answered, the changed
            // caption that the page has taken it over.
            return box_seen(rt, "完成|印章已上传") && !bench::find_by_text(rt, docs, "Label", "印章：已上传 · 启用").empty();
        });
        std::printf("上传印章 (%.2f MB) to 印章已上传 and the seal line: %.1f ms, Tk busy %.1f ms, longest event %.1f ms  event goal %.0f ms: %s\n",
                    static_cast<double>(fs::file_size(seal)) / 1e6, b.ms, b.busy, b.longest, kEventGoal,
                    b.longest <= kEventGoal ? "met" : "MISSED");
        bench::answered_boxes(rt);
    }

    const auto docs_view = [&] { return bench::find_class(rt, docs, "Treeview"); };
    const std::string to_list = segment(rt, docs, "已开文书"), to_issue = segment(rt, docs, "开具证明"),
                      to_compose = segment(rt, docs, "起草存稿");
    // Brings the page back to a freshly built issue form, so each run starts from the same state.
    // The time is dropped; the pause afterwards lets remaining work finish before the next
    // measurement begins.
    const auto back_to_issue = [&] {
        const std::string before = issue_form_label();
        bench::timed(rt, [&] { rt.call({to_issue, "invoke"}); }, [&] {
            const std::string now = issue_form_label();
            return !now.empty() && now != before;
        });
        bench::idle(150);
    };
    // 已开文书 from the issue form.
    {
        std::vector<StepFill> fills;
        for (int i = 0; i < runs; ++i) {
            back_to_issue();
            // The table keeps its rows while another mode is shown; left in place, they would pass
            // for a finished fill the moment the timing starts.
            bench::clear_rows(rt, docs_view());
            fills.push_back(step_fill(rt, [&] { rt.call({to_list, "invoke"}); }, docs_view));
        }
        report_steps("已开文书 click", fills, kListGoal);
    }
    // 查询 with a surname and with 已开具.
    {
        const std::string search = entry_showing(rt, docs, "标题/姓名/文号");
        const std::string query = bench::find_button(rt, docs, "查询");
        type_into(rt, search, surname);
        std::vector<StepFill> fills;
        for (int i = 0; i < runs; ++i) {
            bench::clear_rows(rt, docs_view());
            fills.push_back(step_fill(rt, [&] { rt.call({query, "invoke"}); }, docs_view));
        }
        report_steps("已开文书 查询「" + surname + "」", fills, kListGoal);
        rt.call({search, "delete", 0, "end"});
        bench::clear_rows(rt, docs_view());
        // Runs the query once more with an empty entry and drops the result: the steps after it
        // need the full list back, not the surname's rows.
        step_fill(rt, [&] { rt.call({query, "invoke"}); }, docs_view);
    }
    // A visit of the page left in the list mode: templates and list.
    {
        std::vector<StepFill> fills;
        for (int i = 0; i < runs; ++i) {
            bench::to_workbench(*page);
            bench::clear_rows(rt, docs_view());
            fills.push_back(step_fill(rt, [&] { page->show_kind("docs"); }, docs_view));
        }
        report_steps("文书 click, left in 已开文书", fills, kListGoal);
    }

    // ---- 打印 of a document with the seal: 20 prints ----
    {
        const std::string view = docs_view();
        const std::string print = bench::find_button(rt, docs, "打印");
        // The topmost document stays selected for all the prints. at(0) throws if the list is
        // empty.
        const std::string id = rt.call({view, "children", ""}).elements().at(0).text();
        rt.call({view, "selection", "set", id});
        std::vector<double> to_viewer, busy, longest;
        std::size_t longest_text = 0;
        long rss_first = 0, rss_peak = 0;
        std::size_t page_bytes = 0;
        bool sealed = false, one_argument = true;
        // Goes up to and including kPrints. Print 0 loads whatever is kept after a first use, so
        // memory growth is judged from its end, while its times do count in the figures.
        for (int i = 0; i <= kPrints; ++i) {
            const std::size_t started = viewer.starts().size();
            const auto size = viewer.size();
            // Reset just before the click, so that only texts passed to Tcl during this print are
            // measured.
            longest_tcl_text = 0;
            const long long click = now_ns();
            const Run b = run_until(rt, [&] { rt.call({print, "invoke"}); }, [&] {
                if (i > 0) rss_peak = std::max(rss_peak, bench::rss_kb());
                // The size is compared first because it is cheap; the log is read and parsed only
                // once it has changed. This condition runs again and again during the print and
                // would otherwise add its own work to the timing.
                return viewer.size() != size && viewer.starts().size() > started;
            });
            const auto starts = viewer.starts();
            if (starts.size() <= started) {
                std::printf("打印 %d: the viewer was not started\n", i);
                continue;
            }
            const auto& s = starts.back();
            if (i == 0) {
                // Free heap is handed back before the baseline is read, and again before the final
                // reading, so that both compare memory in use and not memory the allocator is
                // holding on to. The page is loaded for checking only after the baseline, which
                // keeps that copy out of it.
                platform::release_free_heap();
                rss_first = bench::rss_kb();
                std::ifstream in(s.file, std::ios::binary);
                std::ostringstream html;
                html << in.rdbuf();
                page_bytes = html.str().size();
                // The seal must be inside the page itself as a data address, not a reference to
                // another file. The text found also shows that the file handed to the viewer is
                // the finished page.
                sealed = html.str().find("class=\"seal\" src=\"data:image/png;base64,") != std::string::npos;
            }
            one_argument = one_argument && s.args == 1;
            // From the click to the time the script logged, in nanoseconds and turned into
            // milliseconds: a difference of 250,000,000 gives 250 ms. The moment this loop notices
            // the log entry plays no part.
            to_viewer.push_back(static_cast<double>(s.at_ns - click) / 1e6);
            busy.push_back(b.busy);
            longest.push_back(b.longest);
            longest_text = std::max(longest_text, longest_tcl_text.load());
            bench::idle(20);
        }
        platform::release_free_heap();
        const long rss_last = bench::rss_kb();
        std::printf("打印 to the viewer started (page %.2f MB, seal image in it: %s, one argument: %s): p50 %.1f ms, max %.1f ms  goal %.0f ms: %s\n",
                    static_cast<double>(page_bytes) / 1e6, sealed ? "yes" : "NO", one_argument ? "yes" : "NO",
                    bench::percentile(to_viewer, 0.5), *std::max_element(to_viewer.begin(), to_viewer.end()), kPrintGoal,
                    *std::max_element(to_viewer.begin(), to_viewer.end()) <= kPrintGoal ? "met" : "MISSED");
        std::printf("打印 on the Tk thread: busy p50 %.1f ms, max %.1f ms; longest event max %.1f ms  event goal %.0f ms: %s;"
                    " longest text handed to Tcl %zu bytes (the page is %zu)\n",
                    bench::percentile(busy, 0.5), *std::max_element(busy.begin(), busy.end()),
                    *std::max_element(longest.begin(), longest.end()), kEventGoal,
                    *std::max_element(longest.begin(), longest.end()) <= kEventGoal ? "met" : "MISSED", longest_text, page_bytes);
        // The figures are in KB and shown in MB. The goal of 10 MB is compared as 10,240 KB, so a
        // growth of 8,192 KB meets it and one of exactly 10,240 KB does not.
        std::printf("resident memory over %d prints: after the first %.1f MB, highest while printing %.1f MB, after %d more %.1f MB"
                    " (%+.1f MB)  goal under %.0f MB: %s\n",
                    kPrints, rss_first / 1024.0, rss_peak / 1024.0, kPrints, rss_last / 1024.0, (rss_last - rss_first) / 1024.0,
                    kMemoryGoalMb, rss_last - rss_first < kMemoryGoalMb * 1024 ? "met" : "MISSED");
        std::fflush(stdout);
    }

    // ---- The picker and 开具并打印 ----
    {
        std::vector<bench::Fill> opened, by_name, by_surname;
        std::vector<Timed> chosen;
        std::vector<Run> saves;
        std::vector<double> save_to_viewer;
        for (int i = 0; i < runs; ++i) {
            back_to_issue();
            // Looked up anew in each run, as going back to the issue form builds new widgets and
            // an old path would no longer exist.
            const std::string pick = bench::find_button(rt, docs, "从户籍选择");
            // Opened: the dialog and the rows of the empty search.
            const auto before = bench::toplevels(rt);
            std::string window;
            opened.push_back(bench::timed_fill(rt, [&] { rt.call({pick, "invoke"}); }, [&] {
                // The dialog is found as the window that was not there before the click. Until it
                // appears the callback gives an empty path, and once found the path is kept.
                if (window.empty()) window = bench::new_window(rt, before);
                return window.empty() ? std::string() : bench::find_class(rt, window, "Treeview");
            }));
            const std::string list = bench::find_class(rt, window, "Treeview");
            const std::string search = bench::find_class(rt, window, "TEntry");
            const std::string query = bench::find_button(rt, window, "查询户籍");
            // Runs the same search for the name and the surname, each pair carrying the list its
            // time goes to. The rows are cleared between them, so the second cannot count the
            // first one's rows.
            for (auto [text, fills] : {std::pair{full_name, &by_name}, std::pair{surname, &by_surname}}) {
                type_into(rt, search, text);
                bench::clear_rows(rt, list);
                fills->push_back(bench::timed_fill(rt, [&] { rt.call({query, "invoke"}); }, [&] { return list; }));
            }
            // The last search listed the surname, whose first row may be somebody else. The full
            // name is searched again so that the row chosen next can match the name the form is
            // expected to show.
            type_into(rt, search, full_name);
            bench::clear_rows(rt, list);
            bench::timed_fill(rt, [&] { rt.call({query, "invoke"}); }, [&] { return list; });
            rt.call({list, "selection", "set", rt.call({list, "children", ""}).elements().at(0).text()});
            const std::string name_entry = form_entry(rt, docs, "姓名 *");
            chosen.push_back(bench::timed(rt, [&] { rt.call({bench::find_button(rt, window, "选中并回填"), "invoke"}); }, [&] {
                // Done when the dialog is gone and the form holds the name; the entry's path was
                // taken beforehand because the form stays while the dialog closes.
                return rt.call({"winfo", "exists", window}).text() == "0" && rt.call({name_entry, "get"}).text() == full_name;
            }));
            // 开具并打印: saved, 证明已开具, printed, the list shown.
            type_into(rt, form_entry(rt, docs, "用途 *"), "办理居住证");
            bench::answered_boxes(rt);
            const std::size_t started = viewer.starts().size();
            const long long click = now_ns();
            std::string view;
            saves.push_back(run_until(rt, [&] { rt.call({buttons_with(rt, docs, "开具并打印").at(0), "invoke"}); }, [&] {
                view = docs_view();
                // Three results have to come together: the message, a new viewer start and a list
                // of at least kDocs rows. The row count keeps the wait from ending at the first
                // step of the list's fill.
                return box_seen(rt, "完成|证明已开具") && viewer.starts().size() > started && bench::rows(rt, view) >= kDocs;
            }));
            const auto starts = viewer.starts();
            if (starts.size() > started) save_to_viewer.push_back(static_cast<double>(starts.back().at_ns - click) / 1e6);
            const auto boxes = bench::answered_boxes(rt);
            // Exactly one box is expected. None, or a second one such as an error, is printed for
            // the reader but does not stop the run.
            if (boxes.size() != 1) std::printf("  开具并打印 %d: boxes %s\n", i, boxes.empty() ? "none" : boxes.back().c_str());
            bench::idle(150);
        }
        bench::report_fills("从户籍选择 opened (empty search)", opened, kListGoal, kEventGoal);
        bench::report_fills("picker 查询户籍「" + full_name + "」", by_name, kListGoal, kEventGoal);
        bench::report_fills("picker 查询户籍「" + surname + "」", by_surname, kListGoal, kEventGoal);
        bench::report("选中并回填 to the form filled", chosen, 0, kEventGoal);
        std::vector<Timed> save_times;
        for (const Run& b : saves) save_times.push_back({b.ms, b.longest});
        bench::report("开具并打印 to saved, printed, listed", save_times, 0, kEventGoal);
        if (!save_to_viewer.empty())
            std::printf("  开具并打印 to the viewer started: p50 %.1f ms, max %.1f ms\n", bench::percentile(save_to_viewer, 0.5),
                        *std::max_element(save_to_viewer.begin(), save_to_viewer.end()));
    }

    // ---- 起草存稿 → 存草稿 ----
    {
        std::vector<Timed> saves;
        for (int i = 0; i < runs; ++i) {
            // The condition is true at once, so this only performs the click; the pause after it
            // gives the form time to be built.
            bench::timed(rt, [&] { rt.call({to_compose, "invoke"}); }, [] { return true; });
            bench::idle(100);
            std::string title = entry_showing(rt, docs, "标题");
            // When no entry shows the placeholder, for instance because the form still holds a
            // title, the first entry of the page is used.
            if (title.empty()) title = bench::all_of_class(rt, docs, "TEntry").front();
            type_into(rt, title, "会议纪要 " + std::to_string(i));
            const std::string body = bench::all_of_class(rt, docs, "Text").front();
            rt.call({body, "delete", "1.0", "end"});
            rt.call({body, "insert", "1.0", "今日召开村民代表会议。\n会议议定事项如下。"});
            bench::answered_boxes(rt);
            const auto buttons = buttons_with(rt, docs, "存草稿");
            // The second button with this caption is the one meant here, so the choice depends on
            // the order in which buttons_with lists them; at(1) throws if there is only one.
            saves.push_back(bench::timed(rt, [&] { rt.call({buttons.at(1), "invoke"}); }, [&] {
                return box_seen(rt, "完成|草稿已保存") && bench::rows(rt, docs_view()) >= kDocs;
            }));
            const auto boxes = bench::answered_boxes(rt);
            if (boxes.size() != 1) std::printf("  存草稿 %d: boxes %s\n", i, boxes.empty() ? "none" : boxes.back().c_str());
            bench::idle(150);
        }
        bench::report("存草稿 to saved and listed", saves, 0, kEventGoal);
    }

    // A button whose work ends with the viewer started (查看, 预览样式): to the start, with the Tk
    // thread's share and its longest event.
    const auto to_viewer = [&](const std::string& label, const std::function<void()>& select, const std::string& button) {
        std::vector<Run> runs_seen;
        std::vector<double> started_after;
        for (int i = 0; i < runs; ++i) {
            // The selection is made before the clock starts, so its cost is not part of the
            // figure.
            select();
            const std::size_t started = viewer.starts().size();
            const long long click = now_ns();
            runs_seen.push_back(run_until(rt, [&] { rt.call({button, "invoke"}); }, [&] { return viewer.starts().size() > started; }));
            const auto starts = viewer.starts();
            if (starts.size() > started) started_after.push_back(static_cast<double>(starts.back().at_ns - click) / 1e6);
            bench::idle(50);
        }
        std::vector<Timed> t;
        for (std::size_t i = 0; i < runs_seen.size(); ++i) t.push_back({i < started_after.size() ? started_after[i] : runs_seen[i].ms, runs_seen[i].longest});
        bench::report(label + " to the viewer started", t, 0, kEventGoal);
    };
    // 下载 through the save dialog (answered with a path in OUT_DIR) to "已保存".
    rt.call({"proc", "tk_getSaveFile", "args", "return $::bench_save_path"});
    const auto download = [&](const std::string& label, const std::function<void()>& select, const std::string& button) {
        std::vector<Timed> t;
        for (int i = 0; i < runs; ++i) {
            select();
            // Each run has its own target. As the message waited for contains the full path, a box
            // from an earlier run cannot end the wait.
            const fs::path target = out_dir / ("download_" + std::to_string(i));
            rt.call({"set", "::bench_save_path", target.string()});
            bench::answered_boxes(rt);
            t.push_back(bench::timed(rt, [&] { rt.call({button, "invoke"}); },
                                     [&] { return box_seen(rt, "完成|已保存\n" + target.string()); }));
        }
        bench::report(label + " to 已保存", t, 0, kEventGoal);
        bench::answered_boxes(rt);
    };

    // ---- 模板管理: the table, 新建模板 saved, 预览样式 ----
    {
        const std::string to_templates = segment(rt, docs, "模板管理");
        // The page holds two tables, the documents first and the templates second; docs_view takes
        // the first, this one the second.
        const auto tpl_view = [&] { return bench::all_of_class(rt, docs, "Treeview").at(1); };
        std::vector<StepFill> fills;
        for (int i = 0; i < runs; ++i) {
            back_to_issue();
            bench::clear_rows(rt, tpl_view());
            fills.push_back(step_fill(rt, [&] { rt.call({to_templates, "invoke"}); }, tpl_view));
        }
        report_steps("模板管理 click", fills, kListGoal);
        std::vector<Timed> opened, saved;
        for (int i = 0; i < runs; ++i) {
            const auto o = bench::open_window(rt, bench::find_button(rt, docs, "新建模板"));
            opened.push_back(o.timed);
            type_into(rt, entry_showing(rt, o.window, "模板名称"), "测试模板" + std::to_string(i));
            // The count before saving is the measure: the new template is listed once the table
            // has more rows than this. A fixed number would fail, since each run adds one.
            const std::size_t before = bench::rows(rt, tpl_view());
            bench::answered_boxes(rt);
            saved.push_back(bench::timed(rt, [&] { rt.call({bench::find_button(rt, o.window, "保存模板"), "invoke"}); }, [&] {
                return box_seen(rt, "完成|模板已保存") && bench::rows(rt, tpl_view()) > before;
            }));
            bench::answered_boxes(rt);
            bench::idle(100);
        }
        bench::report("新建模板 dialog drawn", opened, 0, kEventGoal);
        bench::report("保存模板 to saved and listed", saved, 0, kEventGoal);
        // The row is chosen by its id, not its position, so the templates added above do not
        // change which one is previewed. Tk reports an error if no row has this id.
        to_viewer("预览样式", [&] { rt.call({tpl_view(), "selection", "set", "reside"}); }, bench::find_button(rt, docs, "预览样式"));
    }

    // ---- 照片收集 and 证件归档 ----
    const auto view_of = [&](const std::string& kind) {
        // Looked up with find because the page is missing until its first click; the empty path
        // then stands for no table yet, where at() would throw.
        const auto it = page->pages.find(kind);
        return it == page->pages.end() ? std::string() : bench::find_class(rt, it->second.path(), "Treeview");
    };
    const auto clicks = [&](const std::string& kind, const std::string& label) {
        std::vector<StepFill> fills;
        for (int i = 0; i <= runs; ++i) {
            bench::to_workbench(*page);
            bench::clear_rows(rt, view_of(kind));
            fills.push_back(step_fill(rt, [&] { page->show_kind(kind); }, [&] { return view_of(kind); }));
        }
        report_steps(label + " first click (page built)", {fills.front()}, kListGoal);
        report_steps(label + " click", std::vector<StepFill>(fills.begin() + 1, fills.end()), kListGoal);
    };
    const auto searches = [&](const std::string& kind, const std::string& label, const std::string& placeholder,
                              const std::string& text) {
        const std::string path = page->pages.at(kind).path();
        const std::string entry = entry_showing(rt, path, placeholder);
        const std::string query = bench::find_button(rt, path, "查询");
        type_into(rt, entry, text);
        std::vector<StepFill> fills;
        for (int i = 0; i < runs; ++i) {
            bench::clear_rows(rt, view_of(kind));
            fills.push_back(step_fill(rt, [&] { rt.call({query, "invoke"}); }, [&] { return view_of(kind); }));
        }
        report_steps(label + " 查询「" + text + "」", fills, kListGoal);
        // Only the entry is emptied; no query follows, so this step does not ask the table for the
        // full list again.
        rt.call({entry, "delete", 0, "end"});
    };
    clicks("photo_collect", "照片收集");
    searches("photo_collect", "照片收集", "姓名/项目/关键词", "党员");
    clicks("cert_archive", "证件归档");
    searches("cert_archive", "证件归档", "搜索姓名/文件名/类别", surname);
    for (const auto& [kind, label] : {std::pair<std::string, std::string>{"photo_collect", "照片收集"}, {"cert_archive", "证件归档"}}) {
        page->show_kind(kind);
        bench::idle(300);
        const std::string path = page->pages.at(kind).path();
        // The init-capture gives the lambda its own copy of kind, which is a structured binding;
        // capturing such a name by reference is not allowed before C++20.
        const auto select = [&, kind = kind] {
            const std::string view = view_of(kind);
            rt.call({view, "selection", "set", rt.call({view, "children", ""}).elements().at(0).text()});
        };
        to_viewer(label + " 查看", select, bench::find_button(rt, path, "查看"));
        download(label + " 下载", select, bench::find_button(rt, path, "下载"));
    }

    const auto boxes = bench::answered_boxes(rt);
    if (!boxes.empty()) std::printf("message boxes left over: %zu, last %s\n", boxes.size(), boxes.back().c_str());
    // Missed goals are only printed. The exit code stays 0, so a script that needs a verdict has
    // to read the output.
    return 0;
}
