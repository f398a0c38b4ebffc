#include <iostream>

int main() {
    std::cout << "Starting Ocelix app - Version 1.007" << std::endl;
    std::cout << "The vision app is not built yet; this build holds the connection layer only." << std::endl;
    return 0;
}
