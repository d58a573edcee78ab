#include "app/startup.h"

int main(int argc, char *argv[])
{
    return runDownloader(argc, argv);
}
