// One client process per user: a lock file held with flock (platform::instance_lock_file) marks
// the running instance, and a Unix-domain socket beside it (platform::instance_socket_file) lets a
// second start ask that instance to raise its window. The slot is process-wide state; every
// function here is thread-safe. Also the small start-up switches the client reads of its
// environment and arguments.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vamor::platform {

// True when the environment variable's trimmed value is exactly "1", "true" or "yes".
bool switch_on(const char* name);

// A browser-host process: the arguments, joined with blanks and lower-cased, contain
// "yibao-webview-host", or VAMOR_YIBAO_WEBVIEW_HOST is on.
bool is_browser_host(const std::vector<std::string>& args);

// Removes every "--vamor-relaunch" argument.
void strip_relaunch_flag(std::vector<std::string>& args);

// False only when another process holds the lock. True when this process holds the slot or
// takes it now, and also when the lock file cannot be made or locked for any other reason: an
// unwritable config folder must not keep the program from starting, so the check is then skipped
// (with a message on stderr). While the slot is held, raise requests on the socket (mode 0600)
// go to the raise handler.
bool acquire_instance_slot();
// Gives the slot up (a new process may take it); nothing without a slot; failures are ignored.
void release_instance_slot();
bool holds_instance_slot();

// Runs when another start asks this instance to raise its window; called on the slot's listener
// thread, so it must only hand the work over (e.g. post to the Tk thread). Empty = no window yet.
void set_raise_handler(std::function<void()> handler);

// Asks the running instance to raise its window; true when it answered that it did (false when
// nobody listens, or the instance has no window yet). Never throws; each send and receive gives up
// after two seconds.
bool ask_running_instance_to_raise();

// Restart hand-over: releases the slot, runs `start_new_process`, and takes the slot back when
// that fails (returns false or throws; the exception passes on), so the window that stays open
// still guards the instance.
bool hand_slot_to_new_process(const std::function<bool()>& start_new_process);

}  // namespace vamor::platform
