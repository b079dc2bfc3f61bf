#include "app/app.h"

namespace kvs {

const std::vector<TabSpec>& TAB_SPECS()
{
    static const std::vector<TabSpec> specs;
    return specs;
}

int main(int, char**)
{
    return 0;
}

int bootstrap(int argc, char** argv)
{
    return main(argc, argv);
}

} // namespace kvs
