#include "client/app/app_window.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "api/host/conn_prefs.hpp"
#include "api/host/local_server.hpp"
#include "client/app/db_unlock_dialog.hpp"
#include "client/app/login_page.hpp"
#include "client/app/main_page_hooks.hpp"
#include "client/dialogs.hpp"
#include "client/http_client.hpp"
#include "client/look.hpp"
#include "client/shell/main_page.hpp"
#include "client/tk/input_holders.hpp"
#include "client/tk/message_box.hpp"
#include "client/tk/styles.hpp"
#include "client/tk/tcl_error.hpp"
#include "platform/child_env.hpp"
#include "platform/heap.hpp"
#include "platform/single_instance.hpp"

namespace vamor::client {
namespace {

// How long a window manager gets to maximise the window before the window sizes itself.
constexpr int kMaximizeGraceMs = 300;
// The most of the screen's width or height that panels, docks and task bars take.
constexpr int kPanelRoom = 80;
// How often the window gives the free heap back to the system.
constexpr int kHeapReleaseMs = 30000;

// Starts this executable anew with the single argument --vamor-relaunch in its own folder;
// throws std::runtime_error with the reason when it cannot.
void spawn_relaunch() {
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, exe.parent_path().c_str());
    std::string path = exe.string(), flag = "--vamor-relaunch";
    char* argv[] = {path.data(), flag.data(), nullptr};
    // The new instance reads the MySQL password from the protected preferences, not from us.
    const platform::ChildEnv env;
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::strerror(rc));
}

// The one box of a session the service refused: its words, then what the forms with typed input
// leave unsaved ("登录已失效，「登记调解」未保存，请重新登录后再填").
std::string refused_session_text(const std::string& message, const std::vector<std::string>& unsaved) {
    const std::string again = "请重新登录";
    if (unsaved.empty()) return message.find(again) == std::string::npos ? message + "，" + again : message;
    std::string words = message.substr(0, message.find(again));
    while (words.ends_with("，") || words.ends_with(",")) words.resize(words.size() - (words.ends_with(",") ? 1 : 3));
    std::string forms;
    for (const std::string& title : unsaved) forms += (forms.empty() ? "「" : "、「") + title + "」";
    return (words.empty() ? std::string() : words + "，") + forms + "未保存，" + again + "后再填";
}

}  // namespace

App::App(tk::Runtime& rt, StartService start, PromptUnlock unlock)
    : rt_(rt), start_(std::move(start)), unlock_(std::move(unlock)), root_(rt.root()) {
    if (!start_) start_ = [] { return api::local_server::start_local_api(); };
    if (!unlock_) unlock_ = [this] { return prompt_db_unlock(root_); };
    rt_.call({"wm", "title", ".", "Vamor系统"});
    rt_.call({"wm", "geometry", ".", "1280x780"});
    // At least 1100 × 680, but never more than a maximised window gets on a smaller screen (the
    // screen less a desktop panel and the title bar, as for dialogs): the rest would lie off it.
    const DialogPlacement least =
        fit_dialog_size(std::stoi(rt_.call({"winfo", "screenwidth", "."}).text()),
                        std::stoi(rt_.call({"winfo", "screenheight", "."}).text()), 0, 0, 1100, 680, 1, 1);
    rt_.call({"wm", "minsize", ".", least.width, least.height});
    rt_.call({".", "configure", "-background", color("bg")});
    tk::style_treeview(root_);
    container_ = tk::create(root_, "frame", {"-background", color("bg"), "-highlightthickness", 0});
    container_.pack({"-fill", "both", "-expand", 1});
    rt_.ui().after(0, [this] { maximize_on_start(); }, life_.token());
    show_login();
    // Under the client's lock, on the refused call's thread: only handed on, ahead of that call's
    // own answer, so that the session has ended before any answer of it arrives.
    api().on_sign_in_refused([post = rt_.ui().poster(), life = life_.token(), this](const std::string& message) {
        post([life, this, message] {
            if (life.alive()) sign_in_refused(message);
        });
    });
    rt_.ui().after(30, [this] { start_background_boot(); }, life_.token());
    release_free_heap_now_and_then();
}

void App::release_free_heap_now_and_then() {
    // Requests of the in-process service and page loads free memory in bursts; give it back.
    rt_.ui().after(kHeapReleaseMs, [this] {
        platform::release_free_heap();
        release_free_heap_now_and_then();
    }, life_.token());
}

App::~App() {
    api().on_sign_in_refused(nullptr);
    life_.end();
    main_.reset();
    login_.reset();
}

