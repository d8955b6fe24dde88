// The run-time extension that binds the household merge wizard and its list entry on the main
// page class, together with the household-marks entry: three patches, each under its own flag,
// installed in a fixed order, with their proof lines (`_vamor_household_merge.txt` for the
// install, `_vamor_hh_diag.txt` for each patch as it is applied to a main page).
#pragma once

namespace vamor::client::household_merge_patch {

// Installs the patches once per process; true when they were installed now. Never throws.
bool install();

}  // namespace vamor::client::household_merge_patch
