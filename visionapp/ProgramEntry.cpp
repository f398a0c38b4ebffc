#include "ProgramEntry.h"

#include <iostream>

int RunOcelix(int, char**) {
    std::cout << "Starting Ocelix app - Version 1.007" << std::endl;
    return 0;
}