void App::maximize_on_start() {
    try {
        rt_.call({"wm", "state", ".", "zoomed"});
    } catch (const tk::TclError&) {
        try {
            rt_.call({"wm", "attributes", ".", "-zoomed", 1});
        } catch (const tk::TclError&) {
        }
    }
    // Without a window manager (or one that ignores the request) nothing maximises the window:
    // it then takes the screen's size itself instead of staying 1280×780 in a corner.
    rt_.ui().after(kMaximizeGraceMs, [this] { fill_screen_if_not_maximized(); }, life_.token());
}

void App::fill_screen_if_not_maximized() {
    const auto pixels = [this](const char* what) { return std::stoi(rt_.call({"winfo", what, "."}).text()); };
    const int screen_w = pixels("screenwidth"), screen_h = pixels("screenheight");
    // A maximised window covers the screen but for a panel, a dock or a task bar.
    const int w = pixels("width"), h = pixels("height");
    if (w <= screen_w && h <= screen_h && w >= screen_w - kPanelRoom && h >= screen_h - kPanelRoom) return;
    rt_.call({"wm", "geometry", ".", std::to_string(screen_w) + "x" + std::to_string(screen_h) + "+0+0"});
}

void App::clear() {
    main_.reset();
    login_.reset();
    for (const auto& child : rt_.call({"winfo", "children", container_.path()}).elements())
        rt_.call({"destroy", child});
}

void App::show_login() {
    clear();
    rt_.call({".", "configure", "-background", color("bg")});
    container_.configure({"-background", color("bg")});
    login_ = std::make_unique<LoginPage>(container_, [this](const Json& user) { show_main(user); });
    login_->frame().pack({"-fill", "both", "-expand", 1});
    if (has_boot_status_) login_->set_boot_status(boot_text_, boot_ready_, boot_error_);
    if (!signed_out_account_.empty()) {
        // The same clerk signs in again: the account stands filled in, the cursor waits in 密码.
        login_->username().set(signed_out_account_);
        tk::keyboard_to_when_shown(login_->password().widget());
    }
}

void App::sign_out() {
    // Nothing signed in is sent again: not the token, nor the unlock value of this account.
    api().set_token("");
    api().set_portal_unlock("");
    if (main_) signed_out_account_ = string_at(main_->user, "username");
    rt_.ui().after(0, [this] { show_login(); }, life_.token());
}

void App::sign_in_refused(const std::string& message) {
    // Named before the session's windows close with it.
    if (main_) main_->sign_in_refused(refused_session_text(message, forms_with_typed_input(rt_)));
}

void App::show_main(const Json& user) {
    clear();
    rt_.call({".", "configure", "-background", color("bg")});
    container_.configure({"-background", color("bg")});
    rt_.ui().after(0, [this] { maximize_on_start(); }, life_.token());
    main_ = std::make_unique<MainPage>(container_, user);
    install_local_hooks(*main_);
    main_->hooks.sign_out = [this] { sign_out(); };
    main_->hooks.restart_app = [this] { restart_app(); };
    main_->hooks.exit_app = [this] { rt_.ui().after(0, [this] { root_.destroy(); }, life_.token()); };
    main_->widget().pack({"-fill", "both", "-expand", 1});
}

void App::set_boot_ui(const std::string& text, bool ready, const std::string& error) {
    has_boot_status_ = true;
    boot_text_ = text;
    boot_ready_ = ready;
    boot_error_ = error;
    if (login_) login_->set_boot_status(text, ready, error);
}

void App::start_background_boot() {
    if (boot_started_) return;
    boot_started_ = true;
    run_boot();
}

void App::run_boot() {
    set_boot_ui("正在启动本地服务…");
    rt_.ui().run_async(
        [start = start_] {
            std::string base = start();
            if (base.empty()) base = api::local_server::local_api();
            api().set_base(base);
            const auto prefs = conn_prefs::load_prefs();
            if (prefs.mode == "remote" && !prefs.remote_url.empty()) api().set_base(prefs.remote_url);
            return base;
        },
        [this](tk::Result<std::string> r) {
            if (r.ok()) return set_boot_ui("本地服务已就绪", true);
            if (r.error() == "DB_LOCKED") {
                if (!unlock_()) return set_boot_ui("启动失败", false, "数据库未解锁");
                return run_boot();
            }
            set_boot_ui("启动失败", false, "本机服务未能启动：" + r.error());
        },
        life_.token());
}

void App::restart_app() {
    try {
        if (!platform::hand_slot_to_new_process([] {
                spawn_relaunch();
                return true;
            }))
            throw std::runtime_error("无法启动新进程");
    } catch (const std::exception& e) {
        tk::show_message(rt_, {.title = "重启失败",
                               .text = std::string("风格已保存，请手动重启。\n") + e.what(),
                               .icon = "error",
                               .type = "ok",
                               .parent = {}});
        return;
    }
    rt_.ui().after(200, [this] { root_.destroy(); }, life_.token());
}

}  // namespace vamor::client
