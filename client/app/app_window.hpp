// The client's top-level window and its life cycle: the login page at once, the local data
// service started in the background (with the database password asked for when the database is
// sealed), the main page after sign-in, a fresh login page on request and the restart after a
// theme change.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/shell/page_catalogue.hpp"
#include "client/tk/lifetime.hpp"
#include "client/tk/runtime.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

class LoginPage;
class MainPage;

class App {
public:
    // Starts the local service and gives its base address; throws as start_local_api does.
    using StartService = std::function<std::string()>;
    // Asks for the database password on the Tk thread; true once the database is unlocked.
    using PromptUnlock = std::function<bool()>;

    // Turns the root window of `rt` into "Vamor系统" (1280×780, at least 1100×680), maximises it
    // with a zero-delay timer (or, where nothing maximises it, gives it the screen's size), shows
    // the login page and starts the background boot 30 ms later.
    explicit App(tk::Runtime& rt, StartService start = {}, PromptUnlock unlock = {});
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Destroys the shown page and shows a new login page with the last boot status.
    void show_login();
    // Signs out of the main page: drops the bearer token and the unlock value at once and shows
    // the login page, with the account of the main page filled in, on a later turn of the event
    // loop (the caller may be the main page itself).
    void sign_out();
    // The service refused the signed-in session (Api::on_sign_in_refused): handed to the main page
    // (MainPage::sign_in_refused) with the forms whose typed input goes unsaved named
    // ("登录已失效，「登记调解」未保存，请重新登录后再填"); the main page says so in one box and
    // signs out; nothing without one.
    void sign_in_refused(const std::string& message);
    // The login page's success callback: replaces it by the main page for `user`.
    void show_main(const Json& user);
    // Restarts the client as a new process with --vamor-relaunch and closes this window 200 ms
    // later; when the new process cannot start, shows "重启失败" and stays open.
    void restart_app();

    // The page shown now (null while the other one is shown).
    LoginPage* login_page() { return login_.get(); }
    MainPage* main_page() { return main_.get(); }
    const tk::Widget& container() const { return container_; }
    // The last boot status: text, ready flag, error text.
    const std::string& boot_text() const { return boot_text_; }
    bool boot_ready() const { return boot_ready_; }
    const std::string& boot_error() const { return boot_error_; }

private:
    void clear();
    void maximize_on_start();
    void fill_screen_if_not_maximized();
    void release_free_heap_now_and_then();
    void set_boot_ui(const std::string& text, bool ready = false, const std::string& error = {});
    void start_background_boot();
    void run_boot();

    tk::Runtime& rt_;
    StartService start_;
    PromptUnlock unlock_;
    tk::Lifetime life_;
    tk::Widget root_, container_;
    std::unique_ptr<LoginPage> login_;
    std::unique_ptr<MainPage> main_;
    std::string signed_out_account_;  // filled into the next login page
    bool boot_started_ = false;
    bool has_boot_status_ = false;
    std::string boot_text_;
    bool boot_ready_ = false;
    std::string boot_error_;
};

}  // namespace vamor::client
