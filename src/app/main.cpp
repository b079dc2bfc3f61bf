/*
 * Hands the command line to bootstrap and returns its exit status.
 */
#include "app/app.h"

int main(int argc, char** argv)
{
    return kvs::bootstrap(argc, argv);
}
