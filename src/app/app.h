#pragma once

#include "app/main_window.h"

#include <vector>

namespace kvs {

// The eight tabs in button order, with a factory for each page.
const std::vector<TabSpec>& TAB_SPECS();

// The application's main: start-up steps, window, event loop. Returns the loop's exit code.
// `tab_specs` lets a test run the real start-up with pages of its own.
int main(int argc, char** argv, const std::vector<TabSpec>& tab_specs = TAB_SPECS());

// The process entry around main: boot pruning, boot log, boot crash file.
int bootstrap(int argc, char** argv, const std::vector<TabSpec>& tab_specs = TAB_SPECS());

} // namespace kvs
