#pragma once

#include "app/main_window.h"

#include <vector>

namespace kvs {

// The eight tabs in button order, with a factory for each page.
const std::vector<TabSpec>& TAB_SPECS();

// The application's main: start-up steps, window, event loop. Returns the loop's exit code.
// `tab_specs` lets a test run the real start-up with pages of its own.
int main(int argc, char** argv, const std::vector<TabSpec>& tab_specs = TAB_SPECS());

// Tells the user, on standard error and in a message box, that no folder of the resources
// can be written and why; returns the exit status 1 once the box is closed.
int refuse_start(int argc, char** argv, const QString& problem);

// The process entry around main: boot pruning, boot log, boot crash file.
int bootstrap(int argc, char** argv, const std::vector<TabSpec>& tab_specs = TAB_SPECS());

} // namespace kvs
