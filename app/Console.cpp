#include "console/StatUp.h"

int main(int argc, char** argv)
{
    return Console::Main(argc, argv);
}
