// One client process per user: a lock file held with flock in the config folder marks the
// running instance, and a Unix-domain socket beside it lets a second start ask that instance to
// raise its window. The slot is process-wide state; every function here is thread-safe.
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

// True when this process holds the slot or takes it now. False when another process holds it,
// and also when the lock file cannot be opened (a start that cannot tell must not run twice).
// While the slot is held, raise requests on the socket go to the raise handler.
bool acquire_instance_slot();
// Gives the slot up (a new process may take it); nothing without a slot; failures are ignored.
void release_instance_slot();
bool holds_instance_slot();

// Runs when another start asks this instance to raise its window; called on the slot's listener
// thread, so it must only hand the work over (e.g. post to the Tk thread). Empty = no window yet.
void set_raise_handler(std::function<void()> handler);

// Asks the running instance to raise its window; true when it answered that it did.
// Never throws; gives up after about two seconds.
bool ask_running_instance_to_raise();

// Restart hand-over: releases the slot, runs `start_new_process`, and takes the slot back when
// that fails (returns false or throws; the exception passes on), so the window that stays open
// still guards the instance.
bool hand_slot_to_new_process(const std::function<bool()>& start_new_process);

}  // namespace vamor::platform
