// The first page of the client window: where the data lives (this PC's service or another PC's),
// the start-up state of the local service, the LAN addresses, the organisation's brand, the
// remembered sign-in, the attachment folder and the sign-in itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "client/extensions.hpp"
#include "client/shell/page_catalogue.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/inputs.hpp"
#include "client/tk/lifetime.hpp"
#include "client/tk/widget.hpp"

namespace vamor::client {

// The example address shown in remote mode when nothing better is known.
inline constexpr const char* kExampleLanApi = "http://192.168.1.100:18765";

class LoginPage {
public:
    // Called on the Tk thread with the user record of the sign-in answer plus
    // `_must_change_password` and `_org`.
    using OnOk = std::function<void(const Json& user)>;

    // Builds the page inside `master` (which it fills) from the stored preferences; the login
    // button starts disabled with "启动中…".
    LoginPage(const tk::Widget& master, OnOk on_ok);
    ~LoginPage();
    LoginPage(const LoginPage&) = delete;
    LoginPage& operator=(const LoginPage&) = delete;

    // Tk thread: shows the local service's start-up state and enables the button once ready.
    void set_boot_status(const std::string& text, bool ready = false, const std::string& error = {});
    // The login button's action.
    void do_login();
    // Re-enables the button and shows `message` in the danger colour.
    void fail(const std::string& message);

    // Parts of the page, for the window and for tests.
    const tk::Widget& frame() const { return frame_; }
    const tk::Widget& login_button() const { return login_btn_; }
    const tk::Widget& status_label() const { return status_lbl_; }
    const tk::Widget& message_label() const { return msg_lbl_; }
    const tk::Widget& brand_title() const { return brand_title_; }
    tk::Entry& address() { return *address_; }
    tk::Entry& username() { return *username_; }
    tk::Entry& password() { return *password_; }
    tk::CheckBox& remember() { return *remember_; }
    tk::SegmentedButton& mode_switch() { return *mode_; }
    const std::string& conn_mode() const { return conn_mode_; }
    // Switches the connection mode as the segmented switch does ("本机当服务器" / "连接其他电脑").
    void on_conn_mode(const std::string& value);

    // Run-time extensions of the login page; every page built applies them at the end of its
    // construction.
    static ClassExtensions<LoginPage>& extensions();
    // The attachment-folder row, under the fields and directly above the login button (the
    // extension upload_dir_prefs_ui adds it); a second call adds nothing.
    void add_upload_row();

private:
    void build_left(const tk::Widget& page);
    void build_card(const tk::Widget& page);
    // Keeps the card inside the page: lower windows get a lower card whose fields scroll.
    void fit_card();
    void apply_conn_mode_ui();
    void build_lan_tips();
    void copy_lan_api();
    void load_org_brand();
    void save_upload_dir(const std::string& text);
    void set_address(const std::string& text, bool editable);
    void show_message(const std::string& text, const std::string& color_key);

    OnOk on_ok_;
    tk::Lifetime life_;
    std::string conn_mode_ = "local";
    bool boot_ready_ = false;
    std::string boot_error_;
    std::string lan_api_;
    std::string stored_remote_url_;

    tk::Widget frame_, card_, fields_, brand_title_, brand_sub_, login_btn_, status_lbl_, msg_lbl_, lan_box_, lan_slot_, upload_entry_;
    std::unique_ptr<tk::SegmentedButton> mode_;
    std::unique_ptr<tk::Entry> address_, username_, password_;
    std::unique_ptr<tk::CheckBox> remember_;
};

// The user record handed to the main page: the answer's `user` with `_must_change_password`
// (true when the answer says so) and `_org` (the answer's `org`, or an empty object).
Json login_user_record(const Json& answer);

// A remote address as typed: trimmed, without trailing '/'.
std::string normalise_address(const std::string& text);

}  // namespace vamor::client
