/*
 * Asks what to do when the client window's close button is used, then carries out the answer.
 * install_close_minimize_prompt puts a Tcl command on the window's WM_DELETE_WINDOW protocol; that
 * command runs ask_close, which blocks on a modal prompt, and passes the result to
 * apply_close_choice. A Tcl array element per window records the installed command, so installing
 * again can be recognised.
 */
#include "client/app/close_prompt.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "client/look.hpp"
#include "client/tk/buttons.hpp"
#include "client/tk/modal_window.hpp"
#include "client/tk/tcl_error.hpp"

namespace vamor::client {
namespace {

// Holds, per window path, the name of the command installed as its close handler.
constexpr const char* kHookMarker = "::vamor_close_minimize_hook";

// Guards the check and the installation together, so two callers cannot both find the hook absent
// and install it twice.
std::mutex& install_lock() {
    static std::mutex m;
    return m;
}

// The marker alone is not proof: the window's handler must still be that command and the command
// must still exist. If either was replaced or deleted, the answer is false and the caller installs
// afresh. For root "." the marker is ::vamor_close_minimize_hook(.).
bool installed_on(tk::Runtime& rt, const std::string& root) {
    const std::string marker = std::string(kHookMarker) + "(" + root + ")";
    if (rt.call({"info", "exists", marker}).text() != "1") return false;
    const std::string command = rt.variable(marker).text();
    return rt.call({"wm", "protocol", root, "WM_DELETE_WINDOW"}).text() == tk::Obj::list({command}).text() &&
           !rt.call({"info", "commands", command}).text().empty();
}

}  // namespace

CloseChoice ask_close(const tk::Widget& main) {
    tk::ModalWindow prompt(main, "关闭Vamor系统", 360, 160);
    // Shared because the button callbacks hold copies of choose; it stays empty until one of them
    // runs, and an empty value is returned as cancel.
    auto choice = std::make_shared<std::optional<CloseChoice>>();
    const auto choose = [prompt, choice](CloseChoice c) {
        *choice = c;
        prompt.close();
    };
    prompt.on_close_request([choose] { choose(CloseChoice::cancel); });

    tk::Runtime& rt = main.rt();
    const tk::Widget& w = prompt.window();
    tk::Widget body = tk::create(w, "frame", {"-background", color("bg")});
    body.pack({"-fill", "both", "-expand", 1, "-padx", 16, "-pady", 16});
    tk::create(body, "label",
               {"-text", "要关闭窗口吗？\n\n可最小化到任务栏继续挂着，或退出程序。", "-justify", "left", "-anchor", "w",
                "-background", color("bg"), "-foreground", color("ink"), "-font", rt.font(font(10))})
        .pack({"-side", "top", "-fill", "x"});
    tk::Widget row = tk::create(body, "frame", {"-background", color("bg")});
    row.pack({"-side", "bottom", "-fill", "x"});
    const struct {
        const char* text;
        CloseChoice choice;
        tk::ButtonKind kind;
    } buttons[] = {{"最小化", CloseChoice::minimize, tk::ButtonKind::primary},
                   {"退出", CloseChoice::quit, tk::ButtonKind::danger},
                   {"取消", CloseChoice::cancel, tk::ButtonKind::secondary}};
    for (const auto& b : buttons) {
        tk::Widget button = tk::make_button(row, b.text, [choose, c = b.choice] { choose(c); }, b.kind, 10);
        button.configure({"-padding", tk::Obj::list({2, 5})});  // three across a 360-pixel window
        button.pack({"-side", "left", "-expand", 1, "-padx", 4});
    }

    prompt.wait();
    return choice->value_or(CloseChoice::cancel);
}

void apply_close_choice(const tk::Widget& main, CloseChoice choice) {
    tk::Runtime& rt = main.rt();
    if (choice == CloseChoice::quit) return main.destroy();
    if (choice != CloseChoice::minimize || !main.exists()) return;
    try {
        // Tk waits here (up to about two seconds) for the window manager to take the window away.
        rt.call({"wm", "iconify", main.path()});
        // iconify can return without an error and still leave the window on screen, so the state
        // is read back before trusting it.
        if (rt.call({"wm", "state", main.path()}).text() == "iconic") return;
    } catch (const tk::TclError&) {
    }
    // Not iconified (no window manager, or it refused): hide the window instead; a second
    // start of the program brings it back.
    rt.call({"wm", "withdraw", main.path()});
}

bool install_close_minimize_prompt(tk::Runtime& rt, const std::string& root) {
    std::lock_guard lock(install_lock());
    const tk::Widget main(rt, root);
    try {
        if (!main.exists()) return false;
        if (installed_on(rt, root)) return true;
        auto asking = std::make_shared<bool>(false);
        const std::string command = main.command([main, asking](const auto&) {
            if (*asking) return;  // a second click while the prompt is open
            *asking = true;
            // Starts as quit so that a prompt that fails to open still lets the user close the
            // window.
            CloseChoice choice = CloseChoice::quit;
            try {
                choice = ask_close(main);
            } catch (...) {
                choice = CloseChoice::quit;
            }
            *asking = false;
            apply_close_choice(main, choice);
        });
        rt.call({"wm", "protocol", root, "WM_DELETE_WINDOW", tk::Obj::list({command})});
        // Written after the protocol call, so a failed installation leaves no new marker behind.
        rt.set_variable(std::string(kHookMarker) + "(" + root + ")", command);
        return true;
    } catch (const tk::TclError&) {
        return false;
    }
}

}  // namespace vamor::client
