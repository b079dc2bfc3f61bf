// The default settings document of every test holds the tabs' sections, as the program's own
// start-up makes it. Linked into each test executable as an object of its own: the linker
// would leave it out of the support library, where nothing names it.

#include "tabs/tab_options.h"

#include <QCoreApplication>

namespace {

void _register_default_sections()
{
    kvs::register_default_sections();
}

} // namespace

// Runs as the test's application object is made, before its first test case.
Q_COREAPP_STARTUP_FUNCTION(_register_default_sections)
